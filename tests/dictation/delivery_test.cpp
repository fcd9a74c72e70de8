// The order, waits, queueing and failure handling of clipboard and paste, against a scripted
// clipboard, key simulator and main-loop timer that log what they are asked; time is the
// timer's own, so nothing sleeps.
#include "dictation/delivery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace murvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ElementsAre;
using Result = std::expected<void, std::string>;

// Shared record of everything the fakes are asked. `now` is fake time and is only advanced by
// FakeLoop::step.
struct Log {
    std::vector<std::string> lines;
    Clock::time_point now{};
    // `clipboard_set` is the time of the latest successful set. `first_key` holds the zero time
    // point until the first key event of any kind. Their difference is the wait the tests measure.
    Clock::time_point clipboard_set{}, first_key{};
};

class FakeClipboard final : public Clipboard {
  public:
    explicit FakeClipboard(Log& log) : log_(log) {}
    std::optional<std::string> error;
    std::optional<std::string> content;
    Result set_text(std::string_view text) override {
        // While `error` is set, no set succeeds and nothing is logged.
        if (error) return std::unexpected(*error);
        content = std::string(text);
        log_.clipboard_set = log_.now;
        log_.lines.push_back("clipboard " + *content);
        // A successful set arms the queued error. In the "taken, and setting it again fails" case,
        // the first set succeeds and the re-set after the takeover returns that error.
        if (fail_after_set) error = std::exchange(fail_after_set, std::nullopt);
        return {};
    }
    // Another program puts its text there just before each of the first `taken` checks.
    bool holds_text(std::string_view text) override {
        if (taken > 0) {
            --taken;
            content = "another program's text";
            log_.lines.push_back("clipboard taken");
        }
        // A clipboard that was never set (nullopt) never holds any text.
        return content == text;
    }
    int taken = 0;
    std::optional<std::string> fail_after_set; // the error of every set after the next one

  private:
    Log& log_;
};

// Logs each key as "<key> <direction>" and fails the one whose line equals `fail_on`. `held_`
// tracks keys pressed but not yet released. The destructor logs those as "drop releases" and then
// "discarded", so the log shows when the delivery drops the simulator and what was still down.
class FakeKeys final : public KeyboardSimulator {
  public:
    FakeKeys(Log& log, std::optional<std::string> fail_on, int held_polls)
        : log_(log), fail_on_(std::move(fail_on)), held_polls_(held_polls) {}
    ~FakeKeys() override {
        for (const auto& k : held_)
            log_.lines.push_back("drop releases " + k);
        log_.lines.push_back("discarded");
    }
    Result key(Key key, KeyDirection direction) override {
        // Any key event sets `first_key`, a failing one included.
        if (log_.first_key == Clock::time_point{}) log_.first_key = log_.now;
        // Any key other than Control is printed as "v".
        const std::string k = key == Key::Control ? "Control" : "v";
        const std::string d = direction == KeyDirection::Press     ? "press"
                              : direction == KeyDirection::Release ? "release"
                                                                   : "click";
        const std::string line = k + " " + d;
        if (fail_on_ == line) {
            log_.lines.push_back(line + " failed");
            // A failed key is not added to `held_`. So a failed Control press leaves nothing down,
            // while a failed v click leaves Control down.
            return std::unexpected(std::string("the window refused synthesised input"));
        }
        log_.lines.push_back(line);
        if (direction == KeyDirection::Press) held_.push_back(k);
        // A click neither adds nor removes a held key.
        if (direction == KeyDirection::Release) std::erase(held_, k);
        return {};
    }
    // Held for the first `held_polls` questions (negative: for ever).
    bool modifier_held() override {
        // Only positive counts are decremented, so -1 stays nonzero and the modifier is held on
        // every poll.
        const bool held = held_polls_ != 0;
        if (held_polls_ > 0) --held_polls_;
        log_.lines.push_back(held ? "modifier held" : "modifiers free");
        return held;
    }

  private:
    Log& log_;
    std::optional<std::string> fail_on_;
    int held_polls_;
    std::vector<std::string> held_;
};

