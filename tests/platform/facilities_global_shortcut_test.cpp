#include "platform/global_shortcut.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "facilities_child.hpp"

using namespace std::chrono_literals;
using murvik::Accelerator;
using murvik::parse_shortcut;
using murvik::ShortcutState;
using murvik::test::Child;

namespace {

TEST(ShortcutParser, AcceptsTheFrontEndsShortcutTexts) {
    constexpr auto C = Accelerator::ctrl, S = Accelerator::shift, A = Accelerator::alt,
                   W = Accelerator::super;
    struct Case {
        const char* text;
        std::uint32_t modifiers;
        KeySym key;
    };
    for (Case c : {
             Case{"Ctrl+Shift+Space", C | S, XK_space},
             Case{"Alt+F9", A, XK_F9},
             Case{"CommandOrControl+K", C, XK_k},
             Case{"CmdOrCtrl+k", C, XK_k},
             Case{"Super+A", W, XK_a},
             Case{"Meta+Cmd+Command+a", W, XK_a},
             Case{"Option+Control+1", A | C, XK_1},
             Case{"F8", 0, XK_F8},
             Case{"f24", 0, XK_F24},
             Case{"F1", 0, XK_F1},
             Case{" Ctrl + Space ", C, XK_space},
             Case{"A+Ctrl", C, XK_a},
             Case{"ctrl+control+a", C, XK_a},
             Case{"Shift+Enter", S, XK_Return},
             Case{"Ctrl+Return", C, XK_Return},
             Case{"Ctrl+Tab", C, XK_Tab},
             Case{"Ctrl+Escape", C, XK_Escape},
             Case{"Ctrl+Backspace", C, XK_BackSpace},
             Case{"Alt+ArrowUp", A, XK_Up},
             Case{"Alt+Left", A, XK_Left},
             Case{"Ctrl+Comma", C, XK_comma},
             Case{"Ctrl+.", C, XK_period},
             Case{"Ctrl+Slash", C, XK_slash},
             Case{"Ctrl+BracketLeft", C, XK_bracketleft},
             Case{"Ctrl+Backquote", C, XK_grave},
             Case{"Ctrl+Minus", C, XK_minus},
             Case{"Ctrl+KeyZ", C, XK_z},
             Case{"Ctrl+Digit7", C, XK_7},
             Case{"Ctrl+Plus", C, XK_plus},
             Case{"Ctrl+NumpadAdd", C, XK_KP_Add},
             Case{"Ctrl+Numpad5", C, XK_KP_5},
             Case{"Ctrl+ä", C, XK_adiaeresis},
             Case{"Alt+ß", A, XK_ssharp},
             Case{"Ctrl+ğ", C, 0x0100011f},
             Case{"Ctrl+VolumeUp", C, 0x1008ff13},
         }) {
        auto acc = parse_shortcut(c.text);
        ASSERT_TRUE(acc) << c.text << ": " << acc.error();
        EXPECT_EQ(acc->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(acc->key, c.key) << c.text;
    }
}

TEST(ShortcutParser, RefusesWhatItCannotGrab) {
    for (const char* text :
         {"", "  ", "+", "Ctrl+", "Ctrl++A", "Ctrl+Shift", "Ctrl+A+B", "Ctrl+Foo", "F25", "F0",
          "F01", "Hyper+A", "Ctrl+Space+F8", "Ctrl+äb", "Ctrl+\x80", "Ctrl+\x7f"}) {
        EXPECT_FALSE(parse_shortcut(text)) << text;
    }
}

// The rest runs against a real X server of the test's own.
class X11ShortcutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start()) << "Xvfb did not start";
        auto opened = murvik::open_x11_global_shortcuts();
        ASSERT_TRUE(opened) << opened.error();
        shortcuts_ = std::move(*opened);
    }

    murvik::GlobalShortcuts::Handler record() {
        return [this](const std::string& text, ShortcutState state) {
            reports_.push_back(text + " " + std::string(murvik::shortcut_state_text(state)));
        };
    }

    // Runs xdotool against the display while the main loop turns, then drains late events.
    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        Child child(argv);
        ASSERT_TRUE(child.started()) << child.error();
        ASSERT_EQ(child.wait_exit(20s), 0) << child.output();
        murvik::test::turn_main_loop_until([] { return false; }, 300ms);
    }

    murvik::test::PrivateXServer server_;
    std::unique_ptr<murvik::GlobalShortcuts> shortcuts_;
    std::vector<std::string> reports_;
};

