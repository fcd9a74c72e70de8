#pragma once

namespace murvik {

// Who the program is to the desktop: the single-instance socket, the autostart entry and
// the credential-store schema are all named after the identifier. Never change it.
inline constexpr const char* kAppIdentifier = "com.murvik.murvik";
inline constexpr const char* kProductName = "Murvik";
inline constexpr const char* kAppVersion = "1.5.0";

} // namespace murvik
