#include "platform/global_shortcut.hpp"

#include <optional>
#include <string>

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/x11_key_names.hpp"
#include "util/ascii.hpp"
#include "util/format_text.hpp"
#include "util/unicode.hpp"

namespace murvik {

std::string_view shortcut_state_text(ShortcutState state) {
    return state == ShortcutState::pressed ? "Pressed" : "Released";
}

std::expected<Accelerator, std::string> parse_shortcut(std::string_view text) {
    Accelerator acc;
    std::optional<KeySym> key;
    std::string_view rest = trim_white_space(text);
    if (rest.empty()) return std::unexpected("The shortcut is empty");
    for (;;) {
        std::size_t plus = rest.find('+');
        std::string_view part = trim_white_space(rest.substr(0, plus));
        if (part.empty()) {
            return std::unexpected(format_text("The shortcut \"{}\" has an empty part", text));
        }
        std::string name = ascii_lowered(part);
        if (auto mod = modifier_named(name)) {
            acc.modifiers |= *mod;
        } else if (auto sym = key_named(name); sym || (sym = character_key(part))) {
            if (key) {
                return std::unexpected(
                    format_text("The shortcut \"{}\" has more than one key", text));
            }
            key = *sym;
        } else {
            return std::unexpected(
                format_text("Unknown key \"{}\" in the shortcut \"{}\"", part, text));
        }
        if (plus == std::string_view::npos) break;
        rest = rest.substr(plus + 1);
    }
    if (!key) return std::unexpected(format_text("The shortcut \"{}\" has no key", text));
    acc.written = static_cast<std::uint32_t>(*key);
    acc.key = static_cast<std::uint32_t>(xkb_keysym_to_lower(static_cast<xkb_keysym_t>(*key)));
    return acc;
}

} // namespace murvik
