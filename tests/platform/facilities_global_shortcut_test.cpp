#include "platform/global_shortcut.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "facilities_child.hpp"
#include "platform/linux/x11_keymap.hpp"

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
             Case{"Ctrl+ğ", C, XK_gbreve},
             // The settings page upper-cases a one-character key name.
             Case{"Ctrl+Ğ", C, XK_gbreve},
             Case{"Ctrl+Shift+A", C | S, XK_a},
             Case{"Ctrl+!", C, XK_exclam},
             Case{"Ctrl+Shift+!", C | S, XK_exclam},
             Case{"Alt+/", A, XK_slash},
             Case{"Ctrl+€", C, XK_EuroSign},
             Case{"Ctrl+@", C, XK_at},
             Case{"Alt+SS", A, XK_ssharp},
             Case{"Ctrl+ContextMenu", C, XK_Menu},
             Case{"Ctrl+PrintScreen", C, XK_Print},
             Case{"Ctrl+Insert", C, XK_Insert},
             Case{"Ctrl+PageDown", C, XK_Next},
             Case{"Ctrl+CapsLock", C, XK_Caps_Lock},
             Case{"Ctrl+AltGraph", C, XK_ISO_Level3_Shift},
             Case{"MediaPlayPause", 0, 0x1008ff14},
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
          "F01", "Hyper+A", "Ctrl+Space+F8", "Ctrl+äb", "Ctrl+\x80", "Ctrl+\x7f", "Ctrl+Dead",
          "Ctrl+Unidentified", "Ctrl+\xc2\x85"}) {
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
        return [this](const std::string& text, ShortcutState state, std::uint32_t) {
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

    // Runs xdotool to its end without turning the main loop, so that all of its events are
    // queued before the facility reads the first.
    void xdotool_queued(const std::string& args) {
        ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
    }

    // setxkbmap has returned once the server sent every client its notice of the new map, so
    // one pass over the ready sources lets the facility see it.
    void set_layout(const std::string& layout) {
        ASSERT_EQ(std::system(("setxkbmap " + layout).c_str()), 0) << layout;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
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
        shortcuts_->register_shortcut("Ctrl+Shift+U", [&](const std::string& s, ShortcutState st,
                                                          std::uint32_t) {
            reports_.push_back(s + " " + std::string(murvik::shortcut_state_text(st)));
            ASSERT_TRUE(shortcuts_->unregister(s));
        }));
    // Both strokes are queued when the first press is handled: the release and the second
    // stroke were read already, and still must not be reported.
    xdotool_queued("key ctrl+shift+u key ctrl+shift+u");
    murvik::test::turn_main_loop_until([] { return false; }, 300ms);
    EXPECT_EQ(reports_, (std::vector<std::string>{"Ctrl+Shift+U Pressed"}));
}

TEST_F(X11ShortcutTest, QueuedEventsOfAnEarlierRegistrationDoNotReachTheNewOne) {
    std::vector<std::string> second;
    ASSERT_TRUE(
        shortcuts_->register_shortcut("Ctrl+Shift+U", [&](const std::string& s, ShortcutState st,
                                                          std::uint32_t) {
            reports_.push_back(s + " " + std::string(murvik::shortcut_state_text(st)));
            ASSERT_TRUE(shortcuts_->unregister(s));
            ASSERT_TRUE(shortcuts_->register_shortcut(
                "Ctrl+Shift+U", [&](const std::string& text, ShortcutState state, std::uint32_t) {
                    second.push_back(text + " " + std::string(murvik::shortcut_state_text(state)));
                }));
        }));
    xdotool_queued("key ctrl+shift+u key ctrl+shift+u");
    murvik::test::turn_main_loop_until([] { return false; }, 300ms);
    EXPECT_EQ(reports_, (std::vector<std::string>{"Ctrl+Shift+U Pressed"}));
    // The second stroke happened before the new registration existed.
    EXPECT_TRUE(second.empty()) << second.front();
    // A stroke after it is the new registration's.
    xdotool({"key", "ctrl+shift+u"});
    EXPECT_EQ(second, (std::vector<std::string>{"Ctrl+Shift+U Pressed", "Ctrl+Shift+U Released"}));
}

// True when another client's grab of Ctrl+Shift+Space is refused: someone holds the keys.
bool taken_from(Display* other) {
    static int refused = 0;
    refused = 0;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        refused = e->error_code;
        return 0;
    });
    const Window root = DefaultRootWindow(other);
    const KeyCode space = XKeysymToKeycode(other, XK_space);
    XGrabKey(other, space, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    if (refused == 0) XUngrabKey(other, space, ControlMask | ShiftMask, root);
    XSync(other, False);
    XSetErrorHandler(previous);
    return refused == BadAccess;
}

