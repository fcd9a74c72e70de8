// The tray icon over a real session bus, seen the way a desktop panel sees it.

#include <atomic>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "../app/setup_fakes.hpp"
#include "app/setup.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/program_icon.hpp"
#include "platform/linux/sni_tray.hpp"
#include "platform/tray.hpp"
#include "tray_bus.hpp"

extern char** environ;

namespace murvik {
namespace {

using testing::FakeApp;
using testing::Journal;
using testing::pump_until;
using testing::TestWatcher;

using Variant = VariantPtr;

class TrayBus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        gtk_ok_ = gtk_init_check(nullptr, nullptr);
        // A bus of this test's own: ctest runs tests side by side, and only one watcher
        // can own its name on a bus. The private daemon clears these two on the way up.
        const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
        const std::string runtime = g_getenv("XDG_RUNTIME_DIR") ? g_getenv("XDG_RUNTIME_DIR") : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
        if (!runtime.empty()) g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    }
    static void TearDownTestSuite() {
        g_test_dbus_stop(bus_);
        g_object_unref(bus_);
    }

    void SetUp() override {
        if (!gtk_ok_) GTEST_SKIP() << "needs an X display (run inside scripts/with-test-env)";
        client_.reset(testing::private_session_connection());
        ASSERT_TRUE(client_) << "the test's own bus did not come up";
    }
    void TearDown() override {
        if (client_) g_dbus_connection_close_sync(client_.get(), nullptr, nullptr);
    }

    // A call to `service`, made on another thread while this one serves the tray.
    Variant call(const std::string& service, const char* path, const char* interface,
                 const char* method, GVariant* params, std::string* error_out = nullptr) {
        std::atomic<bool> done{false};
        Variant args(g_variant_ref_sink(params));
        Variant result;
        ErrorPtr error;
        std::thread worker([&] {
            GError* raw = nullptr;
            result.reset(g_dbus_connection_call_sync(client_.get(), service.c_str(), path,
                                                     interface, method, args.get(), nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &raw));
            error.reset(raw);
            done = true;
        });
        pump_until([&] { return done.load(); });
        worker.join();
        if (error && error_out != nullptr) *error_out = error->message;
        return result;
    }

    Variant property(const std::string& service, const char* interface, const char* name) {
        Variant r = call(service, kTrayItemPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, name));
        if (!r) return nullptr;
        GVariant* inner = nullptr;
        g_variant_get(r.get(), "(v)", &inner);
        return Variant(inner);
    }

    std::string string_property(const std::string& service, const char* name) {
        Variant v = property(service, "org.kde.StatusNotifierItem", name);
        if (!v) return "<missing>";
        if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))
            return g_variant_get_string(v.get(), nullptr);
        return "<" + std::string(g_variant_get_type_string(v.get())) + ">";
    }

    // The item's bus name, from its registration with the watcher.
    static std::string registered_service(TestWatcher& watcher) {
        pump_until([&] { return !watcher.registrations().empty(); });
        auto r = watcher.registrations();
        return r.empty() ? std::string() : r.front().service;
    }

    static inline bool gtk_ok_ = false;
    static inline GTestDBus* bus_ = nullptr;
    GObjectPtr<GDBusConnection> client_;
};

