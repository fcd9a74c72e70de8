#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murvik {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(const SemVer&) const = default;
};

// "1.5.0" -> {1, 5, 0}; plain release versions only.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct LogicalSize {
    int width = 0;
    int height = 0;
};

// One window the host creates when the application starts. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string url; // page inside the embedded front end
    std::optional<std::string> title;
    LogicalSize size;
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    bool center = false;
    bool create = true;
    bool visible = false;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
};

// One facility operation a page may call, as named on the bridge ("plugin:<facility>|<op>").
struct Grant {
    std::string_view facility;
    std::string_view operation;
};

// Which windows, on which pages, may call which facility operations.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local_pages_only = true;
    std::span<const Grant> grants;
};

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string frontend_dist; // relative to the configuration; embedded at build time
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::optional<std::string> content_security_policy; // none: pages are served without one
    bool asset_protocol_enabled = false;
    std::vector<std::string> bundle_icons;
    Capability capability;

    const WindowConfig* window(std::string_view label) const;
    // The grant check for a page's facility call; the caller has already made sure the page is
    // one of our own when the capability requires it.
    bool is_granted(std::string_view window_label, std::string_view facility,
                    std::string_view operation) const;
};

// The compiled-in configuration. Fails only when the version text does not parse.
std::expected<AppConfig, std::string> build_app_config();

// The facility operations granted to the program's windows.
std::span<const Grant> granted_operations();

} // namespace murvik
