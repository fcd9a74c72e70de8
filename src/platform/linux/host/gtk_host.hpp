#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "platform/linux/host/bridge_message.hpp"
#include "platform/linux/host/window_outline.hpp"
#include "platform/webview_host.hpp"
#include "util/unique_handle.hpp"

namespace murvik {

// A widget we hold a reference to (taken with g_object_ref_sink): destroyed, then let go.
void destroy_widget(gpointer widget);
template <class T>
using WidgetPtr = std::unique_ptr<T, FreeWith<destroy_widget>>;
template <class T>
using ObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;

// Runs fn on the main thread: at once when called there, otherwise queued to the main loop.
void invoke_on_main(std::function<void()> fn);
bool on_main_thread();

class HostImpl;

// The facility that takes a global shortcut's keys ahead of a page's registration.
class ShortcutHolder {
  public:
    virtual ~ShortcutHolder() = default;
    // Main thread only.
    virtual void hold(HostContext& host, std::string_view shortcut) = 0;
};

// One top-level window with its web view and its own content manager, so every message
// that arrives through that manager came from this window. A view made with a related view
// shares that view's web process (not its content manager, settings or page).
class GtkAppWindow final : public AppWindow {
  public:
    GtkAppWindow(HostImpl& host, const WindowConfig& config, WebKitWebContext* context,
                 WebKitWebView* related = nullptr);
    ~GtkAppWindow() override;

    const std::string& label() const { return config_.label; }
    const WindowConfig& config() const { return config_; }
    GtkWindow* gtk_window() const { return window_.get(); }
    WebKitWebView* view() const { return view_.get(); }

    void show() override;
    void hide() override;
    void unminimize() override;
    void set_focus() override;
    void set_position(PhysicalPosition position) override;
    void set_ignore_cursor_events(bool ignore) override;

    // Main thread only.
    void received(BridgeMessage message);
    // Loads the window's page anew; every load has a number of its own.
    void load_page();
    std::uint64_t load() const { return load_; }
    // Calls window.__murvik_ipc.<fn>(<args>, <load>) in the page, tagged with the page load
    // it belongs to: dropped here once that load has ended, and ignored by a page of another
    // load, so nothing meant for a page that is gone reaches its successor.
    void call_page(std::string_view fn, const std::string& args, std::uint64_t load);
    void call_page(std::string_view fn, const std::string& args) { call_page(fn, args, load_); }
    // A transparent window's page reported the outline of what it paints.
    void outline_changed(std::vector<OutlineBox> outline);
    // Shaped to the outline where the screen is not composited, unshaped where it is.
    void follow_compositing();

  private:
    HostImpl& host_;
    WindowConfig config_;
    // Declared in this order so that they go in the reverse one: the window last.
    WidgetPtr<GtkWindow> window_;
    ObjectPtr<WebKitUserContentManager> content_;
    ObjectPtr<WebKitWebView> view_;
    // The label and load of the current page load.
    std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>> globals_;
    std::uint64_t load_ = 0;
    // What the page paints, once it has said; until then the window stays unshaped.
    std::optional<std::vector<OutlineBox>> outline_;
};

class HostImpl final : public HostContext {
  public:
    HostImpl();
    ~HostImpl() override;

    // AppHandle
    void emit(std::string_view event, const nlohmann::json& payload) override;
    void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) override;
    AppWindow* window(std::string_view label) override;
    std::optional<MonitorInfo> primary_monitor() override;
    void run_on_main(std::function<void()> fn) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void hold_shortcut(std::string_view shortcut) override;
    void on_monitors_changed(std::function<void()> fn) override;
    void exit(int status) override;
    // HostContext
    void send_shortcut(std::string_view window, std::string_view shortcut,
                       std::string_view state, std::uint32_t time) override;
    Autostart* autostart() override;

    // Builder side
    void add_facility(std::unique_ptr<Facility> facility);
    void set_started(StartedHook hook) { started_ = std::move(hook); }
    void set_setup(SetupHook hook) { setup_ = std::move(hook); }
    void set_invoke_handler(CommandHandler handler) { invoke_handler_ = std::move(handler); }
    std::expected<void, std::string> run(const AppConfig& config, AssetLookup assets);

    // From the windows (main thread).
    void on_page_message(GtkAppWindow& window, BridgeMessage message);
    void serve(WebKitURISchemeRequest* request);
    GtkAppWindow* find_window(std::string_view label);
    const AppConfig& config() const { return config_; }
    const std::vector<std::unique_ptr<GtkAppWindow>>& windows() const { return windows_; }
    void emit_script(std::string_view event, const std::string& payload_script);

#ifdef MURVIK_TEST_BUILD
    WebKitWebView* automation_view();
#endif

  private:
    InvokeReply reply_to(GtkAppWindow& window, std::int64_t id);
    void call_facility(GtkAppWindow& window, std::string_view facility, std::string_view operation,
                       const nlohmann::json& args, InvokeReply reply);
    // The host's own page operations (app, event, window, webview); false when unknown.
    bool host_operation(GtkAppWindow& window, std::string_view facility, std::string_view operation,
                        const nlohmann::json& args, InvokeReply& reply);
    // Monitor changes, told to the watchers once per burst of the display's signals.
    void watch_monitors();
    void watch_monitor(GdkMonitor* monitor);
    void monitors_changed();

    AppConfig config_;
    AssetLookup assets_;
    std::vector<std::unique_ptr<Facility>> facilities_;
    StartedHook started_;
    SetupHook setup_;
    CommandHandler invoke_handler_;
    std::vector<std::unique_ptr<GtkAppWindow>> windows_;
    GtkSettings* theme_settings_ = nullptr; // told of desktop theme changes, while we run
    std::vector<std::function<void()>> monitor_watchers_;
    bool monitors_watched_ = false;
    guint monitors_report_ = 0; // the pending report of a monitor change
    WebKitWebContext* context_ = nullptr;
    std::atomic<std::int64_t> next_listener_id_{1};
};

} // namespace murvik
