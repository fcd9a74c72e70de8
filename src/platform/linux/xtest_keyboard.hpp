#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/keyboard.hpp"

namespace murvik {

// Sends one synthesised key event and waits for the server to take it; the description when
// the server refused it.
using XKeySender =
    std::function<std::expected<void, std::string>(Display*, unsigned keycode, bool press)>;

// The XTest sender that create_keyboard_simulator() uses.
std::expected<void, std::string> xtest_send_key(Display* display, unsigned keycode, bool press);

// A simulator whose key events go through `sender` (tests put a refusing one in front of the
// real sender).
std::expected<KeyboardPtr, std::string> create_xtest_keyboard(XKeySender sender);

// How long a spare keycode stays bound to "v" after a paste on a layout without a "v" key:
// the receiving application reads the new mapping only when it handles the key.
inline constexpr std::chrono::milliseconds kSpareKeyHold{2000};

} // namespace murvik
