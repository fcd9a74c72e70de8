// The real clipboard and key synthesis on a private X server: text read back by xclip,
// and a paste that lands in a second X client, on a QWERTY, a Dvorak and a Russian layout
// (no key for "v"), while the user still holds Shift or Control from the shortcut, when
// the server refuses a key release, and while another program takes the clipboard.
#include "dictation/delivery.hpp"

// gtest before Xlib, whose macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>

#include "platform/linux/xtest_keyboard.hpp"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace murvik {
namespace {

using namespace std::chrono_literals;

// A child process whose stdout lines are collected by a reader thread.
class Child {
  public:
    explicit Child(std::vector<std::string> argv, int extra_fd_target = -1,
                   int* extra_read = nullptr) {
        int out[2];
        if (::pipe(out) != 0) return;
        int extra[2] = {-1, -1};
        if (extra_read && ::pipe(extra) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            if (extra_read) ::dup2(extra[1], extra_fd_target);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (extra_read) {
            ::close(extra[1]);
            *extra_read = extra[0];
        }
        reader_ = std::thread([this, fd = out[0]] {
            FILE* in = ::fdopen(fd, "r");
            char line[4096];
            while (std::fgets(line, sizeof line, in)) {
                std::string s(line);
                if (!s.empty() && s.back() == '\n') s.pop_back();
                std::lock_guard lock(mutex_);
                lines_.push_back(s);
            }
            std::fclose(in);
        });
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& line) {
        auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }

  private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Runs our main loop (the clipboard owner answers requests from it) until pred or timeout.
template <typename Pred> bool pump_until(Pred pred, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One private X server for this process, so layout changes touch no other test.
class PrivateDisplay : public ::testing::Environment {
  public:
    void SetUp() override {
        int fd = -1;
        server_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3",
                                                                   "-screen", "0", "1280x1024x24",
                                                                   "-nolisten", "tcp"},
                                          3, &fd);
        ASSERT_GE(fd, 0);
        std::string number;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fd);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    void TearDown() override { server_.reset(); }

  private:
    std::unique_ptr<Child> server_;
};

const auto* const kDisplayEnv = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

// Reads the CLIPBOARD selection with xclip while our loop serves it.
std::pair<int, std::string> read_clipboard() {
    std::atomic<bool> done = false;
    std::string text;
    int status = -1;
    std::thread reader([&] {
        FILE* p = ::popen("xclip -o -selection clipboard 2>/dev/null", "r");
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        status = ::pclose(p);
        done = true;
    });
    pump_until([&] { return done.load(); });
    reader.join();
    return {status, text};
}

bool any_key_down() {
    Display* d = XOpenDisplay(nullptr);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    XCloseDisplay(d);
    for (char k : keys)
        if (k) return true;
    return false;
}

void set_layout(const std::string& layout) {
    ASSERT_EQ(std::system(("setxkbmap " + layout).c_str()), 0) << layout;
}

// One-shot timers on the default main context, as the host's.
MainLoopTimer glib_timer() {
    return [](std::chrono::milliseconds delay, std::function<void()> fn) {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
}

// A paste through the program's delivery on our main loop, run until it answers.
std::expected<void, std::string> paste(const std::string& text,
                                       KeyboardFactory keyboard = create_keyboard_simulator,
                                       MainLoopTimer timer = glib_timer()) {
    Delivery delivery(system_clipboard(), std::move(keyboard), std::move(timer));
    std::optional<std::expected<void, std::string>> answer;
    delivery.paste(text, [&](std::expected<void, std::string> r) { answer = std::move(r); });
    if (!pump_until([&] { return answer.has_value(); }))
        return std::unexpected(std::string("the paste never answered"));
    return *answer;
}

struct PasteTarget {
    Child child{{MURVIK_PASTE_TARGET}};
    PasteTarget() {
        EXPECT_TRUE(pump_until([&] { return child.has("ready"); })) << "no focus";
    }
};

TEST(SystemClipboard, TextReadsBackUnchangedEmptyIncluded) {
    for (const std::string text : {"first line\nsecond  line\r\n\ttabbed ✓ ünïcödé", "", "x"}) {
        ASSERT_TRUE(copy_to_clipboard(system_clipboard(), text));
        const auto [status, got] = read_clipboard();
        EXPECT_EQ(status, 0) << "xclip could not read the clipboard";
        EXPECT_EQ(got, text);
    }
}

TEST(XTestPaste, LandsInTheFocusedClientAndReleasesEveryKey) {
    PasteTarget target;
    const std::string text = "Grüße aus Murvik, 42 ✓";
    ASSERT_TRUE(paste(text));
    EXPECT_TRUE(pump_until([&] { return target.child.has("text:" + text); }))
        << "the paste did not arrive";
    EXPECT_TRUE(target.child.has("key v ctrl=1 shift=0"));
    EXPECT_FALSE(any_key_down()) << "a key was left pressed";
}

TEST(XTestPaste, TheMainLoopRunsWhileAPasteWaits) {
    PasteTarget target;
    Delivery delivery(system_clipboard(), create_keyboard_simulator, glib_timer());
    std::optional<std::expected<void, std::string>> answer;
    const std::string text = "while the loop runs";
    delivery.paste(text, [&](std::expected<void, std::string> r) { answer = std::move(r); });
    EXPECT_FALSE(answer) << "answered before the keys could have been sent";
    // Other work of the loop, due well inside the paste's wait.
    struct Tick {
        std::optional<std::expected<void, std::string>>* answer;
        bool ran = false, answered_then = false;
    } tick{&answer};
    g_timeout_add(
        10,
        [](gpointer data) {
            auto* t = static_cast<Tick*>(data);
            t->ran = true;
            t->answered_then = t->answer->has_value();
            return G_SOURCE_REMOVE;
        },
        &tick);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer) << answer->error();
    EXPECT_TRUE(tick.ran);
    EXPECT_FALSE(tick.answered_then) << "the loop was held until the paste ended";
    EXPECT_TRUE(pump_until([&] { return target.child.has("text:" + text); }));
    EXPECT_FALSE(any_key_down());
}

TEST(XTestPaste, DvorakLayoutSendsTheKeyThatTypesV) {
    set_layout("us");
    Display* d = XOpenDisplay(nullptr);
    const KeyCode qwerty_v = XKeysymToKeycode(d, XK_v);
    XCloseDisplay(d);
    set_layout("dvorak");
    d = XOpenDisplay(nullptr);
    const KeyCode dvorak_v = XKeysymToKeycode(d, XK_v);
    XCloseDisplay(d);
    ASSERT_NE(qwerty_v, dvorak_v) << "the layout did not change";

    {
        PasteTarget target;
        const std::string text = "dvorak paste";
        ASSERT_TRUE(paste(text));
        EXPECT_TRUE(pump_until([&] { return target.child.has("text:" + text); }))
            << "Control and the QWERTY key of v do not paste on Dvorak";
        EXPECT_TRUE(target.child.has("key v ctrl=1 shift=0"));
        EXPECT_FALSE(any_key_down());
    }
    set_layout("us");
}

TEST(XTestPaste, WaitsForAHeldShiftToBeReleased) {
    PasteTarget target;
    Display* user = XOpenDisplay(nullptr);
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_Shift_L), True, CurrentTime);
    XSync(user, False);
    // The user lets go of the shortcut a moment after the paste was asked for.
    std::thread release([] {
        std::this_thread::sleep_for(150ms);
        Display* d = XOpenDisplay(nullptr);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, CurrentTime);
        XSync(d, False);
        XCloseDisplay(d);
    });
    const std::string text = "after shift";
    auto pasted = paste(text);
    release.join();
    XCloseDisplay(user);
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_TRUE(pump_until([&] { return target.child.has("text:" + text); }));
    EXPECT_TRUE(target.child.has("key v ctrl=1 shift=0"));
    EXPECT_FALSE(target.child.has("key V ctrl=1 shift=1"));
    EXPECT_FALSE(any_key_down());
}

