#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <X11/X.h>

namespace murvik {

// The parts a shortcut text is made of, as the page names them. Names are lower-cased.

// A modifier ("ctrl", "cmdorctrl", "option", ...) as an Accelerator modifier flag.
std::optional<std::uint32_t> modifier_named(const std::string& name);

// A key by its name ("space", "pagedown", "keya", "digit1", "f12", "mediaplay", ...).
std::optional<KeySym> key_named(const std::string& name);

// One character, as the page names a printable key ("!", "/", "ä", "ğ"): the keysym of
// that character as written.
std::optional<KeySym> character_key(std::string_view part);

} // namespace murvik
