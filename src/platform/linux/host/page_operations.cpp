// The page operations the host answers itself: application core, events, window and web
// view queries. The grant check has already passed when these run.
#include "platform/linux/host/bridge_message.hpp"
#include "platform/linux/host/gtk_host.hpp"

namespace murvik {
namespace {

using nlohmann::json;

// Gives the value of `key` only when it is present and a JSON string; an absent key, a number or
// null all give nullopt, so callers treat a wrongly typed argument as a missing one.
std::optional<std::string> string_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Builds the error text sent back to the page; for facility "event", operation "emit" and key
// "event" it reads "plugin:event|emit: missing or invalid `event`".
std::string missing(std::string_view facility, std::string_view operation, const char* key) {
    return "plugin:" + std::string(facility) + "|" + std::string(operation) +
           ": missing or invalid `" + key + "`";
}

// GDK gives geometry in logical units, so every coordinate is multiplied by the monitor's scale
// factor; a 1280x720 monitor at scale 2 reports 2560x1440. A null monitor gives JSON null, and a
// monitor with no model gets a null "name".
json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return json{{"name", model ? json(model) : json(nullptr)},
                {"size", {{"width", g.width * scale}, {"height", g.height * scale}}},
                {"position", {{"x", g.x * scale}, {"y", g.y * scale}}},
                {"scaleFactor", scale}};
}

// Falls back to the first monitor when the display names no primary one, and to null when it has
// no monitors.
GdkMonitor* primary(GdkDisplay* display) {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    return m ? m
             : (gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0)
                                                        : nullptr);
}

// Returns nullopt when `op` is not one of these queries, so the caller can pass it on unanswered.
// Positions and sizes are multiplied by the window's scale factor, turning GDK's logical units
// into device pixels.
std::optional<InvokeResult> window_query(GtkAppWindow& target, std::string_view op, HostImpl& host,
                                         const json& args) {
    GtkWindow* w = target.gtk_window();
    GtkWidget* widget = GTK_WIDGET(w);
    // Kept at least 1, so the multiplications below and the divisions in monitor_from_point never
    // use 0.
    int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // A window not yet realized has no GDK window; its state is then empty, so is_fullscreen and
    // is_minimized report false.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
    GdkDisplay* display = gtk_widget_get_display(widget);
    // Lists the labels of every host window, whatever the target.
    if (op == "get_all_windows") {
        json labels = json::array();
        for (auto& win : host.windows())
            labels.push_back(win->label());
        return labels;
    }
    if (op == "scale_factor") return json(scale);
    // Both positions come from the same call, so inner and outer position are always equal.
    if (op == "inner_position" || op == "outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        return json{{"x", x * scale}, {"y", y * scale}};
    }
    if (op == "inner_size") {
        GtkAllocation a;
        // Measured from the web view's allocation, while outer_size below uses the whole window's
        // size.
        gtk_widget_get_allocation(GTK_WIDGET(target.view()), &a);
        return json{{"width", a.width * scale}, {"height", a.height * scale}};
    }
    if (op == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return json{{"width", width * scale}, {"height", height * scale}};
    }
    if (op == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (op == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (op == "is_maximized") return json(gtk_window_is_maximized(w) != FALSE);
    if (op == "is_focused") return json(gtk_window_is_active(w) != FALSE);
    if (op == "is_decorated") return json(gtk_window_get_decorated(w) != FALSE);
    if (op == "is_resizable") return json(gtk_window_get_resizable(w) != FALSE);
    // Taken from the configuration and requires `resizable` as well, in line with toggle_maximize,
    // which maximizes only resizable windows.
    if (op == "is_maximizable")
        return json(target.config().maximizable && target.config().resizable);
    if (op == "is_minimizable") return json(target.config().minimizable);
    if (op == "is_closable") return json(gtk_window_get_deletable(w) != FALSE);
    if (op == "is_visible") return json(gtk_widget_get_visible(widget) != FALSE);
    if (op == "is_enabled") return json(gtk_widget_is_sensitive(widget) != FALSE);
    if (op == "is_always_on_top") return json(target.config().always_on_top);
    if (op == "title") {
        const char* title = gtk_window_get_title(w);
        return json(title ? title : "");
    }
    if (op == "theme") {
        gboolean dark = FALSE;
        // Reads GTK's application-wide dark theme preference, not anything set on the target
        // window.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        return json(dark ? "dark" : "light");
    }
    if (op == "primary_monitor") return monitor_json(primary(display));
    if (op == "current_monitor") {
        // Without a GDK window the primary monitor stands in for the current one.
        return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk)
                                : primary(display));
    }
    if (op == "available_monitors") {
        json list = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return list;
    }
    if (op == "monitor_from_point") {
        auto x = args.find("x");
        auto y = args.find("y");
        // The point arrives in device pixels and is divided by the scale into logical units; x =
        // 2000 at scale 2 asks GDK about x = 1000, with any fraction truncated.
        if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number()) {
            return std::unexpected(missing("window", op, "x/y"));
        }
        return monitor_json(
            gdk_display_get_monitor_at_point(display, static_cast<int>(x->get<double>() / scale),
                                             static_cast<int>(y->get<double>() / scale)));
    }
    if (op == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        // With no pointer device the reported position stays 0, 0.
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        return json{{"x", x * scale}, {"y", y * scale}};
    }
    // Unmaximizes a maximized window; otherwise it maximizes only when the configuration allows
    // resizing, so a fixed-size window stays as it is. The reply is null either way.
    if (op == "toggle_maximize") {
        if (gtk_window_is_maximized(w)) {
            gtk_window_unmaximize(w);
        } else if (target.config().resizable) {
            gtk_window_maximize(w);
        }
        return json(nullptr);
    }
    return std::nullopt;
}