TEST_F(TrayBus, RegistersWithTheWatcherAndExportsTheItem) {
    TestWatcher watcher(/*host_registered=*/true);
    ASSERT_TRUE(watcher.owns_name());
    FakeApp app;
    auto tray = create_system_tray_icon(main_tray_options(app));
    ASSERT_TRUE(tray) << tray.error();

    // Registration happens during creation, so the answer is known at once.
    EXPECT_TRUE((*tray)->is_hosted());
    auto registrations = watcher.registrations();
    ASSERT_EQ(registrations.size(), 1u);
    const std::string service = registrations[0].service;
    EXPECT_EQ(service, "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");

    EXPECT_EQ(string_property(service, "Id"), "main");
    EXPECT_EQ(string_property(service, "Title"), "Murvik");
    EXPECT_EQ(string_property(service, "Menu"), kTrayMenuPath);
    EXPECT_EQ(string_property(service, "Status"), "Active");
    Variant is_menu = property(service, "org.kde.StatusNotifierItem", "ItemIsMenu");
    ASSERT_TRUE(is_menu);
    EXPECT_FALSE(g_variant_get_boolean(is_menu.get())) << "a left click must not open the menu";

    Variant tooltip = property(service, "org.kde.StatusNotifierItem", "ToolTip");
    ASSERT_TRUE(tooltip);
    ASSERT_STREQ(g_variant_get_type_string(tooltip.get()), "(sa(iiay)ss)");
    const gchar* tooltip_title = nullptr;
    g_variant_get_child(tooltip.get(), 2, "&s", &tooltip_title);
    EXPECT_STREQ(tooltip_title, "Murvik");

    // The 64 px pixmap: transparent outside the rounded corner, white face, dark microphone.
    Variant pixmaps = property(service, "org.kde.StatusNotifierItem", "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_STREQ(g_variant_get_type_string(pixmaps.get()), "a(iiay)");
    bool found64 = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, pixmaps.get());
    gint32 w = 0;
    gint32 h = 0;
    GVariant* bytes = nullptr; // the loop frees each one as it takes the next
    while (g_variant_iter_loop(&iter, "(ii@ay)", &w, &h, &bytes)) {
        gsize n = 0;
        const auto* px = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        EXPECT_EQ(n, static_cast<gsize>(w) * h * 4) << w << "x" << h;
        if (w == 64 && h == 64 && n == 64u * 64 * 4) {
            found64 = true;
            auto at = [&](int x, int y) { return px + (y * 64 + x) * 4; };
            EXPECT_EQ(at(0, 0)[0], 0) << "corner alpha";
            const std::uint8_t face[] = {255, 255, 255, 255};
            EXPECT_EQ(0, std::memcmp(at(8, 32), face, 4)) << "white face";
            const std::uint8_t mic[] = {255, 0x11, 0x13, 0x17};
            EXPECT_EQ(0, std::memcmp(at(32, 24), mic, 4)) << "dark microphone";
        }
    }
    EXPECT_TRUE(found64);
}

// The tray's pixmaps and the window icon's pixbuf come from one drawing; each size is probed
// at points of the design (on its 32-unit grid) in both pixel layouts.
TEST(ProgramIcon, OneDesignAtEverySizeAsPixmapAndPixbuf) {
    enum class Looks { clear, white, dark };
    struct Probe {
        const char* where;
        double x, y;
        Looks looks;
    };
    const Probe probes[] = {
        {"corner outside the curve", 0.5, 0.5, Looks::clear},
        {"face left of the microphone", 4, 16, Looks::white},
        {"face above the capsule", 16, 3, Looks::white},
        {"capsule", 16, 12, Looks::dark},
        // the U's arms rise straight up beside the capsule
        {"left arm of the U", 9.5, 13, Looks::dark},
        {"right arm of the U", 22.5, 13, Looks::dark},
        {"bottom of the U", 16, 22, Looks::dark},
        {"base", 16, 25.5, Looks::dark},
        {"face below the base", 16, 29.5, Looks::white},
    };
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const auto argb = program_icon_argb32(size);
        ASSERT_EQ(argb.size(), static_cast<std::size_t>(size) * size * 4);
        const GObjectPtr<GdkPixbuf> owned(program_icon_pixbuf(size));
        ASSERT_TRUE(owned);
        GdkPixbuf* pixbuf = owned.get();
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), size);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), size);
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
        ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
        const guchar* rgba = gdk_pixbuf_get_pixels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.where);
            const int x = static_cast<int>(p.x * size / 32);
            const int y = static_cast<int>(p.y * size / 32);
            const std::uint8_t* a = &argb[(static_cast<std::size_t>(y) * size + x) * 4];
            const guchar* b = rgba + y * stride + x * 4;
            EXPECT_EQ((std::vector<int>{a[1], a[2], a[3], a[0]}),
                      (std::vector<int>{b[0], b[1], b[2], b[3]}))
                << "pixmap and pixbuf disagree";
            switch (p.looks) {
            case Looks::clear:
                EXPECT_EQ(a[0], 0);
                break;
            case Looks::white:
                EXPECT_EQ(a[0], 255);
                EXPECT_EQ((std::vector<int>{a[1], a[2], a[3]}), (std::vector<int>{255, 255, 255}));
                break;
            case Looks::dark:
                // At small sizes a stroke covers only part of a pixel: mostly dark, not exact.
                EXPECT_EQ(a[0], 255);
                EXPECT_LT(std::max({a[1], a[2], a[3]}), 0x80)
                    << int(a[1]) << "," << int(a[2]) << "," << int(a[3]);
                break;
            }
        }
    }
    // Where a pixel lies wholly inside the microphone it has the design's colour exactly.
    const auto argb = program_icon_argb32(64);
    const std::uint8_t* capsule = &argb[(24 * 64 + 32) * 4];
    EXPECT_EQ((std::vector<int>{capsule[0], capsule[1], capsule[2], capsule[3]}),
              (std::vector<int>{255, 0x11, 0x13, 0x17}));
}