bool key_down(KeySym sym) {
    Display* d = XOpenDisplay(nullptr);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    const KeyCode code = XKeysymToKeycode(d, sym);
    XCloseDisplay(d);
    return code != 0 && ((keys[code / 8] >> (code % 8)) & 1);
}

// The keycodes that type "v" right now, looked up on a fresh connection.
std::vector<unsigned> keys_typing_v() {
    Display* d = XOpenDisplay(nullptr);
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<unsigned> codes;
    for (int code = min; code <= max; ++code) {
        const KeySym* syms = map + (code - min) * per;
        if (std::find(syms, syms + per, XK_v) != syms + per)
            codes.push_back(static_cast<unsigned>(code));
    }
    XFree(map);
    XCloseDisplay(d);
    return codes;
}

TEST(XTestPaste, LayoutWithoutAVKeyBindsASpareKeyAndRestoresIt) {
    set_layout("ru");
    ASSERT_TRUE(keys_typing_v().empty()) << "the Russian layout has a key for v";
    {
        PasteTarget target;
        const std::string text = "без клавиши v";
        auto pasted = paste(text);
        ASSERT_TRUE(pasted) << pasted.error();
        EXPECT_TRUE(pump_until([&] { return target.child.has("text:" + text); }))
            << "no paste through the spare key";
        EXPECT_TRUE(target.child.has("key v ctrl=1 shift=0"));
        EXPECT_FALSE(any_key_down());
        // Bound for the paste, and given back once the receiver has had its moment.
        EXPECT_EQ(keys_typing_v().size(), 1u);
        EXPECT_TRUE(pump_until([] { return keys_typing_v().empty(); }))
            << "the spare key still types v";
    }
    set_layout("us");
}

