#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace murvik {

// The desktop's clipboard, text only. Main thread only.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Replaces the whole content with `text` (UTF-8, unchanged); the description on failure.
    virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
    // Whether the clipboard still holds `text` as set by us: no other program (nor our own
    // page) has put anything there since.
    virtual bool holds_text(std::string_view text) = 0;
};

// The system clipboard of the desktop session (needs the toolkit initialised).
Clipboard& system_clipboard();

} // namespace murvik