TEST_F(TrayBus, ContextMenuOpensTheMenuAndActivateShowsTheMainWindow) {
    TestWatcher watcher(true);
    FakeApp app;
    auto tray = create_system_tray_icon(main_tray_options(app));
    ASSERT_TRUE(tray) << tray.error();
    const std::string service = registered_service(watcher);
    ASSERT_FALSE(service.empty());

    ASSERT_TRUE(call(service, kTrayItemPath, "org.kde.StatusNotifierItem", "ContextMenu",
                     g_variant_new("(ii)", 10, 10)));
    ASSERT_TRUE(pump_until([] { return !testing::open_menus().empty(); }));
    EXPECT_EQ(testing::open_menu_labels(), (std::vector<std::string>{"Show Murvik", "Quit"}));
    // Told when the menu is finalized (a weak reference would be told at its destruction).
    bool menu_freed = false;
    g_object_set_data_full(G_OBJECT(testing::open_menus().front()), "murvik-test-freed",
                           &menu_freed, [](gpointer freed) { *static_cast<bool*>(freed) = true; });
    ASSERT_TRUE(call(service, kTrayItemPath, "org.kde.StatusNotifierItem", "SecondaryActivate",
                     g_variant_new("(ii)", 10, 10)));
    EXPECT_TRUE(app.journal.empty()) << app.journal.front();

    ASSERT_TRUE(call(service, kTrayItemPath, "org.kde.StatusNotifierItem", "Activate",
                     g_variant_new("(ii)", 10, 10)));
    EXPECT_EQ(app.journal, (Journal{"main.show", "main.unminimize", "main.set_focus"}));

    // The menu goes with the tray, open or not.
    tray->reset();
    EXPECT_TRUE(menu_freed) << "the menu outlived the tray";
}

