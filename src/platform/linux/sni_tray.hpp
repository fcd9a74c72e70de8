#pragma once

#include <cstdint>
#include <vector>

#include "platform/tray.hpp"

namespace murvik {

// Object paths of the exported StatusNotifierItem and its dbusmenu.
inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayMenuPath = "/MenuBar";

// The program icon (a white rounded square with a dark microphone) drawn at size x size
// pixels: ARGB32 with straight alpha, each pixel in network byte order, rows top down.
std::vector<std::uint8_t> program_icon_argb32(int size);

} // namespace murvik