TEST_F(X11ShortcutTest, AHoldTakesTheKeysAndHandsThemAndItsStrokesToTheRegistration) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(shortcuts_->hold("Ctrl+Shift+Space"));
    EXPECT_TRUE(taken_from(other));
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+Shift+Space").value(), false);
    EXPECT_FALSE(shortcuts_->hold("ctrl+shift+space"));
    // Struck before anyone registered: kept, not lost.
    xdotool({"key", "ctrl+shift+space"});
    EXPECT_TRUE(reports_.empty());

    // The registration (in any spelling) takes the grab over without letting go of it.
    ASSERT_TRUE(shortcuts_->register_shortcut("ctrl+shift+space", record()));
    EXPECT_EQ(reports_,
              (std::vector<std::string>{"ctrl+shift+space Pressed", "ctrl+shift+space Released"}));
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+Shift+Space").value(), true);
    shortcuts_->release_hold("Ctrl+Shift+Space"); // taken over: no hold left to let go
    EXPECT_TRUE(taken_from(other));
    xdotool({"key", "ctrl+shift+space"});
    EXPECT_EQ(reports_.size(), 4u);

    // A hold nobody takes over is let go, and so are all holds with the registrations.
    ASSERT_TRUE(shortcuts_->unregister_all());
    ASSERT_TRUE(shortcuts_->hold("Ctrl+Shift+Space"));
    shortcuts_->release_hold("Ctrl+Shift+Space");
    EXPECT_FALSE(taken_from(other));
    ASSERT_TRUE(shortcuts_->hold("Ctrl+Shift+Space"));
    ASSERT_TRUE(shortcuts_->unregister_all());
    EXPECT_FALSE(taken_from(other));
    XCloseDisplay(other);
}

TEST_F(X11ShortcutTest, AHoldIsTakenOnlyWhereARegistrationWouldFollow) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+J", record()));
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode k = XKeysymToKeycode(other, XK_k);
    XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    for (const char* text : {"Space", "A", "MediaPlayPause", "Ctrl+Nope", "", "Ctrl+Alt+J",
                             "Ctrl+Alt+K", "Ctrl+ğ"}) {
        EXPECT_FALSE(shortcuts_->hold(text)) << text;
    }
    XCloseDisplay(other);
    // Function keys count as shortcuts on their own.
    EXPECT_TRUE(shortcuts_->hold("F8"));
    // A registration of other text on the held keys gets them.
    ASSERT_TRUE(shortcuts_->hold("Ctrl+Shift+1"));
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+!", record()));
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+Shift+1").value(), false);
    xdotool({"key", "ctrl+shift+1"});
    EXPECT_EQ(reports_, (std::vector<std::string>{"Ctrl+! Pressed", "Ctrl+! Released"}));
}

// The XKB name of a key ("AE01"), as the layout files name them.
std::string key_name(Display* display, unsigned keycode) {
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!xkb) return "?";
    std::string name = "?";
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        const char* raw = xkb->names->keys[keycode].name;
        name.assign(raw, strnlen(raw, XkbKeyNameLength));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return name;
}

