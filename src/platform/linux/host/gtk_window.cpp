#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <gdk/gdkx.h>

#include "platform/linux/host/bridge_message.hpp"
#include "platform/linux/host/gtk_host.hpp"
#ifdef MURVIK_TEST_BUILD
#include "platform/linux/host/test_console.hpp"
#endif
#include "platform/accessibility.hpp"
#include "platform/web_rendering.hpp"

namespace murvik {
namespace {

constexpr const char* kMessageHandler = "murvik";

// The pages post their calls as JSON texts. A text's length is read from the script value
// before it is converted or copied, so an oversized one costs nothing more than it already has.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<GtkAppWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        std::fprintf(stderr, "[murvik] dropped a bridge message from %s: not a JSON text\n",
                     window->label().c_str());
        return;
    }
    // UTF-16 code units: each becomes at least one byte of UTF-8.
    g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
    const double units = length ? jsc_value_to_double(length) : 0;
    if (units > static_cast<double>(kMaxBridgeMessageBytes)) {
        // Only the start, where the pages write the id, so the refusal can be answered.
        g_autoptr(JSCValue) start = jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0,
                                                                   G_TYPE_INT, 32, G_TYPE_NONE);
        g_autofree char* text =
            start && jsc_value_is_string(start) ? jsc_value_to_string(start) : nullptr;
        window->received(oversized_bridge_message(
            text ? std::string_view(text) : std::string_view(),
            std::to_string(static_cast<std::uint64_t>(units)) + " characters"));
        return;
    }
    g_autofree char* text = jsc_value_to_string(value);
    if (!text) return;
    window->received(parse_bridge_message(std::string_view(text, std::strlen(text))));
}

// A transparent window's outline, from our own script in its page.
void on_outline_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                        gpointer data) {
    auto* window = static_cast<GtkAppWindow*>(data);
    const char* uri = webkit_web_view_get_uri(window->view());
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!uri || !is_own_page(uri) || !jsc_value_is_string(value)) return;
    g_autofree char* text = jsc_value_to_string(value);
    if (!text) return;
    if (auto outline = parse_outline(text)) window->outline_changed(std::move(*outline));
}

void on_composited_changed(GdkScreen*, gpointer data) {
    static_cast<GtkAppWindow*>(data)->follow_compositing();
}

bool is_mailto(const char* uri) {
    return uri && g_ascii_strncasecmp(uri, "mailto:", 7) == 0;
}

void open_mailto(const char* uri) {
    g_autoptr(GError) error = nullptr;
    // The mail program finds the desktop's accessibility for itself.
    g_autoptr(GAppLaunchContext) launch = g_app_launch_context_new();
    for (const char* name : accessibility_variables_set())
        g_app_launch_context_unsetenv(launch, name);
    if (!g_app_info_launch_default_for_uri(uri, launch, &error)) {
        std::fprintf(stderr, "[murvik] could not open the e-mail link: %s\n",
                     error ? error->message : "");
    }
}

// Our own pages only: a link elsewhere goes nowhere, an e-mail link to the desktop's mail
// program, and no page opens a window of its own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (is_mailto(uri)) open_mailto(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A page of ours is no browser tab: no back, reload or inspect entries; editing ones stay.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    static constexpr WebKitContextMenuAction kKept[] = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    };
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (std::find(std::begin(kKept), std::end(kKept), action) == std::end(kKept)) {
            webkit_context_menu_remove(menu, item);
        }
    }
    // Only separators left (or nothing): no menu at all.
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu); ++i) {
        if (!webkit_context_menu_item_is_separator(
                webkit_context_menu_get_item_at_position(menu, i)))
            return FALSE;
    }
    return TRUE;
}

// Where pages are painted on the CPU, the compositor would still draw every frame of an
// animation through the software rasteriser, over the whole window: a spinner then costs a
// tenth of a core. Painting without the compositor redraws only the changed pixels.
void paint_without_compositor(WebKitSettings* settings) {
    if (!cpu_web_painting()) return;
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// A page whose web process ended would stay blank until the program restarts.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* window = static_cast<GtkAppWindow*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended"
                                                                         : "crashed";
    std::fprintf(stderr, "[murvik] the page of the window %s %s; loading it again\n",
                 window->label().c_str(), why);
    window->load_page();
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// Closing a window only hides it: windows are looked up by label and never made again.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;
}

