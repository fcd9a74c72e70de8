#include "platform/linux/xtest_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <glib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "util/forward_error.hpp"

namespace murvik {
namespace {

// Errors on our own connection are collected here instead of reaching the toolkit's
// handler, which would treat them as fatal. Only used on the main thread.
int g_x_error = 0;
int collect_error(Display*, XErrorEvent* event) {
    g_x_error = event->error_code;
    return 0;
}

class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : display_(display) {
        g_x_error = 0;
        previous_ = XSetErrorHandler(collect_error);
    }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    // Waits for the server to process everything sent so far; the error code, or 0.
    int sync() {
        XSync(display_, False);
        return g_x_error;
    }

  private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

bool key_is_down(const char (&keys)[32], unsigned code) {
    return (keys[code / 8] >> (code % 8)) & 1;
}

// A keycode without symbols bound to "v" for a layout that has no key for it. It stays bound
// for a moment after the paste: the receiving application looks the new mapping up only when
// it handles the key, which may be after we are done. Main thread only.
struct SpareV {
    unsigned keycode = 0;
    guint timer = 0;
};
SpareV g_spare;

void unbind_spare_v() {
    const unsigned code = std::exchange(g_spare.keycode, 0u);
    if (code == 0) return;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &per);
    // Someone may have bound the key otherwise since; then it is theirs.
    const bool ours = syms && per >= 1 && syms[0] == XK_v;
    if (syms) XFree(syms);
    if (ours) {
        KeySym none = NoSymbol;
        ErrorTrap trap(display);
        XChangeKeyboardMapping(display, static_cast<int>(code), 1, &none, 1);
        trap.sync();
    }
    XCloseDisplay(display);
}

void keep_spare_v_bound() {
    if (g_spare.timer) g_source_remove(g_spare.timer);
    g_spare.timer = g_timeout_add(
        static_cast<guint>(kSpareKeyHold.count()),
        [](gpointer) {
            g_spare.timer = 0;
            unbind_spare_v();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

std::expected<unsigned, std::string> bind_spare_v(Display* display) {
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    auto is_modifier = [&](int code) {
        if (!modifiers) return false;
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i)
            if (modifiers->modifiermap[i] == code) return true;
        return false;
    };
    unsigned spare = 0;
    for (int code = max; map && code >= min && spare == 0; --code) {
        const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min) * per;
        if (std::all_of(syms, syms + per, [](KeySym s) { return s == NoSymbol; }) &&
            !is_modifier(code)) {
            spare = static_cast<unsigned>(code);
        }
    }
    if (map) XFree(map);
    if (modifiers) XFreeModifiermap(modifiers);
    if (spare == 0) {
        return std::unexpected(
            std::string("no key types \"v\" on the keyboard layout and no spare key is free"));
    }
    KeySym v[2] = {XK_v, XK_V};
    ErrorTrap trap(display);
    XChangeKeyboardMapping(display, static_cast<int>(spare), 2, v, 1);
    if (trap.sync() != 0) {
        return std::unexpected(std::string("could not bind a spare key to \"v\""));
    }
    g_spare.keycode = spare;
    return spare;
}

class XTestKeyboard final : public KeyboardSimulator {
  public:
    XTestKeyboard(Display* display, XKeySender sender)
        : display_(display), sender_(std::move(sender)) {}

    ~XTestKeyboard() override {
        // Also the releases that failed before: no key of ours stays down.
        for (auto it = held_.rbegin(); it != held_.rend(); ++it)
            std::ignore = sender_(display_, *it, false);
        if (g_spare.keycode) keep_spare_v_bound();
        XCloseDisplay(display_);
    }

    std::expected<void, std::string> key(Key key, KeyDirection direction) override {
        if (key == Key::Control) {
            // A Control the user still holds (the shortcut's, in hold mode) already makes the
            // chord; pressing and releasing ours would let it go under the user's finger.
            if (direction != KeyDirection::Release && user_holds_control()) {
                borrowed_control_ = true;
                return {};
            }
            if (borrowed_control_) {
                if (direction != KeyDirection::Press) borrowed_control_ = false;
                return {};
            }
        }
        // Looked up on this fresh connection, so it follows the layout active right now.
        auto code = key == Key::Control ? control_keycode() : v_keycode();
        if (!code) return forward_error(code);
        if (direction != KeyDirection::Release) {
            held_.push_back(*code);
            if (auto sent = sender_(display_, *code, true); !sent) return sent;
        }
        if (direction != KeyDirection::Press) {
            if (auto sent = sender_(display_, *code, false); !sent) return sent;
            held_.erase(std::remove(held_.begin(), held_.end(), *code), held_.end());
        }
        return {};
    }

    bool modifier_held() override {
        if (!other_modifiers_) other_modifiers_ = modifier_keys(false);
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        return std::any_of(other_modifiers_->begin(), other_modifiers_->end(),
                           [&](unsigned c) { return key_is_down(keys, c); });
    }

  private:
    // The keys of the Control modifier (control = true) or of every other one but Lock.
    std::vector<unsigned> modifier_keys(bool control) {
        std::vector<unsigned> codes;
        if (XModifierKeymap* map = XGetModifierMapping(display_)) {
            for (int mod = 0; mod < 8; ++mod) {
                if (mod == LockMapIndex || (mod == ControlMapIndex) != control) continue;
                for (int k = 0; k < map->max_keypermod; ++k) {
                    const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                    if (code != 0) codes.push_back(code);
                }
            }
            XFreeModifiermap(map);
        }
        return codes;
    }

    bool user_holds_control() {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        const std::vector<unsigned> controls = modifier_keys(true);
        return std::any_of(controls.begin(), controls.end(), [&](unsigned code) {
            return key_is_down(keys, code) &&
                   std::find(held_.begin(), held_.end(), code) == held_.end();
        });
    }

    std::expected<unsigned, std::string> control_keycode() {
        const KeyCode code = XKeysymToKeycode(display_, XK_Control_L);
        if (code == 0) return std::unexpected(std::string("no Control key on the keyboard layout"));
        return code;
    }

    std::expected<unsigned, std::string> v_keycode() {
        if (const KeyCode code = XKeysymToKeycode(display_, XK_v); code != 0) return code;
        return bind_spare_v(display_);
    }

    Display* display_;
    XKeySender sender_;
    std::vector<unsigned> held_;
    bool borrowed_control_ = false;
    std::optional<std::vector<unsigned>> other_modifiers_;
};

} // namespace

std::expected<void, std::string> xtest_send_key(Display* display, unsigned keycode, bool press) {
    ErrorTrap trap(display);
    const Status ok = XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
    const int error = trap.sync();
    if (!ok) return std::unexpected(std::string("the X server refused a synthesised key event"));
    if (error != 0) {
        char text[256] = {};
        XGetErrorText(display, error, text, sizeof text);
        return std::unexpected("the X server refused a synthesised key event: " +
                               std::string(text));
    }
    return {};
}

std::expected<KeyboardPtr, std::string> create_xtest_keyboard(XKeySender sender) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected(std::string("cannot open the X display"));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return std::unexpected(std::string("the X server has no XTEST extension"));
    }
    return std::make_unique<XTestKeyboard>(display, std::move(sender));
}

std::expected<KeyboardPtr, std::string> create_keyboard_simulator() {
    return create_xtest_keyboard(xtest_send_key);
}

} // namespace murvik
