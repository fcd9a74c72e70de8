#pragma once

#include <expected>
#include <memory>
#include <string>

namespace murvik {

enum class Key {
    Control,   // the generic Control key
    CharacterV // whichever key types "v" on the active layout
};

enum class KeyDirection { Press, Release, Click };

// Synthesises key events for the focused application. Keys it still holds as pressed are
// released when it is destroyed.
class KeyboardSimulator {
  public:
    virtual ~KeyboardSimulator() = default;
    virtual std::expected<void, std::string> key(Key key, KeyDirection direction) = 0;
    // Whether the user still holds a modifier other than Control (a shortcut not yet let go
    // of, which would turn into part of the synthesised chord). Answers at once.
    virtual bool modifier_held() = 0;
};

using KeyboardPtr = std::unique_ptr<KeyboardSimulator>;

// A simulator on the desktop session's display; the description on failure.
std::expected<KeyboardPtr, std::string> create_keyboard_simulator();

} // namespace murvik