guint32 focus_time(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // With no input event at hand (a second launch, the tray), a current server time is what
    // lets the window manager's focus-stealing prevention give us the focus.
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    guint32 now = gtk_get_current_event_time();
    return now ? now : GDK_CURRENT_TIME;
}

} // namespace

void destroy_widget(gpointer widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
}

GtkAppWindow::GtkAppWindow(HostImpl& host, const WindowConfig& config, WebKitWebContext* context,
                           WebKitWebView* related)
    : host_(host), config_(config) {
    window_.reset(GTK_WINDOW(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
    GtkWindow* window = window_.get();
    gtk_window_set_role(window, config_.label.c_str());
    if (config_.title) gtk_window_set_title(window, config_.title->c_str());
    gtk_window_set_default_size(window, config_.size.width, config_.size.height);
    GdkGeometry hints{};
    int hint_mask = 0;
    if (config_.min_size) {
        hints.min_width = config_.min_size->width;
        hints.min_height = config_.min_size->height;
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config_.max_size) {
        hints.max_width = config_.max_size->width;
        hints.max_height = config_.max_size->height;
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask)
        gtk_window_set_geometry_hints(window, nullptr, &hints,
                                      static_cast<GdkWindowHints>(hint_mask));
    if (!config_.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(window), config_.size.width, config_.size.height);
    gtk_window_set_resizable(window, config_.resizable);
    gtk_window_set_decorated(window, config_.decorations);
    gtk_window_set_deletable(window, config_.closable);
    gtk_window_set_keep_above(window, config_.always_on_top);
    gtk_window_set_keep_below(window, config_.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config_.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config_.skip_taskbar);
    gtk_window_set_accept_focus(window, config_.focus);
    gtk_window_set_focus_on_map(window, config_.focus);
    if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config_.maximized) gtk_window_maximize(window);
    if (config_.fullscreen) gtk_window_fullscreen(window);
    if (config_.visible_on_all_workspaces) gtk_window_stick(window);
    if (config_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        // The visual stays when compositing stops: the shape takes over then.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(GTK_WIDGET(window), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
        g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);

    content_.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* content = content_.get();
    g_signal_connect(content, "script-message-received::murvik", G_CALLBACK(on_script_message),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
    if (config_.transparent) {
        g_autoptr(WebKitUserScript) outline =
            webkit_user_script_new(kOutlineScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, outline);
        g_signal_connect(content, "script-message-received::murvikOutline",
                         G_CALLBACK(on_outline_message), this);
        webkit_user_content_manager_register_script_message_handler(content, kOutlineHandler);
    }
#ifdef MURVIK_TEST_BUILD
    install_test_console(content, config_.label);
#endif

    // A related view takes its web context (and, in a test build, its automation) from the
    // view it is related to; the content manager given here stays this window's own.
    gpointer made = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                           "user-content-manager", content, nullptr)
                            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content,
#ifdef MURVIK_TEST_BUILD
                                           "is-controlled-by-automation", TRUE,
#endif
                                           nullptr);
    view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(made)));
    WebKitWebView* view = view_.get();
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    paint_without_compositor(settings);
    if (config_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Files dropped on a window are not opened.
    gtk_drag_dest_unset(GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
}

GtkAppWindow::~GtkAppWindow() {
    if (config_.transparent)
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(window_.get())),
                                             this);
}

void GtkAppWindow::received(BridgeMessage message) {
    host_.on_page_message(*this, std::move(message));
}

