#include "platform/linux/host/gtk_host.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include "platform/autostart.hpp"
#include "platform/linux/host/bridge_message.hpp"
#include "platform/linux/program_icon.hpp"

namespace murvik {
namespace {

using nlohmann::json;

std::thread::id g_main_thread = std::this_thread::get_id();

gboolean run_queued(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_queued(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// The arguments of the page call that settles an invoke, written in one pass (a large answer
// is a large text): <id>,<value> for window.__murvik_ipc.resolve/reject, as call_page takes
// them. An answer goes only to the page load that made the call: ids start at 1 on every load.
std::string answer_args(std::int64_t id, const InvokeResult& result) {
    std::string args = std::to_string(id);
    args += ',';
    append_script_json(args, result ? *result : nlohmann::ordered_json(result.error()));
    return args;
}

// Answers a page's invoke once; an answer dropped unsent still reaches the page as an error,
// so no promise in the page waits forever.
struct PendingAnswer {
    GtkAppWindow* window;
    std::uint64_t load;
    std::int64_t id;
    std::atomic<bool> answered{false};

    // The answer is written on the answering thread: only handing it to the page waits for
    // the main loop.
    void send(InvokeResult result) {
        if (answered.exchange(true)) return;
        GtkAppWindow* w = window;
        std::uint64_t l = load;
        const char* fn = result ? "resolve" : "reject";
        invoke_on_main([w, l, fn, args = answer_args(id, result)] { w->call_page(fn, args, l); });
    }
    ~PendingAnswer() {
        if (!answered.load())
            send(std::unexpected(std::string("The command ended without an answer")));
    }
};

std::string facility_error(std::string_view facility, std::string_view operation,
                           std::string_view what) {
    return "plugin:" + std::string(facility) + "|" + std::string(operation) + " " +
           std::string(what);
}

} // namespace

bool on_main_thread() {
    return std::this_thread::get_id() == g_main_thread;
}

void invoke_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)),
                    delete_queued);
}

void Facility::call(HostContext&, const PageCall& call, InvokeReply reply) {
    reply(std::unexpected(facility_error(name(), call.operation, "is not supported by this host")));
}

// ---- HostImpl ---------------------------------------------------------------------------

HostImpl::HostImpl() {
    g_main_thread = std::this_thread::get_id();
}

HostImpl::~HostImpl() {
    if (theme_settings_) g_signal_handlers_disconnect_by_data(theme_settings_, this);
    if (monitors_report_) g_source_remove(monitors_report_);
    if (GdkDisplay* display = gdk_display_get_default(); display && monitors_watched_) {
        g_signal_handlers_disconnect_by_data(display, this);
        g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(display), this);
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
            g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display, i), this);
    }
}

void HostImpl::add_facility(std::unique_ptr<Facility> facility) {
    facilities_.push_back(std::move(facility));
}

GtkAppWindow* HostImpl::find_window(std::string_view label) {
    for (auto& w : windows_) {
        if (w->label() == label) return w.get();
    }
    return nullptr;
}

AppWindow* HostImpl::window(std::string_view label) {
    return find_window(label);
}

void HostImpl::run_on_main(std::function<void()> fn) {
    invoke_on_main(std::move(fn));
}

void HostImpl::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_queued,
                       new std::function<void()>(std::move(fn)), delete_queued);
}

void HostImpl::hold_shortcut(std::string_view shortcut) {
    invoke_on_main([this, text = std::string(shortcut)] {
        for (auto& f : facilities_) {
            if (auto* holder = dynamic_cast<ShortcutHolder*>(f.get())) holder->hold(*this, text);
        }
    });
}

void HostImpl::on_monitors_changed(std::function<void()> fn) {
    monitor_watchers_.push_back(std::move(fn));
}

// A change of the screen comes as several signals (the screen's size, its monitors, each
// monitor's geometry): the watchers hear of it once, when the display has settled.
void HostImpl::monitors_changed() {
    if (monitors_report_) return;
    monitors_report_ = g_idle_add(
        +[](gpointer self) -> gboolean {
            auto* host = static_cast<HostImpl*>(self);
            host->monitors_report_ = 0;
            for (auto& watcher : host->monitor_watchers_)
                watcher();
            return G_SOURCE_REMOVE;
        },
        this);
}

void HostImpl::watch_monitor(GdkMonitor* monitor) {
    auto changed = +[](GObject*, GParamSpec*, gpointer self) {
        static_cast<HostImpl*>(self)->monitors_changed();
    };
    g_signal_connect(monitor, "notify::geometry", G_CALLBACK(changed), this);
    g_signal_connect(monitor, "notify::scale-factor", G_CALLBACK(changed), this);
}