TEST_F(TrayBus, MenuLayoutHoldsShowAndQuitAndClicksReachTheHandlers) {
    TestWatcher watcher(true);
    FakeApp app;
    auto tray = create_system_tray_icon(main_tray_options(app));
    ASSERT_TRUE(tray) << tray.error();
    const std::string service = registered_service(watcher);

    const gchar* none[] = {nullptr};
    Variant layout = call(service, kTrayMenuPath, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, none));
    ASSERT_TRUE(layout);
    ASSERT_STREQ(g_variant_get_type_string(layout.get()), "(u(ia{sv}av))");
    Variant root(g_variant_get_child_value(layout.get(), 1));
    Variant children(g_variant_get_child_value(root.get(), 2));
    ASSERT_EQ(g_variant_n_children(children.get()), 2u);

    struct Expected {
        gint32 id;
        const char* label;
    };
    const Expected expected[] = {{1, "Show Murvik"}, {2, "Quit"}};
    for (gsize i = 0; i < 2; ++i) {
        Variant boxed(g_variant_get_child_value(children.get(), i));
        Variant child(g_variant_get_variant(boxed.get()));
        gint32 id = 0;
        g_variant_get_child(child.get(), 0, "i", &id);
        Variant props(g_variant_get_child_value(child.get(), 1));
        const gchar* label = nullptr;
        gboolean enabled = FALSE;
        EXPECT_TRUE(g_variant_lookup(props.get(), "label", "&s", &label));
        EXPECT_TRUE(g_variant_lookup(props.get(), "enabled", "b", &enabled));
        EXPECT_EQ(id, expected[i].id);
        EXPECT_STREQ(label, expected[i].label);
        EXPECT_TRUE(enabled);
    }

    // A click on "Show Murvik" shows the window; a click on an unknown id is refused.
    ASSERT_TRUE(call(service, kTrayMenuPath, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u)));
    EXPECT_EQ(app.journal, (Journal{"main.show", "main.unminimize", "main.set_focus"}));
    std::string error;
    EXPECT_FALSE(call(service, kTrayMenuPath, "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", 7, "clicked", g_variant_new_int32(0), 0u), &error));
    EXPECT_NE(error.find("Unknown menu item id 7"), std::string::npos) << error;

    // Hovering "Quit" is not a click; a click through the group call is.
    app.journal.clear();
    ASSERT_TRUE(call(service, kTrayMenuPath, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", 2, "hovered", g_variant_new_int32(0), 0u)));
    EXPECT_TRUE(app.journal.empty());
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&events, "(isvu)", 2, "clicked", g_variant_new_int32(0), 0u);
    ASSERT_TRUE(call(service, kTrayMenuPath, "com.canonical.dbusmenu", "EventGroup",
                     g_variant_new("(a(isvu))", &events)));
    EXPECT_EQ(app.journal, (Journal{"exit 0"}));
}

TEST_F(TrayBus, RegistersWhenAWatcherAppearsLaterAndFollowsItsHost) {
    FakeApp app;
    auto tray = create_system_tray_icon(main_tray_options(app));
    ASSERT_TRUE(tray) << tray.error();
    // No watcher and no XEmbed tray on this display: nothing shows the icon.
    EXPECT_FALSE((*tray)->is_hosted());

    TestWatcher watcher(/*host_registered=*/false);
    ASSERT_TRUE(watcher.owns_name());
    EXPECT_FALSE(registered_service(watcher).empty());
    // Registered, but no panel is there to show it yet: so the watcher answers the item's
    // question, which the item asks and takes in on this thread.
    ASSERT_TRUE(pump_until([&] { return watcher.host_queries() > 0; }));
    EXPECT_FALSE((*tray)->is_hosted());

    watcher.set_host_registered(true);
    EXPECT_TRUE(pump_until([&] { return (*tray)->is_hosted(); }));
    watcher.set_host_registered(false);
    EXPECT_TRUE(pump_until([&] { return !(*tray)->is_hosted(); }));
}

// Kills and reaps the child on every way out of a test.
class Child {
  public:
    explicit Child(const char* path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only the standard streams: an inherited pipe would keep a test runner waiting.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        char* argv[] = {const_cast<char*>(path), nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // The wait status once the child has ended within the limit.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = 0;
};

TEST_F(TrayBus, QuitEndsTheProcessWithStatusZero) {
    TestWatcher watcher(true);
    ASSERT_TRUE(watcher.owns_name());
    Child probe(MURVIK_TRAY_PROBE);
    ASSERT_TRUE(probe.started());

    // A sanitizer build starts GTK slowly; give it time.
    pump_until([&] { return !watcher.registrations().empty(); }, std::chrono::seconds(30));
    ASSERT_FALSE(watcher.registrations().empty()) << "the probe never registered its icon";
    const std::string service = watcher.registrations().front().service;

    // The probe's icon lives in another process, so a plain blocking call will do.
    GError* raw = nullptr;
    const Variant r(g_dbus_connection_call_sync(
        client_.get(), service.c_str(), kTrayMenuPath, "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw));
    const ErrorPtr error(raw);
    EXPECT_TRUE(r) << "the click was answered before the process ended: "
                   << (error ? error->message : "");

    const std::optional<int> status = probe.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "the probe did not end after Quit";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

} // namespace
} // namespace murvik

// Fontconfig keeps its caches for the life of the process; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
