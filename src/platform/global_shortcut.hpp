#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace murvik {

enum class ShortcutState { pressed, released };

// "Pressed" / "Released", as pages receive them.
std::string_view shortcut_state_text(ShortcutState state);

// A parsed shortcut text such as "Ctrl+Shift+Space": modifier flags and the key's symbol
// (an X keysym value).
struct Accelerator {
    enum Modifier : std::uint32_t { ctrl = 1, shift = 2, alt = 4, super = 8 };
    std::uint32_t modifiers = 0;
    std::uint32_t key = 0; // a character's in lower case: "Ctrl+A" and "ctrl+a" are one shortcut
    // The character's symbol as written, which tells keys apart that one lower case joins:
    // on a Turkish layout "I" is Shift and the ı key, "i" the key of its own.
    std::uint32_t written = 0;
    friend bool operator==(const Accelerator& a, const Accelerator& b) {
        return a.modifiers == b.modifiers && a.key == b.key;
    }
};

// Parts are joined by "+" and compared without regard to case; modifiers Ctrl, Control,
// CommandOrControl, CmdOrCtrl, Shift, Alt, Option, Super, Meta, Cmd, Command; exactly one key.
std::expected<Accelerator, std::string> parse_shortcut(std::string_view text);

// Keyboard shortcuts that reach the program whichever application has the focus. Every
// operation runs on the thread of the main context given at open; reports are delivered there.
class GlobalShortcuts {
  public:
    // The text as registered, the state and when the key went down or up (the display
    // server's time of the key event, in milliseconds, wrapping at 2^32); one press and one
    // release per stroke, however long the key is held.
    using Handler =
        std::function<void(const std::string& shortcut, ShortcutState state, std::uint32_t time)>;

    virtual ~GlobalShortcuts() = default;
    virtual std::expected<bool, std::string> is_registered(std::string_view shortcut) = 0;
    // Fails when the text does not parse, is registered already, or another application holds
    // the key.
    virtual std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                               Handler handler) = 0;
    virtual std::expected<void, std::string> unregister(std::string_view shortcut) = 0;
    virtual std::expected<void, std::string> unregister_all() = 0;

    // Grabs the keys of a shortcut that is about to be registered, so that they work from
    // now on: its next registration takes the grab over and is first handed the strokes that
    // came in meanwhile. Until then is_registered answers false, and a registration of other
    // keys is not hindered by it. False, with nothing grabbed, when the text does not parse,
    // is registered or held already, names a key that types on its own (no modifier and not
    // F1 to F24, which the settings refuse), or another application holds the keys.
    virtual bool hold(std::string_view shortcut) = 0;
    // Lets go of a hold that no registration has taken over; nothing otherwise.
    virtual void release_hold(std::string_view shortcut) = 0;
};

// The X11 implementation, with its own connection to `display` (nullptr: $DISPLAY), whose
// events are dispatched from the thread-default GLib main context of the caller.
std::expected<std::unique_ptr<GlobalShortcuts>, std::string>
open_x11_global_shortcuts(const char* display = nullptr);

} // namespace murvik
