// The order and failure handling of clipboard and paste, against a scripted clipboard and
// key simulator that log what they are asked.
#include "dictation/delivery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace murvik {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ElementsAre;

struct Log {
    std::vector<std::string> lines;
    Clock::time_point clipboard_set{}, first_key{};
};

class FakeClipboard final : public Clipboard {
  public:
    explicit FakeClipboard(Log& log) : log_(log) {}
    std::optional<std::string> error;
    std::optional<std::string> content;
    std::expected<void, std::string> set_text(std::string_view text) override {
        if (error) return std::unexpected(*error);
        content = std::string(text);
        log_.clipboard_set = Clock::now();
        log_.lines.push_back("clipboard");
        return {};
    }

  private:
    Log& log_;
};

class FakeKeys final : public KeyboardSimulator {
  public:
    FakeKeys(Log& log, std::optional<std::string> fail_on)
        : log_(log), fail_on_(std::move(fail_on)) {}
    ~FakeKeys() override {
        for (const auto& k : held_)
            log_.lines.push_back("drop releases " + k);
        log_.lines.push_back("discarded");
    }
    std::expected<void, std::string> key(Key key, KeyDirection direction) override {
        if (log_.first_key == Clock::time_point{}) log_.first_key = Clock::now();
        const std::string k = key == Key::Control ? "Control" : "v";
        const std::string d = direction == KeyDirection::Press     ? "press"
                              : direction == KeyDirection::Release ? "release"
                                                                   : "click";
        const std::string line = k + " " + d;
        if (fail_on_ == line) {
            log_.lines.push_back(line + " failed");
            return std::unexpected(std::string("the window refused synthesised input"));
        }
        log_.lines.push_back(line);
        if (direction == KeyDirection::Press) held_.push_back(k);
        if (direction == KeyDirection::Release) std::erase(held_, k);
        return {};
    }
    void wait_for_modifier_release(std::chrono::milliseconds limit) override {
        log_.lines.push_back("wait modifiers " + std::to_string(limit.count()) + "ms");
    }

  private:
    Log& log_;
    std::optional<std::string> fail_on_;
    std::vector<std::string> held_;
};

KeyboardFactory keys_for(Log& log, std::optional<std::string> fail_on = std::nullopt) {
    return [&log, fail_on]() -> std::expected<KeyboardPtr, std::string> {
        log.lines.push_back("simulator");
        return std::make_unique<FakeKeys>(log, fail_on);
    };
}

TEST(CopyToClipboard, TextUnchangedAndFailureWrapped) {
    Log log;
    FakeClipboard clipboard(log);
    for (const std::string text : {"", "  two\r\nlines\t ", "ünïcödé ✓"}) {
        ASSERT_TRUE(copy_to_clipboard(clipboard, text));
        EXPECT_EQ(clipboard.content, text);
    }
    clipboard.error = "no display is open for the clipboard";
    auto got = copy_to_clipboard(clipboard, "x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Clipboard write error: no display is open for the clipboard");
}

TEST(AutoPaste, SendsControlVAfterTheDelayAndDiscardsTheSimulator) {
    Log log;
    FakeClipboard clipboard(log);
    ASSERT_TRUE(auto_paste(clipboard, keys_for(log), "hello"));
    EXPECT_EQ(clipboard.content, "hello");
    EXPECT_THAT(log.lines, ElementsAre("clipboard", "simulator", "wait modifiers 500ms",
                                       "Control press", "v click", "Control release", "discarded"));
    EXPECT_GE(log.first_key - log.clipboard_set, std::chrono::milliseconds(50));
}

TEST(AutoPaste, FailuresStopTheSequenceAndLeaveNoKeyHeld) {
    struct Case {
        const char* fail_on;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Control press",
         {"clipboard", "simulator", "wait modifiers 500ms", "Control press failed", "discarded"}},
        {"v click",
         {"clipboard", "simulator", "wait modifiers 500ms", "Control press", "v click failed",
          "drop releases Control", "discarded"}},
        {"Control release",
         {"clipboard", "simulator", "wait modifiers 500ms", "Control press", "v click",
          "Control release failed", "drop releases Control", "discarded"}},
    };
    for (const auto& c : cases) {
        Log log;
        FakeClipboard clipboard(log);
        auto got = auto_paste(clipboard, keys_for(log, c.fail_on), "hello");
        ASSERT_FALSE(got) << c.fail_on;
        EXPECT_EQ(got.error(), "Paste: the window refused synthesised input") << c.fail_on;
        EXPECT_EQ(log.lines, c.lines) << c.fail_on;
        EXPECT_EQ(clipboard.content, "hello") << c.fail_on;
    }
}

TEST(AutoPaste, ClipboardOrSimulatorFailureSendsNoKey) {
    Log log;
    FakeClipboard clipboard(log);
    clipboard.error = "the clipboard is not available";
    auto got = auto_paste(clipboard, keys_for(log), "hello");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Clipboard write error: the clipboard is not available");
    EXPECT_TRUE(log.lines.empty());

    Log log2;
    FakeClipboard clipboard2(log2);
    auto no_display = []() -> std::expected<KeyboardPtr, std::string> {
        return std::unexpected(std::string("cannot open the X display"));
    };
    got = auto_paste(clipboard2, no_display, "hello");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Failed to start input simulator: cannot open the X display");
    EXPECT_EQ(clipboard2.content, "hello");
    EXPECT_THAT(log2.lines, ElementsAre("clipboard"));
}

} // namespace
} // namespace murvik
