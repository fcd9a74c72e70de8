#include "dictation/delivery.hpp"

#include <thread>

namespace murvik {

std::expected<void, std::string> copy_to_clipboard(Clipboard& clipboard, std::string_view text) {
    if (auto set = clipboard.set_text(text); !set)
        return std::unexpected("Clipboard write error: " + set.error());
    return {};
}

std::expected<void, std::string> auto_paste(Clipboard& clipboard, const KeyboardFactory& keyboard,
                                            std::string_view text) {
    if (auto copied = copy_to_clipboard(clipboard, text); !copied) return copied;
    // Deliberately on the calling (main) thread: the receiving application reads the
    // clipboard only after the keys, and our event loop answers it once we return.
    std::this_thread::sleep_for(kPasteDelay);

    auto simulator = keyboard();
    if (!simulator) return std::unexpected("Failed to start input simulator: " + simulator.error());
    KeyboardPtr keys = std::move(*simulator);
    keys->wait_for_modifier_release(kModifierReleaseLimit);

    std::expected<void, std::string> sent = keys->key(Key::Control, KeyDirection::Press);
    if (sent) sent = keys->key(Key::CharacterV, KeyDirection::Click);
    if (sent) sent = keys->key(Key::Control, KeyDirection::Release);
    // Destroying the simulator lets go of anything still held, Control included.
    keys.reset();
    if (!sent) return std::unexpected("Paste: " + sent.error());
    return {};
}

} // namespace murvik