void GtkAppWindow::load_page() {
    ++load_;
    // The page learns its window and its load at document start.
    std::string globals = "window.__MURVIK_LABEL__ = " +
                          script_json(nlohmann::json(config_.label)) +
                          "; window.__MURVIK_LOAD__ = " + std::to_string(load_) + ";";
    // Only the previous load's globals go: other document-start scripts stay.
    if (globals_) webkit_user_content_manager_remove_script(content_.get(), globals_.get());
    globals_.reset(webkit_user_script_new(globals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                          nullptr));
    webkit_user_content_manager_add_script(content_.get(), globals_.get());

    std::string url = config_.url;
    if (!url.starts_with("/")) url = "/" + url;
    webkit_web_view_load_uri(view_.get(), ("murvik://localhost" + url).c_str());
}

void GtkAppWindow::call_page(std::string_view fn, const std::string& args, std::uint64_t load) {
    if (load != load_) return;
    // One function text for every call, its values passed beside it as a JSON text: the
    // page's engine keeps what it compiled for each script text it has seen, so a script
    // written per message grew the web process with every message.
    // Between a load's start and its commit the old document is still there, without the
    // bindings; what is meant for the new page is of no use to it.
    static constexpr char kBody[] = "window.__murvik_ipc?.[fn](...JSON.parse(args))";
    std::string all = "[" + args + "," + std::to_string(load) + "]";
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&values, "{sv}", "fn", g_variant_new_string(std::string(fn).c_str()));
    g_variant_builder_add(&values, "{sv}", "args", g_variant_new_string(all.c_str()));
    webkit_web_view_call_async_javascript_function(view_.get(), kBody, -1,
                                                   g_variant_builder_end(&values), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void GtkAppWindow::outline_changed(std::vector<OutlineBox> outline) {
    outline_ = std::move(outline);
    follow_compositing();
}

void GtkAppWindow::follow_compositing() {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    if (!outline_ || gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
        gtk_widget_shape_combine_region(widget, nullptr);
        return;
    }
    // GTK shapes in the window's own (logical) pixels; the page lays out in CSS pixels.
    std::unique_ptr<cairo_region_t, FreeWith<cairo_region_destroy>> shape(cairo_region_create());
    const double zoom = webkit_web_view_get_zoom_level(view_.get());
    // Before its first allocation a window is 1 x 1: it will be as large as it asks to be.
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    if (width <= 1 && height <= 1) gtk_window_get_default_size(window_.get(), &width, &height);
    for (const PixelRow& row : outline_rows(*outline_, zoom, width, height)) {
        const cairo_rectangle_int_t pixels{row.x, row.y, row.width, 1};
        cairo_region_union_rectangle(shape.get(), &pixels);
    }
    gtk_widget_shape_combine_region(widget, shape.get());
}

void GtkAppWindow::show() {
    invoke_on_main([w = window_.get()] { gtk_widget_show(GTK_WIDGET(w)); });
}

void GtkAppWindow::hide() {
    invoke_on_main([w = window_.get()] { gtk_widget_hide(GTK_WIDGET(w)); });
}

void GtkAppWindow::unminimize() {
    invoke_on_main([w = window_.get()] { gtk_window_deiconify(w); });
}

void GtkAppWindow::set_focus() {
    invoke_on_main([w = window_.get()] { gtk_window_present_with_time(w, focus_time(w)); });
}

void GtkAppWindow::set_position(PhysicalPosition position) {
    invoke_on_main([w = window_.get(), position] {
        // GTK places windows in logical pixels.
        int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
        gtk_window_move(w, static_cast<int>(std::floor(position.x / static_cast<double>(scale))),
                        static_cast<int>(std::floor(position.y / static_cast<double>(scale))));
    });
}

void GtkAppWindow::set_ignore_cursor_events(bool ignore) {
    invoke_on_main([w = window_.get(), ignore] {
        if (ignore) {
            std::unique_ptr<cairo_region_t, FreeWith<cairo_region_destroy>> empty(
                cairo_region_create());
            gtk_widget_input_shape_combine_region(GTK_WIDGET(w), empty.get());
        } else {
            gtk_widget_input_shape_combine_region(GTK_WIDGET(w), nullptr);
        }
    });
}

} // namespace murvik
