#pragma once

#include <X11/Xlib.h>

namespace murvik {

// X errors of one display collected during a stretch of requests instead of ending the process.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(Display* display);
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
    ~X11ErrorTrap();

    // Waits for the server's answers; the first error code seen, or 0.
    int finish();

  private:
    Display* display_;
};

} // namespace murvik
