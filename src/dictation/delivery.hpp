#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"

namespace murvik {

using KeyboardFactory = std::function<std::expected<KeyboardPtr, std::string>()>;

inline constexpr std::chrono::milliseconds kPasteDelay{50};
inline constexpr std::chrono::milliseconds kModifierReleaseLimit{500};

// Both are synchronous commands of the main thread.
std::expected<void, std::string> copy_to_clipboard(Clipboard& clipboard, std::string_view text);
// Clipboard, then Ctrl+V into whatever has the keyboard focus.
std::expected<void, std::string> auto_paste(Clipboard& clipboard, const KeyboardFactory& keyboard,
                                            std::string_view text);

} // namespace murvik