void HostImpl::watch_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    monitors_watched_ = true;
    auto screen_changed = +[](GdkScreen*, gpointer self) {
        static_cast<HostImpl*>(self)->monitors_changed();
    };
    GdkScreen* screen = gdk_display_get_default_screen(display);
    g_signal_connect(screen, "size-changed", G_CALLBACK(screen_changed), this);
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(screen_changed), this);
    auto added = +[](GdkDisplay*, GdkMonitor* monitor, gpointer self) {
        auto* host = static_cast<HostImpl*>(self);
        host->watch_monitor(monitor);
        host->monitors_changed();
    };
    auto removed = +[](GdkDisplay*, GdkMonitor*, gpointer self) {
        static_cast<HostImpl*>(self)->monitors_changed();
    };
    g_signal_connect(display, "monitor-added", G_CALLBACK(added), this);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(removed), this);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        watch_monitor(gdk_display_get_monitor(display, i));
}

void HostImpl::emit(std::string_view event, const nlohmann::json& payload) {
    emit_script(event, script_json(payload));
}

void HostImpl::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
    emit_script(event, script_json(payload));
}

void HostImpl::emit_script(std::string_view event, const std::string& payload_script) {
    std::string args = script_json(json(std::string(event))) + "," + payload_script;
    invoke_on_main([this, args = std::move(args)] {
        for (auto& w : windows_)
            w->call_page("event", args);
    });
}

void HostImpl::send_shortcut(std::string_view window, std::string_view shortcut,
                             std::string_view state, std::uint32_t time) {
    std::string args = script_json(json(std::string(shortcut))) + "," +
                       script_json(json(std::string(state))) + "," + std::to_string(time);
    invoke_on_main([this, label = std::string(window), args = std::move(args)] {
        if (auto* w = find_window(label)) w->call_page("shortcut", args);
    });
}

Autostart* HostImpl::autostart() {
    for (auto& f : facilities_) {
        if (auto* entry = dynamic_cast<Autostart*>(f.get())) return entry;
    }
    return nullptr;
}

std::optional<MonitorInfo> HostImpl::primary_monitor() {
    auto query = []() -> std::optional<MonitorInfo> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        int scale = gdk_monitor_get_scale_factor(monitor);
        return MonitorInfo{static_cast<std::uint32_t>(geometry.width * scale),
                           static_cast<std::uint32_t>(geometry.height * scale),
                           static_cast<double>(scale)};
    };
    if (on_main_thread()) return query();
    auto task = std::make_shared<std::packaged_task<std::optional<MonitorInfo>()>>(query);
    auto result = task->get_future();
    invoke_on_main([task] { (*task)(); });
    return result.get();
}

void HostImpl::exit(int status) {
    if (on_main_thread()) {
        // Hand our clipboard text to a clipboard manager, when one runs, before it goes.
        gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    }
    for (auto f = facilities_.rbegin(); f != facilities_.rend(); ++f)
        (*f)->stop();
    std::fflush(stdout);
    std::fflush(stderr);
    // Audio and engine threads may still run: no static destructors.
    ::_exit(status);
}

InvokeReply HostImpl::reply_to(GtkAppWindow& window, std::int64_t id) {
    auto pending = std::make_shared<PendingAnswer>();
    pending->window = &window;
    pending->load = window.load();
    pending->id = id;
    return [pending](InvokeResult result) { pending->send(std::move(result)); };
}

void HostImpl::on_page_message(GtkAppWindow& window, BridgeMessage message) {
    if (!message.id) {
        std::fprintf(stderr, "[murvik] dropped a bridge message from %s: %s\n",
                     window.label().c_str(), message.error.value_or("no id").c_str());
        return;
    }
    InvokeReply reply = reply_to(window, *message.id);
    if (message.error) {
        reply(std::unexpected(*message.error));
        return;
    }
    const char* uri = webkit_web_view_get_uri(window.view());
    if (!uri || !is_own_page(uri)) {
        reply(std::unexpected(std::string("Calls are only allowed from the program's own pages")));
        return;
    }
    try {
        if (auto call = split_facility_call(message.command)) {
            call_facility(window, call->facility, call->operation, json(message.args),
                          std::move(reply));
            return;
        }
        if (!invoke_handler_ || !invoke_handler_(message.command, message.args, reply)) {
            reply(std::unexpected("Command " + message.command + " not found"));
        }
    } catch (const std::exception& e) {
        reply(std::unexpected("Command " + message.command + " failed: " + e.what()));
    }
}

void HostImpl::call_facility(GtkAppWindow& window, std::string_view facility,
                             std::string_view operation, const nlohmann::json& args,
                             InvokeReply reply) {
    if (!config_.is_granted(window.label(), facility, operation)) {
        reply(std::unexpected(facility_error(facility, operation, "not allowed")));
        return;
    }
    if (host_operation(window, facility, operation, args, reply)) return;
    for (auto& f : facilities_) {
        if (f->name() == facility) {
            f->call(*this, PageCall{window.label(), operation, args}, std::move(reply));
            return;
        }
    }
    reply(std::unexpected(facility_error(facility, operation, "is not supported by this host")));
}