TEST(XTestPaste, AControlTheUserStillHoldsIsNotReleasedUnderTheFinger) {
    PasteTarget target;
    // Hold mode with Ctrl+Shift+Space: Space and Shift are up, Control still down.
    Display* user = XOpenDisplay(nullptr);
    const KeyCode control = XKeysymToKeycode(user, XK_Control_L);
    XTestFakeKeyEvent(user, control, True, CurrentTime);
    XSync(user, False);
    const std::string text = "control still held";
    auto pasted = paste(text);
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_TRUE(pump_until([&] { return target.child.has("text:" + text); }));
    EXPECT_TRUE(target.child.has("key v ctrl=1 shift=0"));
    EXPECT_TRUE(key_down(XK_Control_L)) << "the user's Control was released by the paste";
    XTestFakeKeyEvent(user, control, False, CurrentTime);
    XSync(user, False);
    XCloseDisplay(user);
    EXPECT_FALSE(any_key_down());
}

TEST(XTestPaste, AFailedControlReleaseIsRetriedNotForgotten) {
    PasteTarget target;
    int refused = 0;
    Display* probe = XOpenDisplay(nullptr);
    const unsigned control = XKeysymToKeycode(probe, XK_Control_L);
    XCloseDisplay(probe);
    // The server refuses the first release of Control; everything else goes through.
    auto keyboard = [&]() {
        return create_xtest_keyboard(
            [&](Display* d, unsigned code, bool press) -> std::expected<void, std::string> {
                if (!press && code == control && refused++ == 0)
                    return std::unexpected(std::string("release refused"));
                return xtest_send_key(d, code, press);
            });
    };
    const std::string text = "release refused once";
    auto pasted = paste(text, keyboard);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), "Paste: release refused");
    EXPECT_EQ(refused, 2) << "the release was not tried again";
    EXPECT_TRUE(pump_until([&] { return target.child.has("text:" + text); }));
    EXPECT_FALSE(any_key_down()) << "Control stayed pressed";
}

// Another program that puts its own text on the clipboard (see the script).
Child clipboard_grabber(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", MURVIK_SOURCE_DIR "/tests/e2e/clipboard_grabber.py"});
    return Child(std::move(args));
}

// A program that takes the clipboard back each time we set it never has its text pasted: the
// paste sends no key and says why. Each of the paste's waits starts once the other program
// has taken the clipboard back, so the check at its end always sees it (a program that takes
// it at random moments can still slip in between the check and the field's request, which
// X11 leaves no way to close).
TEST(XTestPaste, AProgramTakingTheClipboardBackEachTimeNeverHasItsTextPasted) {
    PasteTarget target;
    Child grabber = clipboard_grabber({"each", "grabbed by another program"});
    ASSERT_TRUE(pump_until([&] { return grabber.has("ready"); }));
    int taken = 0;
    MainLoopTimer timer = [&, inner = glib_timer()](std::chrono::milliseconds delay,
                                                    std::function<void()> fn) {
        const std::string took = "took " + std::to_string(++taken);
        EXPECT_TRUE(pump_until([&] { return grabber.has(took); })) << took;
        inner(delay, std::move(fn));
    };
    // The real keyboard, with every key it is asked for counted.
    struct Counted final : KeyboardSimulator {
        KeyboardPtr real;
        int* sent;
        std::expected<void, std::string> key(Key k, KeyDirection d) override {
            ++*sent;
            return real->key(k, d);
        }
        bool modifier_held() override { return real->modifier_held(); }
    };
    int keys = 0;
    KeyboardFactory counted = [&]() -> std::expected<KeyboardPtr, std::string> {
        auto real = create_keyboard_simulator();
        if (!real) return std::unexpected(real.error());
        auto k = std::make_unique<Counted>();
        k->real = std::move(*real);
        k->sent = &keys;
        return k;
    };
    for (int i = 0; i < 4; ++i) {
        auto pasted = paste("dictated " + std::to_string(i), counted, timer);
        ASSERT_FALSE(pasted);
        EXPECT_EQ(pasted.error(), "Clipboard write error: another program replaced the text "
                                  "before it was pasted");
        EXPECT_FALSE(any_key_down());
    }
    // Both waits of each paste ran, and no key was sent.
    EXPECT_EQ(taken, 8);
    EXPECT_EQ(keys, 0);
    for (const auto& line : target.child.lines()) EXPECT_FALSE(line.starts_with("text:")) << line;
}

TEST(XTestPaste, AClipboardTakenOnceDuringTheWaitIsSetAgainAndPasted) {
    PasteTarget target;
    Child grabber = clipboard_grabber({"once", "taken by another program"});
    ASSERT_TRUE(pump_until([&] { return grabber.has("ready"); }));
    // The paste's wait starts once the other program has taken the clipboard from us.
    bool waited = false;
    MainLoopTimer timer = [&, inner = glib_timer()](std::chrono::milliseconds delay,
                                                    std::function<void()> fn) {
        if (!std::exchange(waited, true)) {
            EXPECT_TRUE(pump_until([&] { return grabber.has("took"); }));
        }
        inner(delay, std::move(fn));
    };
    const std::string text = "ours after all";
    auto pasted = paste(text, create_keyboard_simulator, timer);
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_TRUE(pump_until([&] { return target.child.has("text:" + text); }));
    for (const auto& line : target.child.lines())
        EXPECT_EQ(line.find("taken by"), std::string::npos) << line;
    EXPECT_EQ(read_clipboard().second, text);
}

} // namespace
} // namespace murvik
