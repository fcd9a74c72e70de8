#pragma once

#include <functional>

#include <X11/Xlib.h>
#include <glib.h>

#include "platform/linux/glib_ptr.hpp"

namespace murvik {

// Calls on_events from the caller's thread-default GLib main context whenever the display
// has events to read, until destroyed. The display must outlive it.
class X11EventSource {
  public:
    X11EventSource(Display* display, std::function<void()> on_events);
    X11EventSource(const X11EventSource&) = delete;
    X11EventSource& operator=(const X11EventSource&) = delete;
    ~X11EventSource();

  private:
    std::function<void()> on_events_;
    SourcePtr source_;
};

} // namespace murvik
