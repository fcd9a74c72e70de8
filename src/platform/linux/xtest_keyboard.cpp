#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/keyboard.hpp"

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

class XTestKeyboard final : public KeyboardSimulator {
  public:
    explicit XTestKeyboard(Display* display) : display_(display) {}

    ~XTestKeyboard() override {
        ErrorTrap trap(display_);
        for (auto it = held_.rbegin(); it != held_.rend(); ++it)
            XTestFakeKeyEvent(display_, *it, False, CurrentTime);
        trap.sync();
        XCloseDisplay(display_);
    }

    std::expected<void, std::string> key(Key key, KeyDirection direction) override {
        // Looked up on this fresh connection, so it follows the layout active right now.
        const KeySym sym = key == Key::Control ? XK_Control_L : XK_v;
        const KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0)
            return std::unexpected(std::string(key == Key::Control
                                                   ? "no Control key on the keyboard layout"
                                                   : "no key types \"v\" on the keyboard layout"));
        if (direction != KeyDirection::Release) {
            if (auto sent = send(code, true); !sent) return sent;
        }
        if (direction != KeyDirection::Press) {
            if (auto sent = send(code, false); !sent) return sent;
        }
        return {};
    }

    void wait_for_modifier_release(std::chrono::milliseconds limit) override {
        std::vector<KeyCode> modifiers;
        if (XModifierKeymap* map = XGetModifierMapping(display_)) {
            for (int mod = 0; mod < 8; ++mod) {
                if (mod == ControlMapIndex || mod == LockMapIndex) continue;
                for (int k = 0; k < map->max_keypermod; ++k) {
                    const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                    if (code != 0) modifiers.push_back(code);
                }
            }
            XFreeModifiermap(map);
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            char keys[32] = {};
            XQueryKeymap(display_, keys);
            const bool held = std::any_of(modifiers.begin(), modifiers.end(),
                                          [&](KeyCode c) { return (keys[c / 8] >> (c % 8)) & 1; });
            if (!held || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    std::expected<void, std::string> send(KeyCode code, bool press) {
        ErrorTrap trap(display_);
        const Status ok = XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
        if (press)
            held_.push_back(code);
        else
            held_.erase(std::remove(held_.begin(), held_.end(), code), held_.end());
        const int error = trap.sync();
        if (!ok)
            return std::unexpected(std::string("the X server refused a synthesised key event"));
        if (error != 0) {
            char text[256] = {};
            XGetErrorText(display_, error, text, sizeof text);
            return std::unexpected("the X server refused a synthesised key event: " +
                                   std::string(text));
        }
        return {};
    }

    Display* display_;
    std::vector<KeyCode> held_;
};

} // namespace

std::expected<KeyboardPtr, std::string> create_keyboard_simulator() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected(std::string("cannot open the X display"));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return std::unexpected(std::string("the X server has no XTEST extension"));
    }
    return std::make_unique<XTestKeyboard>(display);
}

} // namespace murvik
