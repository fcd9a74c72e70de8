#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"

namespace murvik {

using KeyboardFactory = std::function<std::expected<KeyboardPtr, std::string>()>;
using DeliveryClock = std::function<std::chrono::steady_clock::time_point()>;
using DeliveryDone = std::function<void(std::expected<void, std::string>)>;
// Runs `fn` once on the main loop after `delay`; the loop keeps running meanwhile.
using MainLoopTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

inline constexpr std::chrono::milliseconds kPasteDelay{50};
inline constexpr std::chrono::milliseconds kModifierReleaseLimit{500};
inline constexpr std::chrono::milliseconds kModifierPoll{5};

std::expected<void, std::string> copy_to_clipboard(Clipboard& clipboard, std::string_view text);

// Copies and pastes one at a time on the main thread, in the order asked: a request made
// while a paste waits runs after it. Each answers through its `done`, the paste once its
// keys were sent (or it failed). The waits are timers, so the clipboard's owner (our main
// loop) answers the receiving application meanwhile. A paste sends its keys only while the
// clipboard holds its text: taken by another program during the wait, the text is set once
// more and waited for again, and taken a second time, the paste fails without a key.
class Delivery {
  public:
    Delivery(Clipboard& clipboard, KeyboardFactory keyboard, MainLoopTimer timer,
             DeliveryClock now = std::chrono::steady_clock::now);
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    void copy(std::string text, DeliveryDone done);
    // Clipboard, then Ctrl+V into whatever has the keyboard focus.
    void paste(std::string text, DeliveryDone done);

  private:
    struct Job {
        bool paste = false;
        std::string text;
        DeliveryDone done;
    };
    struct Run;
    void next();
    void press(std::shared_ptr<Run> run);
    void poll_modifiers(std::shared_ptr<Run> run);
    void send_keys(std::shared_ptr<Run> run);
    void set_again(std::shared_ptr<Run> run);
    void finish(std::shared_ptr<Run> run, std::expected<void, std::string> result);

    Clipboard& clipboard_;
    KeyboardFactory keyboard_;
    MainLoopTimer timer_;
    DeliveryClock now_;
    std::deque<Job> queue_;
    bool busy_ = false;
    // Timers still pending when we are destroyed see this gone and do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace murvik