void HostImpl::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_own_page(uri)) {
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    ServedFile file = assets_ ? assets_(path && *path ? path : "/") : ServedFile{};
    g_autoptr(GBytes) bytes = g_bytes_new(file.bytes.data(), file.bytes.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, file.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file.content_type.c_str());
    soup_message_headers_append(headers, "Content-Length",
                                std::to_string(file.bytes.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
}

namespace {

void serve_scheme(WebKitURISchemeRequest* request, gpointer host) {
    static_cast<HostImpl*>(host)->serve(request);
}

#ifdef MURVIK_TEST_BUILD
WebKitWebView* create_automation_view(WebKitAutomationSession*, gpointer host) {
    return static_cast<HostImpl*>(host)->automation_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer host) {
    const AppConfig& config = static_cast<HostImpl*>(host)->config();
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, config.product_name.c_str());
    webkit_application_info_set_version(info, config.package.version.major,
                                        config.package.version.minor, config.package.version.patch);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_automation_view), host);
}
#endif

} // namespace

#ifdef MURVIK_TEST_BUILD
WebKitWebView* HostImpl::automation_view() {
    GtkAppWindow* main = find_window("main");
    if (!main && !windows_.empty()) main = windows_.front().get();
    return main ? main->view() : nullptr;
}
#endif

std::expected<void, std::string> HostImpl::run(const AppConfig& config, AssetLookup assets) {
    g_main_thread = std::this_thread::get_id();
    config_ = config;
    assets_ = std::move(assets);

    // Log-out (SIGTERM), Ctrl+C in a terminal (SIGINT) and a closed terminal (SIGHUP) end
    // the program the way the tray's Quit does, from the main loop, so that the instance's
    // lock and socket go with it. Installed before the lock is taken; a signal that comes
    // before the loop runs waits for it.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            +[](gpointer host) -> gboolean {
                static_cast<HostImpl*>(host)->exit(0);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // The single instance goes first: a second launch hands over and ends here, before it
    // opens a display or builds a window.
    for (auto& f : facilities_) {
        if (auto started = f->start(*this); !started) {
            return std::unexpected(std::string(f->name()) + ": " + started.error());
        }
    }

    if (started_) started_();

    g_set_prgname("murvik");
    g_set_application_name(config_.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected("failed to open the display \"" +
                               std::string(display ? display : "") + "\"");
    }

    // GDK ends the program on any X error it was not told to expect. Other clients' windows
    // come and go behind our back (a tray that goes away while it embeds our icon makes a
    // request of ours fail), and that must not end a running program: X errors are expected
    // for the program's whole life. Nested traps still see their own errors.
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_error_trap_push(display);

    // Windows that set no icon of their own get the program's, at 32 x 32.
    g_autoptr(GdkPixbuf) icon = program_icon_pixbuf(32);
    if (icon) gtk_window_set_default_icon(icon);
    watch_monitors();

    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, "murvik", serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "murvik");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "murvik");
#ifdef MURVIK_TEST_BUILD
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(automation_started), this);
#endif

    // Every window's view is related to the first one, so all pages share one web process.
    for (const WindowConfig& w : config_.windows) {
        if (!w.create) continue;
        WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view();
        windows_.push_back(std::make_unique<GtkAppWindow>(*this, w, context_, related));
    }
    for (auto& w : windows_)
        w->load_page();

    // WebKit hands a change of the desktop's colour scheme to a page's media-query listeners
    // only at the page's next rendering update, which an idle window reaches late and a
    // hidden one never; pages that follow the desktop are told at once by this event. It is
    // sent from the loop, after every handler of this notification (WebKit's own among them)
    // has run, so a page that asks the media query then gets the new answer.
    if (GtkSettings* desktop = gtk_settings_get_default()) {
        theme_settings_ = desktop;
        auto changed = +[](GObject*, GParamSpec*, gpointer self) {
            static_cast<HostImpl*>(self)->emit("desktop-theme-changed", nullptr);
        };
        g_signal_connect(desktop, "notify::gtk-theme-name", G_CALLBACK(changed), this);
        g_signal_connect(desktop, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed),
                         this);
    }

    if (setup_) {
        if (auto done = setup_(*this); !done)
            return std::unexpected("set-up failed: " + done.error());
    }
    gtk_main();
    return {};
}

// ---- AppBuilder ---------------------------------------------------------------------------

AppBuilder::AppBuilder() : impl_(std::make_unique<HostImpl>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
    impl_->add_facility(std::move(facility));
    return *this;
}

AppBuilder& AppBuilder::started(StartedHook hook) {
    impl_->set_started(std::move(hook));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    impl_->set_setup(std::move(hook));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    impl_->set_invoke_handler(std::move(handler));
    return *this;
}

HostContext& AppBuilder::handle() {
    return *impl_;
}

std::expected<void, std::string> AppBuilder::run(const AppConfig& config, AssetLookup assets) {
    return impl_->run(config, std::move(assets));
}

} // namespace murvik
