#include "dictation/delivery.hpp"

#include <utility>

namespace murvik {

std::expected<void, std::string> copy_to_clipboard(Clipboard& clipboard, std::string_view text) {
    if (auto set = clipboard.set_text(text); !set)
        return std::unexpected("Clipboard write error: " + set.error());
    return {};
}

struct Delivery::Run {
    Job job;
    KeyboardPtr keys;
    std::chrono::steady_clock::time_point deadline{};
    bool set_again = false; // once: the clipboard was taken during the wait
};

Delivery::Delivery(Clipboard& clipboard, KeyboardFactory keyboard, MainLoopTimer timer,
                   DeliveryClock now)
    : clipboard_(clipboard), keyboard_(std::move(keyboard)), timer_(std::move(timer)),
      now_(std::move(now)) {}

Delivery::~Delivery() {
    *alive_ = false;
}

void Delivery::copy(std::string text, DeliveryDone done) {
    queue_.push_back({false, std::move(text), std::move(done)});
    if (!busy_) next();
}

void Delivery::paste(std::string text, DeliveryDone done) {
    queue_.push_back({true, std::move(text), std::move(done)});
    if (!busy_) next();
}

void Delivery::next() {
    while (!busy_ && !queue_.empty()) {
        auto run = std::make_shared<Run>();
        run->job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        if (auto copied = copy_to_clipboard(clipboard_, run->job.text); !copied || !run->job.paste) {
            busy_ = false;
            if (run->job.done) run->job.done(std::move(copied));
            continue;
        }
        // The receiving application reads the clipboard only after the keys; the loop runs
        // in between, so that we answer it.
        timer_(kPasteDelay, [this, alive = alive_, run]() mutable {
            if (*alive) press(std::move(run));
        });
    }
}

void Delivery::press(std::shared_ptr<Run> run) {
    auto simulator = keyboard_();
    if (!simulator)
        return finish(std::move(run),
                      std::unexpected("Failed to start input simulator: " + simulator.error()));
    run->keys = std::move(*simulator);
    run->deadline = now_() + kModifierReleaseLimit;
    poll_modifiers(std::move(run));
}

void Delivery::poll_modifiers(std::shared_ptr<Run> run) {
    // A shortcut still held down would become part of the chord; wait a little for it.
    if (now_() >= run->deadline || !run->keys->modifier_held()) return send_keys(std::move(run));
    timer_(kModifierPoll, [this, alive = alive_, run]() mutable {
        if (*alive) poll_modifiers(std::move(run));
    });
}

void Delivery::send_keys(std::shared_ptr<Run> run) {
    // Another program may have put its own text there during the wait (a clipboard tool, a
    // password manager clearing it); the keys would paste that into the user's document.
    if (!clipboard_.holds_text(run->job.text)) return set_again(std::move(run));
    KeyboardSimulator& keys = *run->keys;
    std::expected<void, std::string> sent = keys.key(Key::Control, KeyDirection::Press);
    if (sent) sent = keys.key(Key::CharacterV, KeyDirection::Click);
    if (sent) sent = keys.key(Key::Control, KeyDirection::Release);
    // Destroying the simulator lets go of anything still held, Control included.
    run->keys.reset();
    if (!sent) return finish(std::move(run), std::unexpected("Paste: " + sent.error()));
    finish(std::move(run), {});
}

void Delivery::set_again(std::shared_ptr<Run> run) {
    if (run->set_again)
        return finish(std::move(run),
                      std::unexpected(std::string("Clipboard write error: another program "
                                                  "replaced the text before it was pasted")));
    run->set_again = true;
    if (auto copied = copy_to_clipboard(clipboard_, run->job.text); !copied)
        return finish(std::move(run), std::move(copied));
    timer_(kPasteDelay, [this, alive = alive_, run]() mutable {
        if (*alive) poll_modifiers(std::move(run));
    });
}

void Delivery::finish(std::shared_ptr<Run> run, std::expected<void, std::string> result) {
    busy_ = false;
    auto alive = alive_;
    if (run->job.done) run->job.done(std::move(result));
    if (*alive) next();
}

} // namespace murvik