// The target window of a window operation: the `label` argument, else the caller.
GtkAppWindow* target_window(HostImpl& host, GtkAppWindow& caller, const json& args) {
    // A label naming no window gives null, which the caller answers with "window not found"; a
    // label that is not a string is ignored and the caller is the target.
    auto label = string_arg(args, "label");
    return label ? host.find_window(*label) : &caller;
}

} // namespace

// Returns true once `reply` has been called, with a result or an error; false means the facility
// or operation is not handled here, `reply` has not been called, and the caller must answer.
bool HostImpl::host_operation(GtkAppWindow& window, std::string_view facility, std::string_view op,
                              const nlohmann::json& args, InvokeReply& reply) {
    if (facility == "app") {
        if (op == "version") {
            reply(json(config_.version));
        } else if (op == "name") {
            reply(json(config_.product_name));
        } else if (op == "identifier") {
            reply(json(config_.identifier));
        } else if (op == "bundle_type") {
            reply(json(nullptr));
        } else if (op == "host_version") {
            reply(json(std::to_string(webkit_get_major_version()) + "." +
                       std::to_string(webkit_get_minor_version()) + "." +
                       std::to_string(webkit_get_micro_version())));
        } else if (op == "register_listener" || op == "remove_listener") {
            reply(json(nullptr));
        } else {
            return false;
        }
        return true;
    }
    if (facility == "event") {
        // Checked before the operation name, so even an unknown event operation without a string
        // "event" gets an error reply instead of returning false.
        auto event = string_arg(args, "event");
        if (!event) {
            reply(std::unexpected(missing(facility, op, "event")));
            return true;
        }
        if (op == "listen") {
            // Events reach every page; each page keeps its own listeners.
            reply(json(next_listener_id_.fetch_add(1)));
        } else if (op == "unlisten") {
            reply(json(nullptr));
        } else if (op == "emit") {
            emit(*event, args.value("payload", json(nullptr)));
            reply(json(nullptr));
        } else if (op == "emit_to") {
            // "target" is either a label string or an object holding a string "label"; any other
            // form counts as missing.
            auto target = args.find("target");
            std::optional<std::string> label;
            if (target != args.end() && target->is_string()) label = target->get<std::string>();
            if (target != args.end() && target->is_object()) label = string_arg(*target, "label");
            if (!label) {
                reply(std::unexpected(missing(facility, op, "target")));
                return true;
            }
            // A label naming no window is dropped silently, and the caller still gets null; the
            // event name and payload reach the page as two script arguments.
            if (auto* w = find_window(*label)) {
                w->call_page("event", script_json(json(*event)) + "," +
                                          script_json(args.value("payload", json(nullptr))));
            }
            reply(json(nullptr));
        } else {
            return false;
        }
        return true;
    }
    if (facility == "window" || facility == "webview") {
        // Resolved before the operation is looked at, so an unknown operation with a bad label
        // gets "window not found" rather than false.
        GtkAppWindow* target = target_window(*this, window, args);
        if (!target) {
            reply(std::unexpected(std::string("window not found")));
            return true;
        }
        std::string_view query = op;
        if (facility == "webview") {
            if (op == "get_all_webviews") {
                json list = json::array();
                for (auto& w : windows_)
                    list.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
                reply(list);
                return true;
            }
            // The web view's position and size are answered by the window's inner_position and
            // inner_size queries.
            if (op == "webview_position")
                query = "inner_position";
            else if (op == "webview_size")
                query = "inner_size";
            else
                return false;
        }
        auto answer = window_query(*target, query, *this, args);
        if (!answer) return false;
        reply(std::move(*answer));
        return true;
    }
    return false;
}

} // namespace murvik