// Each call logs "simulator" and builds a fresh FakeKeys. `log` is captured by reference and must
// outlive the factory.
KeyboardFactory keys_for(Log& log, std::optional<std::string> fail_on = std::nullopt,
                         int held_polls = 0) {
    return [&log, fail_on, held_polls]() -> std::expected<KeyboardPtr, std::string> {
        log.lines.push_back("simulator");
        return std::make_unique<FakeKeys>(log, fail_on, held_polls);
    };
}

// The main loop's timers, fired by the test in the order they fall due.
struct FakeLoop {
    explicit FakeLoop(Log& log) : log(log) {}
    Log& log;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> pending;
    MainLoopTimer timer() {
        // Each timer is logged with its delay and falls due at fake `now` plus that delay.
        return [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            log.lines.push_back("timer " + std::to_string(delay.count()) + "ms");
            pending.emplace_back(log.now + delay, std::move(fn));
        };
    }
    DeliveryClock clock() {
        return [this] { return log.now; };
    }
    // Fires the next timer; false when none is pending.
    bool step() {
        if (pending.empty()) return false;
        // min_element returns the first of equal minima, so timers due at the same time fire in
        // the order they were scheduled.
        auto next = std::min_element(pending.begin(), pending.end(),
                                     [](auto& a, auto& b) { return a.first < b.first; });
        auto [due, fn] = std::move(*next);
        // The timer is taken out before it runs, so the callback can schedule more timers without
        // invalidating `next`.
        pending.erase(next);
        // Fake time jumps straight to the due time and never moves backward; this is how waits
        // pass without sleeping.
        log.now = std::max(log.now, due);
        fn();
        return true;
    }
    void run() {
        // This ends only once a fired timer leaves nothing pending.
        while (step()) {
        }
    }
};

struct Answers {
    std::vector<std::pair<std::string, Result>> got;
    // Records each answer under `name`, in the order answers arrive.
    DeliveryDone as(std::string name) {
        return [this, name](Result r) { got.emplace_back(name, std::move(r)); };
    }
};

// A delivery on the fakes, with keys that fail on `fail_on` and a modifier held for the first
// `held_polls` questions.
struct Rig {
    explicit Rig(std::optional<std::string> fail_on = std::nullopt, int held_polls = 0)
        : Rig(nullptr, std::move(fail_on), held_polls) {}
    explicit Rig(KeyboardFactory keys, std::optional<std::string> fail_on = std::nullopt,
                 int held_polls = 0)
        : delivery(clipboard, keys ? std::move(keys) : keys_for(log, std::move(fail_on), held_polls),
                   loop.timer(), loop.clock()) {}
    Log log;
    FakeLoop loop{log};
    FakeClipboard clipboard{log};
    Answers answers;
    Delivery delivery;
};

TEST(CopyToClipboard, TextUnchangedAndFailureWrapped) {
    Log log;
    FakeClipboard clipboard(log);
    // Empty, whitespace with CRLF, and non-ASCII text are all stored exactly as given.
    for (const std::string text : {"", "  two\r\nlines\t ", "ünïcödé ✓"}) {
        ASSERT_TRUE(copy_to_clipboard(clipboard, text));
        EXPECT_EQ(clipboard.content, text);
    }
    clipboard.error = "no display is open for the clipboard";
    auto got = copy_to_clipboard(clipboard, "x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Clipboard write error: no display is open for the clipboard");
}

TEST(Delivery, CopyAnswersAtOnceWithTheTextOrTheWrappedError) {
    Rig rig;
    // Binds Rig's five members in declaration order.
    auto& [log, loop, clipboard, answers, delivery] = rig;
    // A copy uses no timer and no simulator; both answers arrive before this test steps the loop.
    delivery.copy("  spaced ✓ ", answers.as("copy"));
    clipboard.error = "the clipboard is not available";
    delivery.copy("lost", answers.as("failed copy"));
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_TRUE(answers.got[0].second);
    EXPECT_EQ(answers.got[1].second, Result(std::unexpected(std::string(
                                         "Clipboard write error: the clipboard is not available"))));
    EXPECT_EQ(clipboard.content, "  spaced ✓ ");
    EXPECT_THAT(log.lines, ElementsAre("clipboard   spaced ✓ "));
    EXPECT_TRUE(loop.pending.empty());
}

