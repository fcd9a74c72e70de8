/*
 * Feeds an Xlib connection into a GLib main loop. A custom GSource polls the display's socket and
 * also checks Xlib's own event queue, then calls on_events, which is expected to drain the queue
 * itself.
 */
#include "platform/linux/x11_event_source.hpp"

#include <utility>

namespace murvik {
namespace {

struct XEventSource {
    GSource base;
    Display* display;
    const std::function<void()>* on_events;
    GPollFD poll;
};

gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    // Events Xlib has already read into its buffer never wake poll(), so the source is ready at
    // once when that queue is non-empty; otherwise it waits without timeout on the socket.
    return XEventsQueued(reinterpret_cast<XEventSource*>(source)->display, QueuedAlready) > 0;
}
gboolean check(GSource* source) {
    auto* s = reinterpret_cast<XEventSource*>(source);
    // XPending reads the readable socket into the queue.
    if (s->poll.revents & G_IO_IN) return XPending(s->display) > 0;
    return XEventsQueued(s->display, QueuedAlready) > 0;
}
gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    (*reinterpret_cast<XEventSource*>(source)->on_events)();
    return G_SOURCE_CONTINUE;
}

} // namespace

X11EventSource::X11EventSource(Display* display, std::function<void()> on_events)
    : on_events_(std::move(on_events)) {
    static GSourceFuncs funcs = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};
    auto* source = reinterpret_cast<XEventSource*>(g_source_new(&funcs, sizeof(XEventSource)));
    source->display = display;
    // Points into this object; the destructor removes the source before on_events_ is destroyed.
    source->on_events = &on_events_;
    source->poll.fd = ConnectionNumber(display);
    source->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(&source->base, &source->poll);
    g_source_set_can_recurse(&source->base, FALSE);
    g_source_attach(&source->base, g_main_context_get_thread_default());
    source_.reset(&source->base);
}

X11EventSource::~X11EventSource() {
    g_source_destroy(source_.get());
}

} // namespace murvik
