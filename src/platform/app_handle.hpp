#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murvik {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct MonitorInfo {
    std::uint32_t width = 0;  // physical pixels
    std::uint32_t height = 0; // physical pixels
    double scale = 1.0;
};

// One of the program's windows ("main", "overlay"). Every request may be made from any
// thread; the host carries it out on the main thread. Failures are not reported.
class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    virtual void set_focus() = 0;
    virtual void set_position(PhysicalPosition position) = 0;
    virtual void set_ignore_cursor_events(bool ignore) = 0;
};

// What the back end may ask of the running application.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends a named event to every window; delivery failures are ignored.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
    // The same, keeping the payload's object key order.
    virtual void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
        emit(event, nlohmann::json(payload));
    }
    // The window with this label, or nullptr. Windows live as long as the application.
    virtual AppWindow* window(std::string_view label) = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Runs fn once on the main thread, from the event loop, `delay` from now or later. May be
    // asked from any thread.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Grabs a global shortcut's keys now, ahead of a page's registration of it, which then
    // takes the grab over (GlobalShortcuts::hold); let go again when no page registers it
    // soon. May be asked from any thread. A host without global shortcuts does nothing.
    virtual void hold_shortcut(std::string_view shortcut) { (void)shortcut; }
    // Calls fn on the main thread, from the event loop, after monitors came or went or one
    // changed its geometry or scale. May be asked before the application runs. A host
    // without monitors never calls it.
    virtual void on_monitors_changed(std::function<void()> fn) { (void)fn; }
    // Ends the process with this status (flushes output, runs no static destructors).
    virtual void exit(int status) = 0;
};

} // namespace murvik