TEST_F(X11ShortcutTest, EachShortcutFindsItsKeyAndLevelOnTheLayout) {
    // AltGr is the third level's modifier (Mod5) in the layouts' standard key types.
    constexpr unsigned C = ControlMask, S = ShiftMask, A = Mod1Mask, W = Mod4Mask, AltGr = Mod5Mask;
    struct Case {
        const char* shortcut;
        const char* key; // nullptr: not on this layout
        unsigned modifiers;
    };
    struct Layout {
        const char* name;
        std::vector<Case> cases;
    };
    const std::vector<Layout> layouts = {
        {"us",
         {
             {"Ctrl+Shift+Space", "SPCE", C | S},
             {"F8", "FK08", 0},
             {"F12", "FK12", 0},
             // A name the facility knows, but PC layouts give that key other symbols.
             {"F24", nullptr, 0},
             {"Ctrl+A", "AC01", C},
             {"Ctrl+Shift+A", "AC01", C | S},
             {"Ctrl+1", "AE01", C},
             // Shifted characters need Shift whether or not the text names it.
             {"Ctrl+!", "AE01", C | S},
             {"Ctrl+Shift+!", "AE01", C | S},
             {"Alt+/", "AB10", A},
             {"Ctrl+?", "AB10", C | S},
             {"Super+Tab", "TAB", W},
             {"Ctrl+Enter", "RTRN", C},
             {"Ctrl+Backspace", "BKSP", C},
             {"Alt+ArrowUp", "UP", A},
             {"Ctrl+Numpad1", "KP1", C},
             {"Ctrl+ğ", nullptr, 0},
             {"Ctrl+€", nullptr, 0},
         }},
        {"tr",
         {
             {"Ctrl+ğ", "AD11", C},
             {"Ctrl+Ğ", "AD11", C},
             {"Ctrl+Shift+Ğ", "AD11", C | S},
             // "I" is what the page makes of both i and ı; the dotted i is the plain letter.
             {"Ctrl+I", "AC11", C},
             {"Ctrl+ı", "AD08", C},
             // With Shift, the capital as written picks the key: I is Shift and ı, İ Shift and i.
             {"Ctrl+Shift+I", "AD08", C | S},
             {"Ctrl+Shift+İ", "AC11", C | S},
             {"Command+F9", "FK09", W},
             {"Ctrl+!", "AE01", C | S},
             {"Ctrl+/", "AE07", C | S},
             {"Ctrl+<", "LSGT", C},
             {"Ctrl+€", "AD03", C | AltGr},
             {"Ctrl+{", "AE07", C | AltGr},
             {"Ctrl+Alt+\\", "AE11", C | A | AltGr},
         }},
        {"de",
         {
             {"Ctrl+Z", "AD06", C},
             {"Ctrl+/", "AE07", C | S},
             {"Alt+SS", "AE11", A},
             {"Ctrl+@", "AD01", C | AltGr},
             {"Ctrl+ä", "AC11", C},
             {"Ctrl+Ä", "AC11", C},
             {"Ctrl+ß", "AE11", C},
         }},
    };
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    for (const Layout& layout : layouts) {
        set_layout(layout.name);
        murvik::X11Keymap keymap(display);
        for (const Case& c : layout.cases) {
            SCOPED_TRACE(std::string(layout.name) + " " + c.shortcut);
            auto acc = parse_shortcut(c.shortcut);
            ASSERT_TRUE(acc) << acc.error();
            auto chord = keymap.chord_for(*acc);
            if (!c.key) {
                ASSERT_FALSE(chord) << key_name(display, chord->keycode);
                EXPECT_NE(chord.error().find("no key"), std::string::npos) << chord.error();
                continue;
            }
            ASSERT_TRUE(chord) << chord.error();
            EXPECT_EQ(key_name(display, chord->keycode), c.key);
            EXPECT_EQ(chord->modifiers, c.modifiers);
        }
    }
    XCloseDisplay(display);
}

