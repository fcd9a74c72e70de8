/*
 * Builds a timer that runs a callback once on GLib's default main context after the given delay.
 */
#include "platform/main_loop_timer.hpp"

#include <glib.h>

#include <memory>

namespace murvik {

MainLoopTimer default_main_loop_timer() {
    return [](std::chrono::milliseconds delay, std::function<void()> fn) {
        // The GLib source owns this heap copy; returning G_SOURCE_REMOVE ends the source after one
        // run, and its destroy notify then deletes the copy.
        auto* owned = new std::function<void()>(std::move(fn));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
}

} // namespace murvik
