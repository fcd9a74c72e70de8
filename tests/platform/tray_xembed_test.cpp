// The XEmbed fallback: no StatusNotifierWatcher on the bus, a small XEmbed system tray on
// a display of the test's own, and real pointer clicks on the docked icon.

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// After gtest: Xlib's macros (None, Status, ...) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "../app/setup_fakes.hpp"
#include "app/setup.hpp"
#include "platform/tray.hpp"
#include "tray_bus.hpp"

extern char** environ;

namespace murvik {
namespace {

using testing::FakeApp;
using testing::Journal;

// Owns _NET_SYSTEM_TRAY_S<screen> and docks every icon that asks, at the top left corner.
class XembedTray {
  public:
    explicit XembedTray(Display* dpy) : dpy_(dpy) {
        const int screen = DefaultScreen(dpy_);
        selection_ =
            XInternAtom(dpy_, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
        opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
        xembed_ = XInternAtom(dpy_, "_XEMBED", False);
        Window root = RootWindow(dpy_, screen);
        window_ = XCreateSimpleWindow(dpy_, root, 0, 0, 64, 64, 0, 0, 0);
        XSelectInput(dpy_, window_, SubstructureNotifyMask);
        XMapWindow(dpy_, window_);
        XSetSelectionOwner(dpy_, selection_, window_, CurrentTime);

        XClientMessageEvent manager{};
        manager.type = ClientMessage;
        manager.window = root;
        manager.message_type = XInternAtom(dpy_, "MANAGER", False);
        manager.format = 32;
        manager.data.l[0] = CurrentTime;
        manager.data.l[1] = static_cast<long>(selection_);
        manager.data.l[2] = static_cast<long>(window_);
        XSendEvent(dpy_, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
        XFlush(dpy_);
    }

    // Handles pending requests; true once an icon is docked.
    bool serve() {
        while (XPending(dpy_) > 0) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == ClientMessage && e.xclient.message_type == opcode_ &&
                e.xclient.data.l[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */) {
                dock(static_cast<Window>(e.xclient.data.l[2]));
            }
        }
        return icon_ != 0;
    }

    bool icon_viewable() {
        XWindowAttributes a{};
        return icon_ != 0 && XGetWindowAttributes(dpy_, icon_, &a) != 0 &&
               a.map_state == IsViewable;
    }

  private:
    void dock(Window icon) {
        icon_ = icon;
        XReparentWindow(dpy_, icon, window_, 0, 0);
        XResizeWindow(dpy_, icon, 64, 64);
        XMapRaised(dpy_, icon);
        XClientMessageEvent notify{};
        notify.type = ClientMessage;
        notify.window = icon;
        notify.message_type = xembed_;
        notify.format = 32;
        notify.data.l[0] = CurrentTime;
        notify.data.l[1] = 0; // XEMBED_EMBEDDED_NOTIFY
        notify.data.l[3] = static_cast<long>(window_);
        notify.data.l[4] = 0; // protocol version
        XSendEvent(dpy_, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
        XFlush(dpy_);
    }

    Display* dpy_;
    Atom selection_;
    Atom opcode_;
    Atom xembed_;
    Window window_;
    Window icon_ = 0;
};

class TrayXembed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A display of this test's own: a system tray is one per screen, and other tests
        // expect none on theirs.
        int fds[2];
        if (pipe(fds) != 0) return;
        // Xvfb gets the write end as fd 3 and nothing else of ours, and quits with its last
        // client, so a test that dies cannot leave it holding the runner's pipes.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb",       "-displayfd", "3",   "-screen",    "0",
                              "320x240x24", "-nolisten",  "tcp", "-terminate", nullptr};
        const int spawned =
            posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            xvfb_ = 0;
            close(fds[0]);
            return;
        }
        // Xvfb writes the display number and a newline once it accepts clients.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) return;
        const std::string display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        g_setenv("NO_AT_BRIDGE", "1", TRUE);

        const std::string runtime = g_getenv("XDG_RUNTIME_DIR") ? g_getenv("XDG_RUNTIME_DIR") : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE); // a bus with no watcher on it
        g_test_dbus_up(bus_);
        setenv("DISPLAY", display.c_str(), 1);
        if (!runtime.empty()) g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
        gtk_ok_ = gtk_init_check(nullptr, nullptr);
        dpy_ = XOpenDisplay(display.c_str());
    }
    static void TearDownTestSuite() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
        if (bus_ != nullptr) {
            g_test_dbus_stop(bus_);
            g_object_unref(bus_);
        }
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }
    void SetUp() override {
        if (!gtk_ok_ || dpy_ == nullptr)
            GTEST_SKIP() << "Xvfb could not be started (DISPLAY=" << g_getenv("DISPLAY") << ")";
    }

    // Runs GTK and the tray's X connection until `done` holds.
    bool pump(XembedTray* tray, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (tray != nullptr) tray->serve();
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void settle(XembedTray& tray) {
        pump(
            &tray, [] { return false; }, std::chrono::milliseconds(300));
    }

    void click(unsigned button) {
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), 32, 32, CurrentTime);
        XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
        XFlush(dpy_);
    }

    static inline pid_t xvfb_ = 0;
    static inline GTestDBus* bus_ = nullptr;
    static inline bool gtk_ok_ = false;
    static inline Display* dpy_ = nullptr;
};

TEST_F(TrayXembed, DocksInTheSystemTrayAndALeftClickShowsTheMainWindow) {
    FakeApp app;
    auto tray = create_system_tray_icon(main_tray_options(app));
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_FALSE((*tray)->is_hosted()) << "neither a watcher nor a system tray yet";

    XembedTray system_tray(dpy_);
    ASSERT_TRUE(pump(&system_tray, [&] { return system_tray.serve(); }))
        << "the icon never asked to be docked";
    EXPECT_TRUE(pump(&system_tray, [&] { return (*tray)->is_hosted(); }));
    // Let the docked icon map and draw before clicking it.
    ASSERT_TRUE(pump(&system_tray, [&] { return system_tray.icon_viewable(); }));
    settle(system_tray);

    click(3);
    EXPECT_TRUE(pump(&system_tray, [] { return !testing::open_menu_labels().empty(); }));
    EXPECT_TRUE(app.journal.empty()) << "a right click opens the menu only";
    EXPECT_EQ(testing::open_menu_labels(), (std::vector<std::string>{"Show Murvik", "Quit"}));
    // Close the menu the right click opened.
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym("Escape")), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym("Escape")), False, CurrentTime);
    XFlush(dpy_);
    ASSERT_TRUE(pump(&system_tray, [] { return testing::open_menu_labels().empty(); }));

    click(1);
    EXPECT_TRUE(pump(&system_tray, [&] { return !app.journal.empty(); }));
    EXPECT_EQ(app.journal, (Journal{"main.show", "main.unminimize", "main.set_focus"}));
}

} // namespace
} // namespace murvik

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