TEST_F(X11ShortcutTest, HeldKeyGivesOnePressAndOneRelease) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Shift+Space", record()));
    // Held well past the server's auto-repeat delay.
    xdotool({"keydown", "ctrl+shift+space", "sleep", "1.5", "keyup", "ctrl+shift+space"});
    EXPECT_EQ(reports_,
              (std::vector<std::string>{"Ctrl+Shift+Space Pressed", "Ctrl+Shift+Space Released"}));
}

TEST_F(X11ShortcutTest, ReleaseCountsWhenModifiersGoUpFirstAndUnderLocks) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Alt+F9", record()));
    xdotool({"keydown", "alt+F9", "keyup", "alt", "sleep", "0.2", "keyup", "F9"});
    // Caps Lock or Num Lock on: the lock variants of the grab catch it.
    xdotool({"key", "Caps_Lock", "keydown", "alt+F9", "keyup", "alt+F9", "key", "Caps_Lock"});
    xdotool({"key", "Num_Lock", "keydown", "alt+F9", "keyup", "alt+F9", "key", "Num_Lock"});
    // Other keys and the key without its modifier are not ours.
    xdotool({"key", "F9", "key", "ctrl+F9"});
    std::vector<std::string> expected;
    for (int stroke = 0; stroke < 3; ++stroke) {
        expected.push_back("Alt+F9 Pressed");
        expected.push_back("Alt+F9 Released");
    }
    EXPECT_EQ(reports_, expected);
}

TEST_F(X11ShortcutTest, RegistrationBookkeeping) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+J", record()));
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+Alt+J").value(), true);
    // The same accelerator spelt otherwise is the same shortcut.
    EXPECT_EQ(shortcuts_->is_registered("alt+control+j").value(), true);
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+J").value(), false);
    EXPECT_FALSE(shortcuts_->register_shortcut("Ctrl+Alt+J", record()));
    EXPECT_FALSE(shortcuts_->is_registered("Ctrl+Nope"));
    auto bad = shortcuts_->register_shortcut("Ctrl+Nope", record());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("Nope"), std::string::npos) << bad.error();

    ASSERT_TRUE(shortcuts_->unregister("Ctrl+Alt+J"));
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+Alt+J").value(), false);
    EXPECT_TRUE(shortcuts_->unregister("Ctrl+Alt+J")); // nothing to do
    xdotool({"key", "ctrl+alt+j"});
    EXPECT_TRUE(reports_.empty());

    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+J", record()));
    ASSERT_TRUE(shortcuts_->register_shortcut("Super+F3", record()));
    ASSERT_TRUE(shortcuts_->unregister_all());
    EXPECT_EQ(shortcuts_->is_registered("Super+F3").value(), false);
    xdotool({"key", "ctrl+alt+j", "key", "super+F3"});
    EXPECT_TRUE(reports_.empty());
}

TEST_F(X11ShortcutTest, KeyHeldByAnotherClientIsAnErrorUntilItLetsGo) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    Window root = DefaultRootWindow(other);
    KeyCode k = XKeysymToKeycode(other, XK_k);
    XGrabKey(other, k, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    auto taken = shortcuts_->register_shortcut("Ctrl+Alt+K", record());
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find("already taken"), std::string::npos) << taken.error();
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+Alt+K").value(), false);

    XUngrabKey(other, k, ControlMask | Mod1Mask, root);
    XSync(other, False);
    // The failed attempt left no partial grab behind: now it is ours, and it works.
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+K", record()));
    xdotool({"key", "ctrl+alt+k"});
    EXPECT_EQ(reports_, (std::vector<std::string>{"Ctrl+Alt+K Pressed", "Ctrl+Alt+K Released"}));

    // And now the other client is the one refused.
    static int other_error = 0;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        other_error = e->error_code;
        return 0;
    });
    XGrabKey(other, k, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(other_error, BadAccess);
    XCloseDisplay(other);
}

TEST_F(X11ShortcutTest, HandlerMayUnregisterItsOwnShortcut) {
    ASSERT_TRUE(
        shortcuts_->register_shortcut("Ctrl+Shift+U", [&](const std::string& s, ShortcutState st) {
            reports_.push_back(s + " " + std::string(murvik::shortcut_state_text(st)));
            ASSERT_TRUE(shortcuts_->unregister(s));
        }));
    xdotool({"key", "ctrl+shift+u", "key", "ctrl+shift+u"});
    EXPECT_EQ(reports_, (std::vector<std::string>{"Ctrl+Shift+U Pressed"}));
}

} // namespace
