#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murvik {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

enum class TrayButton { left, right, middle };
enum class TrayButtonState { pressed, released };

// What the icon reports. A plain left click arrives as click/left/released.
struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    TrayButton button = TrayButton::left;
    TrayButtonState state = TrayButtonState::released;
    std::uint32_t time = 0; // X server time of the user's action, 0 when unknown
};

struct TrayMenuEvent {
    std::string id;
    std::uint32_t time = 0; // as above
};

struct TrayIconOptions {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu; // in this order, no separators
    bool menu_on_left_click = false;
    std::function<void(const TrayIconEvent&)> on_icon_event;
    std::function<void(const TrayMenuEvent&)> on_menu_event;
};

// A live notification-area icon; removed from the desktop when destroyed. Handlers run on
// the main thread.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // Whether something on the desktop shows the icon right now (a tray host or an
    // XEmbed tray). When false the user cannot reach the program through it.
    virtual bool is_hosted() const = 0;
};

using TrayIconPtr = std::unique_ptr<TrayIcon>;
using TrayFactory = std::function<std::expected<TrayIconPtr, std::string>(TrayIconOptions)>;

// The desktop's tray: a StatusNotifierItem on the session bus, or an XEmbed icon while no
// StatusNotifierWatcher runs. Main thread only, with GTK initialised.
std::expected<TrayIconPtr, std::string> create_system_tray_icon(TrayIconOptions options);

} // namespace murvik
