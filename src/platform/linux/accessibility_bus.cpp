#include "platform/accessibility.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/glib_ptr.hpp"

namespace murvik {
namespace {

using Clock = std::chrono::steady_clock;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The address the bus launcher leaves on the X display's root window, read from the display
// the bridge reads it from (the screen number does not matter).
std::optional<std::string> address_on_display() {
    if (!env("DISPLAY") || env("WAYLAND_DISPLAY")) return std::nullopt;
    std::string name = env("AT_SPI_DISPLAY") ? env("AT_SPI_DISPLAY") : env("DISPLAY");
    if (!env("AT_SPI_DISPLAY")) {
        auto colon = name.rfind(':');
        auto dot = name.rfind('.');
        if (colon != std::string::npos && dot != std::string::npos && dot > colon) name.resize(dot);
    }
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return std::nullopt;
    Atom property = XInternAtom(display, "AT_SPI_BUS", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> address;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING,
                           &type, &format, &items, &left, &data) == Success &&
        data && type == XA_STRING && format == 8 && items > 0) {
        address.emplace(reinterpret_cast<const char*>(data), items);
    }
    if (data) XFree(data);
    XCloseDisplay(display);
    return address;
}

std::optional<std::string> session_bus_address() {
    if (const char* a = env("DBUS_SESSION_BUS_ADDRESS")) return a;
    // libdbus finds the user's bus there too; what it would launch beyond that is left alone.
    if (const char* runtime = env("XDG_RUNTIME_DIR")) {
        std::string path = std::string(runtime) + "/bus";
        if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return "unix:path=" + path;
    }
    return std::nullopt;
}

// Asynchronous steps on a context of the probe's own, each run until it ends or the one
// deadline passes; the cancellable then stops whatever is still under way.
class Probe {
  public:
    explicit Probe(std::chrono::milliseconds limit)
        : context_(g_main_context_new()), cancel_(g_cancellable_new()),
          deadline_(Clock::now() + limit),
          timer_(g_timeout_source_new(static_cast<guint>(std::max<long long>(limit.count(), 0)) + 1)) {
        g_main_context_push_thread_default(context_.get());
        // Wakes the context at the deadline; the steps look at the clock themselves.
        g_source_set_callback(timer_.get(), +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr,
                              nullptr);
        g_source_attach(timer_.get(), context_.get());
    }
    ~Probe() {
        g_cancellable_cancel(cancel_.get());
        g_source_destroy(timer_.get());
        g_main_context_pop_thread_default(context_.get());
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    GCancellable* cancellable() const { return cancel_.get(); }
    int left_ms() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    // Starts a step with the callback and data to hand its call, and waits for its result.
    // Null when the deadline passed first. A step cut off that way may still end later, on
    // this context, which nobody runs by then: its slot is left to it.
    template <class Start> GObjectPtr<GAsyncResult> wait(Start start) {
        auto* slot = new GAsyncResult*(nullptr);
        start(+[](GObject*, GAsyncResult* result, gpointer data) {
            *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
        }, slot);
        while (!*slot && left_ms() > 0)
            g_main_context_iteration(context_.get(), TRUE);
        if (!*slot) return GObjectPtr<GAsyncResult>();
        GObjectPtr<GAsyncResult> result(*slot);
        delete slot;
        return result;
    }

    // A connection to the bus at `address` that has said hello, or why there is none.
    std::pair<GObjectPtr<GDBusConnection>, AccessibilityBus> connect(const std::string& address) {
        auto result = wait([&](GAsyncReadyCallback done, gpointer data) {
            g_dbus_connection_new_for_address(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancellable(), done, data);
        });
        if (!result) return {GObjectPtr<GDBusConnection>(), AccessibilityBus::silent};
        g_autoptr(GError) error = nullptr;
        GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_finish(result.get(), &error));
        return {std::move(bus), error ? AccessibilityBus::unreachable : AccessibilityBus::answers};
    }

  private:
    MainContextPtr context_;
    GObjectPtr<GCancellable> cancel_;
    Clock::time_point deadline_;
    SourcePtr timer_;
};

void close_bus(GDBusConnection* bus) {
    if (bus) g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
}

// Where the bus was asked and what it did.
struct Finding {
    AccessibilityBus bus;
    bool launcher_silent = false; // the session bus's launcher itself never told an address
};

Finding look_for_bus(std::chrono::milliseconds limit) {
    Probe probe(limit);
    std::optional<std::string> address;
    if (const char* a = env("AT_SPI_BUS_ADDRESS")) address = a;
    if (!address) address = address_on_display();
    if (!address) {
        // The launcher on the session bus tells the address, starting the bus if need be.
        auto session_address = session_bus_address();
        if (!session_address) return {AccessibilityBus::unreachable};
        auto [session, reached] = probe.connect(*session_address);
        if (!session) return {reached};
        auto result = probe.wait([&](GAsyncReadyCallback done, gpointer data) {
            g_dbus_connection_call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                   "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                   G_DBUS_CALL_FLAGS_NONE, std::max(probe.left_ms(), 1),
                                   probe.cancellable(), done, data);
        });
        g_autoptr(GError) error = nullptr;
        VariantPtr reply(result ? g_dbus_connection_call_finish(session.get(), result.get(), &error)
                                : nullptr);
        close_bus(session.get());
        if (!result || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            return {AccessibilityBus::silent, true};
        if (!reply) return {AccessibilityBus::unreachable};
        const char* told = nullptr;
        g_variant_get(reply.get(), "(&s)", &told);
        if (!told || !*told) return {AccessibilityBus::unreachable};
        address = told;
    }
    auto [bus, reached] = probe.connect(*address);
    close_bus(bus.get());
    return {reached};
}

std::vector<const char*>& variables_set() {
    static std::vector<const char*> names;
    return names;
}

void set_for_this_run(const char* name, const char* value) {
    ::setenv(name, value, 1);
    auto& names = variables_set();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

} // namespace

AccessibilityBus probe_accessibility_bus(std::chrono::milliseconds limit) {
    return look_for_bus(limit).bus;
}

void choose_accessibility(std::chrono::milliseconds limit) {
    if (std::getenv("NO_AT_BRIDGE")) return;
    Finding found = look_for_bus(limit);
    if (found.bus != AccessibilityBus::silent) return;
    set_for_this_run("NO_AT_BRIDGE", "1");
    // WebKit asks the launcher too, while it builds the first view, and waits half a minute
    // for it unless an address is given; this one is refused at once.
    if (found.launcher_silent && !std::getenv("AT_SPI_BUS_ADDRESS"))
        set_for_this_run("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null");
    std::fprintf(stderr,
                 "[murvik] the accessibility bus did not answer within %lld ms; this run goes "
                 "without accessibility\n",
                 static_cast<long long>(limit.count()));
}

std::span<const char* const> accessibility_variables_set() {
    return variables_set();
}

} // namespace murvik