TEST(Delivery, PasteReturnsToTheLoopAndSendsControlVAfterTheDelay) {
    Rig rig;
    auto& [log, loop, clipboard, answers, delivery] = rig;
    delivery.paste("hello", answers.as("paste"));
    // Back on the loop with nothing sent and nothing answered yet.
    EXPECT_THAT(log.lines, ElementsAre("clipboard hello", "timer 50ms"));
    EXPECT_TRUE(answers.got.empty());
    loop.run();
    EXPECT_THAT(log.lines, ElementsAre("clipboard hello", "timer 50ms", "simulator",
                                       "modifiers free", "Control press", "v click",
                                       "Control release", "discarded"));
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_TRUE(answers.got[0].second);
    // Measured in fake time, so this is the scheduled 50 ms delay, not wall time.
    EXPECT_GE(log.first_key - log.clipboard_set, 50ms);
}

TEST(Delivery, AHeldModifierIsPolledUntilReleasedOrTheLimit) {
    struct Case {
        const char* name;
        int held_polls;
        int expected_polls; // timers of 5 ms before the keys
        Clock::duration first_key_after_clipboard;
    };
    // Each poll of a held modifier adds a 5 ms timer. Three polls give 50 + 3×5 = 65 ms. A
    // modifier never released is polled 100 times, giving 50 + 500 = 550 ms, and the keys are sent
    // anyway.
    const Case cases[] = {
        {"released at once", 0, 0, 50ms},
        {"released after three polls", 3, 3, 65ms},
        {"never released: keys at the limit", -1, 100, 550ms},
    };
    for (const auto& c : cases) {
        Rig rig(std::nullopt, c.held_polls);
        auto& [log, loop, clipboard, answers, delivery] = rig;
        delivery.paste("hello", answers.as("paste"));
        loop.run();
        ASSERT_EQ(answers.got.size(), 1u) << c.name;
        EXPECT_TRUE(answers.got[0].second) << c.name;
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "timer 5ms"), c.expected_polls)
            << c.name;
        // Exact equality holds because no real time passes.
        EXPECT_EQ(log.first_key - log.clipboard_set, c.first_key_after_clipboard) << c.name;
        // Every poll of a held modifier is followed by its timer, and the keys come last.
        const auto keys = std::find(log.lines.begin(), log.lines.end(), "Control press");
        ASSERT_NE(keys, log.lines.end()) << c.name;
        EXPECT_EQ(std::count(log.lines.begin(), keys, "modifier held"), c.expected_polls)
            << c.name;
    }
}

TEST(Delivery, RequestsDuringAPasteWaitTheirTurnAndAnswerInOrder) {
    // Every simulator made here reports the modifier held once, so each paste polls once.
    Rig rig(std::nullopt, 1);
    auto& [log, loop, clipboard, answers, delivery] = rig;
    delivery.paste("first", answers.as("paste first"));
    // Queued behind the paste. Its set waits, so the paste's text stays in place until the keys
    // are sent.
    delivery.copy("second", answers.as("copy second"));
    delivery.paste("third", answers.as("paste third"));
    // The paste's clipboard is not replaced under the receiving application.
    EXPECT_EQ(clipboard.content, "first");
    // Only the 50 ms delay fires. The 5 ms poll is still pending, so nothing has been answered
    // yet.
    ASSERT_TRUE(loop.step()); // the delay
    EXPECT_EQ(clipboard.content, "first");
    EXPECT_TRUE(answers.got.empty());
    loop.run();
    EXPECT_THAT(log.lines,
                ElementsAre("clipboard first", "timer 50ms", "simulator", "modifier held",
                            "timer 5ms", "modifiers free", "Control press", "v click",
                            "Control release", "discarded", "clipboard second", "clipboard third",
                            "timer 50ms", "simulator", "modifier held", "timer 5ms",
                            "modifiers free", "Control press", "v click", "Control release",
                            "discarded"));
    ASSERT_EQ(answers.got.size(), 3u);
    EXPECT_EQ(answers.got[0].first, "paste first");
    EXPECT_EQ(answers.got[1].first, "copy second");
    EXPECT_EQ(answers.got[2].first, "paste third");
    for (const auto& [name, r] : answers.got)
        EXPECT_TRUE(r) << name;
    EXPECT_EQ(clipboard.content, "third");
}

