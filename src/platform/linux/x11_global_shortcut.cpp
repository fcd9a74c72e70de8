#include "platform/global_shortcut.hpp"

#include "util/format_text.hpp"
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <glib.h>

#include "util/unicode.hpp"

namespace murvik {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return out;
}

std::optional<std::uint32_t> modifier_named(const std::string& name) {
    static const std::map<std::string, std::uint32_t, std::less<>> names = {
        {"ctrl", Accelerator::ctrl},
        {"control", Accelerator::ctrl},
        {"commandorcontrol", Accelerator::ctrl},
        {"cmdorctrl", Accelerator::ctrl},
        {"shift", Accelerator::shift},
        {"alt", Accelerator::alt},
        {"option", Accelerator::alt},
        {"super", Accelerator::super},
        {"meta", Accelerator::super},
        {"cmd", Accelerator::super},
        {"command", Accelerator::super},
    };
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

std::optional<KeySym> key_named(const std::string& name) {
    static const std::map<std::string, KeySym, std::less<>> names = {
        {"space", XK_space},
        {"enter", XK_Return},
        {"return", XK_Return},
        {"tab", XK_Tab},
        {"escape", XK_Escape},
        {"esc", XK_Escape},
        {"backspace", XK_BackSpace},
        {"delete", XK_Delete},
        {"del", XK_Delete},
        {"insert", XK_Insert},
        {"home", XK_Home},
        {"end", XK_End},
        {"pageup", XK_Prior},
        {"pagedown", XK_Next},
        {"up", XK_Up},
        {"down", XK_Down},
        {"left", XK_Left},
        {"right", XK_Right},
        {"arrowup", XK_Up},
        {"arrowdown", XK_Down},
        {"arrowleft", XK_Left},
        {"arrowright", XK_Right},
        {"printscreen", XK_Print},
        {"scrolllock", XK_Scroll_Lock},
        {"pause", XK_Pause},
        {"minus", XK_minus},
        {"-", XK_minus},
        {"equal", XK_equal},
        {"=", XK_equal},
        {"comma", XK_comma},
        {",", XK_comma},
        {"period", XK_period},
        {".", XK_period},
        {"slash", XK_slash},
        {"/", XK_slash},
        {"backslash", XK_backslash},
        {"\\", XK_backslash},
        {"semicolon", XK_semicolon},
        {";", XK_semicolon},
        {"quote", XK_apostrophe},
        {"'", XK_apostrophe},
        {"backquote", XK_grave},
        {"`", XK_grave},
        {"bracketleft", XK_bracketleft},
        {"[", XK_bracketleft},
        {"bracketright", XK_bracketright},
        {"]", XK_bracketright},
        {"plus", XK_plus},
        {"numpadadd", XK_KP_Add},
        {"numadd", XK_KP_Add},
        {"numpadsubtract", XK_KP_Subtract},
        {"numsub", XK_KP_Subtract},
        {"numpadmultiply", XK_KP_Multiply},
        {"nummult", XK_KP_Multiply},
        {"numpaddivide", XK_KP_Divide},
        {"numdiv", XK_KP_Divide},
        {"numpaddecimal", XK_KP_Decimal},
        {"numdec", XK_KP_Decimal},
        {"numpadenter", XK_KP_Enter},
        {"audiovolumeup", XF86XK_AudioRaiseVolume},
        {"volumeup", XF86XK_AudioRaiseVolume},
        {"audiovolumedown", XF86XK_AudioLowerVolume},
        {"volumedown", XF86XK_AudioLowerVolume},
        {"audiovolumemute", XF86XK_AudioMute},
        {"volumemute", XF86XK_AudioMute},
        {"mediaplaypause", XF86XK_AudioPlay},
        {"mediaplay", XF86XK_AudioPlay},
        {"mediastop", XF86XK_AudioStop},
        {"mediatracknext", XF86XK_AudioNext},
        {"medianexttrack", XF86XK_AudioNext},
        {"mediatrackprevious", XF86XK_AudioPrev},
        {"mediaprevtrack", XF86XK_AudioPrev},
    };
    if (auto it = names.find(name); it != names.end()) return it->second;

    auto number = [](std::string_view digits) -> std::optional<int> {
        if (digits.empty() || digits.size() > 2) return std::nullopt;
        int value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    std::string_view view = name;
    auto letter = [](std::string_view s) { return s.size() == 1 && s[0] >= 'a' && s[0] <= 'z'; };
    auto digit = [](std::string_view s) { return s.size() == 1 && s[0] >= '0' && s[0] <= '9'; };
    if (letter(view)) return XK_a + (view[0] - 'a');
    if (digit(view)) return XK_0 + (view[0] - '0');
    if (view.starts_with("key") && letter(view.substr(3))) return XK_a + (view[3] - 'a');
    if (view.starts_with("digit") && digit(view.substr(5))) return XK_0 + (view[5] - '0');
    if (view.starts_with("numpad") && digit(view.substr(6))) return XK_KP_0 + (view[6] - '0');
    if (view.size() >= 2 && view[0] == 'f') {
        if (auto n = number(view.substr(1)); n && *n >= 1 && *n <= 24 && view[1] != '0') {
            return XK_F1 + (*n - 1);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// One character beyond ASCII, as keyboards outside the US print it ("ä", "é", "ß"): its
// keysym is the Latin-1 code or the Unicode keysym.
std::optional<KeySym> character_key(std::string_view part) {
    if (part.empty() || static_cast<unsigned char>(part[0]) < 0x80 || !is_valid_utf8(part)) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(part[0]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (part.size() != length) return std::nullopt;
    char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (part[i] & 0x3F);
    if (cp < 0xA0) return std::nullopt; // controls
    return cp < 0x100 ? KeySym(cp) : KeySym(0x01000000 | cp);
}

} // namespace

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
        std::string name = lower(part);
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
    acc.key = static_cast<std::uint32_t>(*key);
    return acc;
}

namespace {

// X errors of one display collected during a stretch of requests instead of ending the process.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        trapped_display = display_;
        first_error = 0;
        previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    // Waits for the server's answers; the first error code seen, or 0.
    int finish() {
        XSync(display_, False);
        XSetErrorHandler(previous);
        trapped_display = nullptr;
        return std::exchange(first_error, 0);
    }
    ~ErrorTrap() {
        if (trapped_display == display_) finish();
    }

  private:
    static int handle(Display* display, XErrorEvent* event) {
        if (display == trapped_display) {
            if (first_error == 0) first_error = event->error_code;
            return 0;
        }
        return previous ? previous(display, event) : 0;
    }
    Display* display_;
    static inline Display* trapped_display = nullptr;
    static inline int first_error = 0;
    static inline XErrorHandler previous = nullptr;
};

class X11GlobalShortcuts;

struct XEventSource {
    GSource base;
    X11GlobalShortcuts* owner;
    GPollFD poll;
};

class X11GlobalShortcuts final : public GlobalShortcuts {
  public:
    explicit X11GlobalShortcuts(Display* display) : display_(display) {
        root_ = DefaultRootWindow(display_);
        Bool supported = False;
        detectable_repeat_ = XkbSetDetectableAutoRepeat(display_, True, &supported) && supported;
        read_modifier_masks();
        // Only key events of our grabs arrive; nothing else is selected on this connection.
        static GSourceFuncs funcs = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};
        source_ = reinterpret_cast<XEventSource*>(g_source_new(&funcs, sizeof(XEventSource)));
        source_->owner = this;
        source_->poll.fd = ConnectionNumber(display_);
        source_->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
        g_source_add_poll(&source_->base, &source_->poll);
        g_source_set_can_recurse(&source_->base, FALSE);
        g_source_attach(&source_->base, g_main_context_get_thread_default());
    }

    ~X11GlobalShortcuts() override {
        std::ignore = unregister_all();
        g_source_destroy(&source_->base);
        g_source_unref(&source_->base);
        XCloseDisplay(display_);
    }

    std::expected<bool, std::string> is_registered(std::string_view shortcut) override {
        auto acc = parse_shortcut(shortcut);
        if (!acc) return std::unexpected(acc.error());
        return find(*acc) != grabs_.end();
    }

    std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                       Handler handler) override {
        auto acc = parse_shortcut(shortcut);
        if (!acc) return std::unexpected(acc.error());
        if (find(*acc) != grabs_.end()) {
            return std::unexpected(
                format_text("The shortcut \"{}\" is already registered", shortcut));
        }
        KeyCode keycode = XKeysymToKeycode(display_, acc->key);
        if (keycode == 0) {
            return std::unexpected(format_text(
                "The shortcut \"{}\" names a key this keyboard does not have", shortcut));
        }
        Grab grab{std::string(shortcut), *acc, keycode, x_modifiers(*acc), std::move(handler)};
        ErrorTrap trap(display_);
        for (unsigned variant : lock_variants()) {
            XGrabKey(display_, keycode, grab.mask | variant, root_, False, GrabModeAsync,
                     GrabModeAsync);
        }
        if (int error = trap.finish(); error != 0) {
            ungrab(grab);
            if (error == BadAccess) {
                return std::unexpected(format_text(
                    "The shortcut \"{}\" is already taken by another application", shortcut));
            }
            return std::unexpected(format_text(
                "Failed to register the shortcut \"{}\" (X error {})", shortcut, error));
        }
        grabs_.push_back(std::move(grab));
        return {};
    }

    std::expected<void, std::string> unregister(std::string_view shortcut) override {
        auto acc = parse_shortcut(shortcut);
        if (!acc) return std::unexpected(acc.error());
        auto it = find(*acc);
        if (it != grabs_.end()) {
            ungrab(*it);
            grabs_.erase(it);
        }
        return {};
    }

    std::expected<void, std::string> unregister_all() override {
        for (const Grab& grab : grabs_)
            ungrab(grab);
        grabs_.clear();
        return {};
    }

  private:
    struct Grab {
        std::string text;
        Accelerator acc;
        KeyCode keycode;
        unsigned mask;
        Handler handler;
        bool down = false;
    };

    std::vector<Grab>::iterator find(const Accelerator& acc) {
        return std::ranges::find_if(grabs_, [&](const Grab& g) { return g.acc == acc; });
    }

    std::array<unsigned, 4> lock_variants() const {
        return {0u, static_cast<unsigned>(LockMask), num_lock_mask_,
                static_cast<unsigned>(LockMask) | num_lock_mask_};
    }

    void ungrab(const Grab& grab) {
        ErrorTrap trap(display_);
        for (unsigned variant : lock_variants()) {
            XUngrabKey(display_, grab.keycode, grab.mask | variant, root_);
        }
        trap.finish();
    }

    unsigned x_modifiers(const Accelerator& acc) const {
        unsigned mask = 0;
        if (acc.modifiers & Accelerator::ctrl) mask |= ControlMask;
        if (acc.modifiers & Accelerator::shift) mask |= ShiftMask;
        if (acc.modifiers & Accelerator::alt) mask |= alt_mask_;
        if (acc.modifiers & Accelerator::super) mask |= super_mask_;
        return mask;
    }

    // Which of Mod1..Mod5 carry Alt, Super and NumLock on this server.
    void read_modifier_masks() {
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return;
        auto mask_of = [&](KeySym sym) -> unsigned {
            KeyCode code = XKeysymToKeycode(display_, sym);
            if (code == 0) return 0;
            for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
                for (int k = 0; k < map->max_keypermod; ++k) {
                    if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
                }
            }
            return 0;
        };
        num_lock_mask_ = mask_of(XK_Num_Lock);
        if (unsigned alt = mask_of(XK_Alt_L)) alt_mask_ = alt;
        if (unsigned super = mask_of(XK_Super_L)) super_mask_ = super;
        XFreeModifiermap(map);
    }

    unsigned relevant_mask() const { return ControlMask | ShiftMask | alt_mask_ | super_mask_; }

    void dispatch_events() {
        std::vector<std::tuple<Handler, std::string, ShortcutState>> reports;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress) {
                const XKeyEvent& key = event.xkey;
                auto it = std::ranges::find_if(grabs_, [&](const Grab& g) {
                    return g.keycode == key.keycode && (key.state & relevant_mask()) == g.mask;
                });
                // Held keys repeat presses; only the first counts.
                if (it != grabs_.end() && !it->down) {
                    it->down = true;
                    reports.emplace_back(it->handler, it->text, ShortcutState::pressed);
                }
            } else if (event.type == KeyRelease) {
                const XKeyEvent& key = event.xkey;
                // Without detectable auto-repeat a held key sends release+press pairs with
                // one time stamp: those are repeats, not a release.
                if (!detectable_repeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
                    XEvent next;
                    XPeekEvent(display_, &next);
                    if (next.type == KeyPress && next.xkey.keycode == key.keycode &&
                        next.xkey.time == key.time) {
                        XNextEvent(display_, &next);
                        continue;
                    }
                }
                // The modifiers may already be up: a release matches by key alone.
                auto it = std::ranges::find_if(
                    grabs_, [&](const Grab& g) { return g.keycode == key.keycode && g.down; });
                if (it != grabs_.end()) {
                    it->down = false;
                    reports.emplace_back(it->handler, it->text, ShortcutState::released);
                }
            }
        }
        for (auto& [handler, text, state] : reports) {
            if (!handler) continue;
            try {
                handler(text, state);
            } catch (...) {
                // A report handler must not take the main loop down.
            }
        }
    }

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return XEventsQueued(reinterpret_cast<XEventSource*>(source)->owner->display_,
                             QueuedAlready) > 0;
    }
    static gboolean check(GSource* source) {
        auto* s = reinterpret_cast<XEventSource*>(source);
        if (s->poll.revents & G_IO_IN) return XPending(s->owner->display_) > 0;
        return XEventsQueued(s->owner->display_, QueuedAlready) > 0;
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<XEventSource*>(source)->owner->dispatch_events();
        return G_SOURCE_CONTINUE;
    }

    Display* display_;
    Window root_;
    bool detectable_repeat_ = false;
    unsigned num_lock_mask_ = 0;
    unsigned alt_mask_ = Mod1Mask;
    unsigned super_mask_ = Mod4Mask;
    XEventSource* source_ = nullptr;
    std::vector<Grab> grabs_;
};

} // namespace

std::expected<std::unique_ptr<GlobalShortcuts>, std::string>
open_x11_global_shortcuts(const char* display) {
    Display* connection = XOpenDisplay(display);
    if (!connection) {
        const char* name = display ? display : XDisplayName(nullptr);
        return std::unexpected(format_text("Cannot open the X display \"{}\"", name ? name : ""));
    }
    return std::make_unique<X11GlobalShortcuts>(connection);
}

} // namespace murvik