TEST_F(X11ShortcutTest, ShortcutsBeyondAsciiAndLevelsAreStruckForReal) {
    set_layout("tr");
    for (const char* text : {"Ctrl+ğ", "Ctrl+!", "Ctrl+€"}) {
        ASSERT_TRUE(shortcuts_->register_shortcut(text, record())) << text;
    }
    // The keys as a user on a Turkish keyboard strikes them: ğ has a key of its own, ! is
    // Shift+1, € is AltGr+E.
    xdotool({"key", "ctrl+gbreve"});
    xdotool({"key", "ctrl+shift+1"});
    xdotool({"keydown", "ctrl", "keydown", "ISO_Level3_Shift", "key", "e", "keyup",
             "ISO_Level3_Shift", "keyup", "ctrl"});
    // The same keys without the level's modifier are other shortcuts.
    xdotool({"key", "ctrl+1", "key", "ctrl+e"});
    EXPECT_EQ(reports_,
              (std::vector<std::string>{"Ctrl+ğ Pressed", "Ctrl+ğ Released", "Ctrl+! Pressed",
                                        "Ctrl+! Released", "Ctrl+€ Pressed", "Ctrl+€ Released"}));
}

TEST_F(X11ShortcutTest, TheTurkishCapitalsAndSuperAreStruckOnTheirOwnKeys) {
    set_layout("tr");
    for (const char* text : {"Ctrl+Shift+I", "Ctrl+Shift+İ", "Command+F9"}) {
        ASSERT_TRUE(shortcuts_->register_shortcut(text, record())) << text;
    }
    // Shift and the ı key type I, Shift and the i key İ; Super is the Command modifier.
    xdotool({"key", "ctrl+shift+idotless"});
    xdotool({"key", "ctrl+shift+i"});
    xdotool({"key", "super+F9"});
    // F9 without Super is not the shortcut.
    xdotool({"key", "F9"});
    EXPECT_EQ(reports_, (std::vector<std::string>{
                            "Ctrl+Shift+I Pressed", "Ctrl+Shift+I Released", "Ctrl+Shift+İ Pressed",
                            "Ctrl+Shift+İ Released", "Command+F9 Pressed", "Command+F9 Released"}));
}

TEST_F(X11ShortcutTest, AShortcutWithoutAKeyOnTheLayoutIsRefused) {
    set_layout("us");
    auto refused = shortcuts_->register_shortcut("Ctrl+ğ", record());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("\"Ctrl+ğ\" cannot be grabbed"), std::string::npos)
        << refused.error();
    EXPECT_NE(refused.error().find("types \"ğ\""), std::string::npos) << refused.error();
    EXPECT_EQ(shortcuts_->is_registered("Ctrl+ğ").value(), false);
    // Two texts for one chord: the second would take over the first one's grab.
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Shift+1", record()));
    auto same = shortcuts_->register_shortcut("Ctrl+!", record());
    ASSERT_FALSE(same);
    EXPECT_NE(same.error().find("Ctrl+Shift+1"), std::string::npos) << same.error();
}

TEST_F(X11ShortcutTest, ANewLayoutMovesTheGrabToTheKeyThatTypesTheShortcut) {
    set_layout("us");
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+/", record()));
    set_layout("de");
    // On a German keyboard "/" is Shift+7; the US key of "/" now types "-".
    xdotool({"key", "ctrl+minus"});
    xdotool({"key", "ctrl+shift+7"});
    set_layout("us");
    xdotool({"key", "ctrl+shift+7", "key", "ctrl+slash"});
    EXPECT_EQ(reports_, (std::vector<std::string>{"Ctrl+/ Pressed", "Ctrl+/ Released",
                                                  "Ctrl+/ Pressed", "Ctrl+/ Released"}));
}

} // namespace