TEST(Delivery, AFailedPasteFreesTheQueue) {
    int simulators = 0;
    Log* log = nullptr;
    Rig rig([&]() -> std::expected<KeyboardPtr, std::string> {
        // The first simulator fails and later ones work, to show that the failed paste hands the
        // queue to the next request.
        if (simulators++ == 0) return std::unexpected(std::string("cannot open the X display"));
        return std::make_unique<FakeKeys>(*log, std::nullopt, 0);
    });
    // The factory only dereferences `log` when called during loop.run(), after this line fills it
    // in.
    log = &rig.log;
    // `_` takes the log, because the name `log` is already the pointer.
    auto& [_, loop, clipboard, answers, delivery] = rig;
    delivery.paste("first", answers.as("paste first"));
    delivery.paste("second", answers.as("paste second"));
    loop.run();
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_EQ(answers.got[0].second, Result(std::unexpected(std::string(
                                         "Failed to start input simulator: cannot open the X display"))));
    EXPECT_TRUE(answers.got[1].second);
    EXPECT_EQ(clipboard.content, "second");
}

TEST(Delivery, ARequestMadeFromAnAnswerRunsAfterIt) {
    Rig rig;
    auto& [log, loop, clipboard, answers, delivery] = rig;
    delivery.paste("first", [&](Result r) {
        answers.got.emplace_back("paste first", r);
        // A request made inside an answer is queued and runs after the current paste, giving two v
        // clicks in total.
        delivery.paste("again", answers.as("paste again"));
    });
    loop.run();
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "v click"), 2);
    EXPECT_EQ(clipboard.content, "again");
}

TEST(Delivery, KeyFailuresStopTheSequenceAndLeaveNoKeyHeld) {
    struct Case {
        const char* fail_on;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> before = {"clipboard hello", "timer 50ms", "simulator",
                                             "modifiers free"};
    auto with = [&](std::vector<std::string> tail) {
        auto all = before;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // A key failure stops the sequence. Control is released only by dropping the simulator, which
    // shows as "drop releases Control". A failed Control press leaves nothing to release.
    const Case cases[] = {
        {"Control press", with({"Control press failed", "discarded"})},
        {"v click", with({"Control press", "v click failed", "drop releases Control", "discarded"})},
        {"Control release", with({"Control press", "v click", "Control release failed",
                                  "drop releases Control", "discarded"})},
    };
    for (const auto& c : cases) {
        Rig rig(c.fail_on);
        auto& [log, loop, clipboard, answers, delivery] = rig;
        delivery.paste("hello", answers.as("paste"));
        loop.run();
        ASSERT_EQ(answers.got.size(), 1u) << c.fail_on;
        ASSERT_FALSE(answers.got[0].second) << c.fail_on;
        EXPECT_EQ(answers.got[0].second.error(), "Paste: the window refused synthesised input")
            << c.fail_on;
        EXPECT_EQ(log.lines, c.lines) << c.fail_on;
        // The text stays on the clipboard after a failed paste.
        EXPECT_EQ(clipboard.content, "hello") << c.fail_on;
    }
}

TEST(Delivery, ClipboardOrSimulatorFailureSendsNoKey) {
    {
        Rig rig;
        auto& [log, loop, clipboard, answers, delivery] = rig;
        clipboard.error = "the clipboard is not available";
        delivery.paste("hello", answers.as("paste"));
        ASSERT_EQ(answers.got.size(), 1u) << "a failed clipboard answers at once";
        EXPECT_EQ(answers.got[0].second.error(),
                  "Clipboard write error: the clipboard is not available");
        // The fake logs only successful sets, so the empty log shows that nothing, not even the
        // timer, was started.
        EXPECT_TRUE(log.lines.empty());
        EXPECT_TRUE(loop.pending.empty());
    }
    Rig rig([]() -> std::expected<KeyboardPtr, std::string> {
        return std::unexpected(std::string("cannot open the X display"));
    });
    auto& [log, loop, clipboard, answers, delivery] = rig;
    delivery.paste("hello", answers.as("paste"));
    loop.run();
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].second.error(),
              "Failed to start input simulator: cannot open the X display");
    EXPECT_EQ(clipboard.content, "hello");
    // A failed simulator after the delay leaves the clipboard set, with no modifier check or key.
    EXPECT_THAT(log.lines, ElementsAre("clipboard hello", "timer 50ms"));
}

