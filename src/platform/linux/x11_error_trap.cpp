/*
 * Catches X errors of one display in a process-wide Xlib handler that records the first error code
 * and hands errors of other displays to the handler it replaced; finish() syncs, restores that
 * handler and returns the code.
 */
#include "platform/linux/x11_error_trap.hpp"

#include <utility>

namespace murvik {
namespace {

// Xlib has one error handler per process.
Display* trapped_display = nullptr;
int first_error = 0;
XErrorHandler previous = nullptr;

int handle(Display* display, XErrorEvent* event) {
    if (display == trapped_display) {
        if (first_error == 0) first_error = event->error_code;
        return 0;
    }
    return previous ? previous(display, event) : 0;
}

} // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    // Flushes earlier requests so that their errors reach the old handler, not this trap.
    XSync(display_, False);
    trapped_display = display_;
    first_error = 0;
    previous = XSetErrorHandler(&handle);
}

int X11ErrorTrap::finish() {
    XSync(display_, False);
    XSetErrorHandler(previous);
    trapped_display = nullptr;
    return std::exchange(first_error, 0);
}

X11ErrorTrap::~X11ErrorTrap() {
    if (trapped_display == display_) finish();
}

} // namespace murvik
