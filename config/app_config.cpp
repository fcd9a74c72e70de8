/*
 * Builds the program's fixed configuration: the version is parsed into three numbers, and two
 * window descriptions, a resizable main window and a small undecorated, transparent, always-on-top
 * overlay, are placed in one list. The capability lists the windows it covers and the granted
 * operations; lookups by window label and permission checks read only that finished config.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <charconv>

#include "util/identity.hpp"

namespace murvik {
namespace {

// Reads one decimal version part. Rejects empty text, a leading zero ("07", though "0" passes),
// any non-digit, and values past 64 bits, which from_chars reports as out of range. Every error
// quotes the whole version text.
std::expected<std::uint64_t, std::string> parse_part(std::string_view part, std::string_view text) {
    std::uint64_t value = 0;
    bool leading_zero = part.size() > 1 && part.front() == '0';
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || leading_zero || ec != std::errc{} || end != part.data() + part.size()) {
        return std::unexpected("invalid version \"" + std::string(text) + "\"");
    }
    return value;
}

WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = kProductName;
    w.size = {960, 680};
    w.min_size = LogicalSize{820, 560};
    w.focus = true;
    w.resizable = true;
    w.decorations = true;
    w.transparent = false;
    w.shadow = true;
    return w;
}

WindowConfig overlay_window() {
    WindowConfig w;
    w.label = "overlay";
    w.url = "index.html";
    w.size = {220, 64};
    w.focus = false;
    w.resizable = false;
    w.decorations = false;
    w.transparent = true;
    w.shadow = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    return w;
}

} // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::string_view rest = text;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos) {
            return std::unexpected("invalid version \"" + std::string(text) + "\"");
        }
        auto part = parse_part(rest.substr(0, dot), text);
        if (!part) return std::unexpected(part.error());
        *parts[i] = *part;
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
    }
    return v;
}

// Returns the first window with that label, or nullptr. The pointer points into the windows vector
// and lasts only as long as that vector is left unchanged.
const WindowConfig* AppConfig::window(std::string_view label) const {
    auto it = std::ranges::find(windows, label, &WindowConfig::label);
    return it == windows.end() ? nullptr : &*it;
}

// Grants are shared: any window named in the capability gets every grant, and any other window
// gets none.
bool AppConfig::is_granted(std::string_view window_label, std::string_view facility,
                           std::string_view operation) const {
    if (std::ranges::find(capability.windows, window_label) == capability.windows.end())
        return false;
    return std::ranges::any_of(capability.grants, [&](const Grant& g) {
        return g.facility == facility && g.operation == operation;
    });
}

// Fails only when kAppVersion does not parse.
std::expected<AppConfig, std::string> build_app_config() {
    auto version = parse_semver(kAppVersion);
    if (!version) return std::unexpected(version.error());

    AppConfig config;
    config.identifier = kAppIdentifier;
    config.product_name = kProductName;
    config.version = kAppVersion;
    config.frontend_dist = "../dist";
    config.package = PackageInfo{kProductName, *version, "", "", "murvik"};
    config.windows = {main_window(), overlay_window()};
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    config.capability = Capability{"default", {"main", "overlay"}, true, granted_operations()};
    return config;
}

} // namespace murvik