// Whatever another program does to the clipboard during the wait, its text never meets
// our Control+V: the text is set again once, and a second loss sends no key.
TEST(Delivery, AClipboardTakenDuringTheWaitIsSetOnceMoreOrTheKeysAreNotSent) {
    // Common start: after the delay and the modifier check, the check of the clipboard finds
    // another program's text.
    const std::vector<std::string> waited = {"clipboard hello", "timer 50ms", "simulator",
                                             "modifiers free", "clipboard taken"};
    auto with = [&](std::vector<std::string> tail) {
        auto all = waited;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::vector<std::string> keys = {"Control press", "v click", "Control release",
                                           "discarded"};
    struct Case {
        const char* name;
        int taken;
        std::optional<std::string> set_again_fails;
        std::optional<std::string> error;
        std::vector<std::string> lines;
    };
    // Taken once: the text is set again, a fresh 50 ms wait and modifier check follow, and the
    // next check passes silently because `taken` is now 0.
    std::vector<std::string> once = with({"clipboard hello", "timer 50ms", "modifiers free"});
    once.insert(once.end(), keys.begin(), keys.end());
    const Case cases[] = {
        {"taken once: set again, waited for, pasted", 1, std::nullopt, std::nullopt, once},
        {"taken twice: no key", 2, std::nullopt,
         "Clipboard write error: another program replaced the text before it was pasted",
         with({"clipboard hello", "timer 50ms", "modifiers free", "clipboard taken",
               "discarded"})},
        {"taken, and setting it again fails: no key", 1, "the clipboard is not available",
         "Clipboard write error: the clipboard is not available", with({"discarded"})},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto& [log, loop, clipboard, answers, delivery] = rig;
        clipboard.taken = c.taken;
        clipboard.fail_after_set = c.set_again_fails;
        delivery.paste("hello", answers.as("paste"));
        loop.run();
        ASSERT_EQ(answers.got.size(), 1u) << c.name;
        if (c.error) {
            ASSERT_FALSE(answers.got[0].second) << c.name;
            EXPECT_EQ(answers.got[0].second.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(answers.got[0].second) << c.name;
            // `clipboard_set` is updated by the re-set, so the 50 ms is counted from the second
            // set.
            EXPECT_GE(log.first_key - log.clipboard_set, 50ms) << c.name;
        }
        EXPECT_EQ(log.lines, c.lines) << c.name;
    }
}

TEST(Delivery, ATimerThatFiresAfterTheDeliveryIsGoneDoesNothing) {
    Log log;
    FakeLoop loop(log);
    FakeClipboard clipboard(log);
    Answers answers;
    {
        // The loop outlives `delivery`, so the pending timer still fires after the delivery is
        // destroyed.
        Delivery delivery(clipboard, keys_for(log), loop.timer(), loop.clock());
        delivery.paste("hello", answers.as("paste"));
    }
    loop.run();
    // No "simulator" line and no answer: the late timer made no keyboard and did not call the
    // answer.
    EXPECT_THAT(log.lines, ElementsAre("clipboard hello", "timer 50ms"));
    EXPECT_TRUE(answers.got.empty());
}

} // namespace
} // namespace murvik
