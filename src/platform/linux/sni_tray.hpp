#pragma once

#include "platform/tray.hpp"

namespace murvik {

// Object paths of the exported StatusNotifierItem and its dbusmenu.
inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayMenuPath = "/MenuBar";

} // namespace murvik
