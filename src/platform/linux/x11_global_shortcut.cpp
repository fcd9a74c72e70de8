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
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/x11_keymap.hpp"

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
        {"equal", XK_equal},
        {"comma", XK_comma},
        {"period", XK_period},
        {"slash", XK_slash},
        {"backslash", XK_backslash},
        {"semicolon", XK_semicolon},
        {"quote", XK_apostrophe},
        {"backquote", XK_grave},
        {"bracketleft", XK_bracketleft},
        {"bracketright", XK_bracketright},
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
        {"mediaplay", XF86XK_AudioPlay},
        {"mediapause", XF86XK_AudioPause},
        {"mediarecord", XF86XK_AudioRecord},
        {"mediarewind", XF86XK_AudioRewind},
        {"mediafastforward", XF86XK_AudioForward},
        {"contextmenu", XK_Menu},
        {"capslock", XK_Caps_Lock},
        {"numlock", XK_Num_Lock},
        {"altgraph", XK_ISO_Level3_Shift},
        {"hyper", XK_Hyper_L},
        {"clear", XK_Clear},
        {"copy", XF86XK_Copy},
        {"cut", XF86XK_Cut},
        {"paste", XF86XK_Paste},
        {"undo", XK_Undo},
        {"redo", XK_Redo},
        {"cancel", XK_Cancel},
        {"execute", XK_Execute},
        {"find", XK_Find},
        {"help", XK_Help},
        {"select", XK_Select},
        {"zoomin", XF86XK_ZoomIn},
        {"zoomout", XF86XK_ZoomOut},
        {"brightnessdown", XF86XK_MonBrightnessDown},
        {"brightnessup", XF86XK_MonBrightnessUp},
        {"eject", XF86XK_Eject},
        {"logoff", XF86XK_LogOff},
        {"poweroff", XF86XK_PowerOff},
        {"hibernate", XF86XK_Hibernate},
        {"standby", XF86XK_Standby},
        {"wakeup", XF86XK_WakeUp},
        {"compose", XK_Multi_key},
        {"convert", XK_Henkan},
        {"nonconvert", XK_Muhenkan},
        {"modechange", XK_Mode_switch},
        {"close", XF86XK_Close},
        {"mailforward", XF86XK_MailForward},
        {"mailreply", XF86XK_Reply},
        {"mailsend", XF86XK_Send},
        {"new", XF86XK_New},
        {"open", XF86XK_Open},
        {"save", XF86XK_Save},
        {"spellcheck", XF86XK_Spell},
        {"browserback", XF86XK_Back},
        {"browserforward", XF86XK_Forward},
        {"browserrefresh", XF86XK_Refresh},
        {"browserstop", XF86XK_Stop},
        {"browsersearch", XF86XK_Search},
        {"browserfavorites", XF86XK_Favorites},
        {"browserhome", XF86XK_HomePage},
        {"launchmail", XF86XK_Mail},
        {"launchapp2", XF86XK_Calculator},
        // The page upper-cases a one-character key name, and "ß" upper-cases to "SS".
        {"ss", XK_ssharp},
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

// One character, as the page names a printable key ("!", "/", "ä", "ğ"): the keysym of
// that character as written.
std::optional<KeySym> character_key(std::string_view part) {
    if (part.empty() || !is_valid_utf8(part)) return std::nullopt;
    const auto lead = static_cast<unsigned char>(part[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (part.size() != length) return std::nullopt;
    char32_t cp = length == 1 ? lead : lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (part[i] & 0x3F);
    if (cp <= 0x20 || (cp >= 0x7f && cp < 0xA0)) return std::nullopt; // blanks and controls
    const xkb_keysym_t sym = xkb_utf32_to_keysym(cp);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    return KeySym(sym);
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
    acc.written = static_cast<std::uint32_t>(*key);
    acc.key = static_cast<std::uint32_t>(xkb_keysym_to_lower(static_cast<xkb_keysym_t>(*key)));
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
    explicit X11GlobalShortcuts(Display* display) : display_(display), keymap_(display) {
        root_ = DefaultRootWindow(display_);
        Bool supported = False;
        detectable_repeat_ = XkbSetDetectableAutoRepeat(display_, True, &supported) && supported;
        int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(display_, &opcode, &xkb_event_base_, &error_base, &major, &minor)) {
            // A new layout moves each grab to the key that now types its shortcut.
            constexpr unsigned long kMapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(display_, XkbUseCoreKbd, kMapEvents, kMapEvents);
        } else {
            xkb_event_base_ = -1;
        }
        // Besides those, only key events of our grabs arrive on this connection.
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
        // Read afresh: the layout may have changed since the last registration.
        keymap_.refresh();
        auto chord = keymap_.chord_for(*acc);
        if (!chord) {
            return std::unexpected(
                format_text("The shortcut \"{}\" cannot be grabbed: {}", shortcut, chord.error()));
        }
        if (auto same = holding(*chord); same != grabs_.end()) {
            return std::unexpected(
                format_text("The shortcut \"{}\" strikes the same keys as \"{}\", which is "
                            "already registered",
                            shortcut, same->text));
        }
        Grab grab{std::string(shortcut), *acc, {}, 0, 0, std::move(handler)};
        auto grabbed = grab_keys(*chord);
        if (!grabbed && grabbed.error() == BadAccess) {
            return std::unexpected(format_text(
                "The shortcut \"{}\" is already taken by another application", shortcut));
        }
        if (!grabbed) {
            return std::unexpected(format_text(
                "Failed to register the shortcut \"{}\" (X error {})", shortcut, grabbed.error()));
        }
        grab.chord = *chord;
        grab.locks = keymap_.num_lock_mask();
        grab.since = *grabbed;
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
        X11KeyChord chord;   // keycode 0: the current layout has no key for it
        unsigned locks;      // the Num Lock modifier when grabbed
        unsigned long since; // first request serial after the grab
        Handler handler;
        bool down = false;
    };

    std::vector<Grab>::iterator find(const Accelerator& acc) {
        return std::ranges::find_if(grabs_, [&](const Grab& g) { return g.acc == acc; });
    }
    std::vector<Grab>::iterator holding(const X11KeyChord& chord) {
        return std::ranges::find_if(grabs_, [&](const Grab& g) { return g.chord == chord; });
    }

    static std::array<unsigned, 4> lock_variants(unsigned num_lock) {
        return {0u, static_cast<unsigned>(LockMask), num_lock,
                static_cast<unsigned>(LockMask) | num_lock};
    }

    // Grabs the chord under every lock state; the serial from which its events count, or the
    // X error code.
    std::expected<unsigned long, int> grab_keys(const X11KeyChord& chord) {
        ErrorTrap trap(display_);
        const unsigned long since = NextRequest(display_);
        const unsigned num_lock = keymap_.num_lock_mask();
        for (unsigned variant : lock_variants(num_lock)) {
            XGrabKey(display_, static_cast<int>(chord.keycode), chord.modifiers | variant, root_,
                     False, GrabModeAsync, GrabModeAsync);
        }
        if (int error = trap.finish(); error != 0) {
            ungrab_keys(chord, num_lock);
            return std::unexpected(error);
        }
        return since;
    }

    void ungrab_keys(const X11KeyChord& chord, unsigned num_lock) {
        if (chord.keycode == 0) return;
        ErrorTrap trap(display_);
        for (unsigned variant : lock_variants(num_lock)) {
            XUngrabKey(display_, static_cast<int>(chord.keycode), chord.modifiers | variant, root_);
        }
        trap.finish();
    }
    void ungrab(const Grab& grab) { ungrab_keys(grab.chord, grab.locks); }

    void keymap_changed() {
        keymap_.refresh();
        for (Grab& grab : grabs_) {
            auto chord = keymap_.chord_for(grab.acc);
            const X11KeyChord next = chord ? *chord : X11KeyChord{};
            if (next == grab.chord && grab.locks == keymap_.num_lock_mask()) continue;
            ungrab(grab);
            grab.chord = {};
            grab.down = false;
            if (next.keycode == 0 || holding(next) != grabs_.end()) continue;
            if (auto grabbed = grab_keys(next)) {
                grab.chord = next;
                grab.locks = keymap_.num_lock_mask();
                grab.since = *grabbed;
            }
        }
    }

    void report(Grab& grab, ShortcutState state, Time time) {
        grab.down = state == ShortcutState::pressed;
        // Copies: the handler may unregister (and so destroy) its own grab.
        Handler handler = grab.handler;
        const std::string text = grab.text;
        if (!handler) return;
        try {
            handler(text, state, static_cast<std::uint32_t>(time));
        } catch (...) {
            // A report handler must not take the main loop down.
        }
    }

    // One event at a time, each matched against the grabs as they are when it is handled: a
    // handler that unregisters a shortcut gets no report of it from events already queued.
    void dispatch_events() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request != MappingPointer) keymap_changed();
                continue;
            }
            if (xkb_event_base_ >= 0 && event.type == xkb_event_base_) {
                const int kind = reinterpret_cast<XkbEvent&>(event).any.xkb_type;
                if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) keymap_changed();
                continue;
            }
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const XKeyEvent& key = event.xkey;
            const unsigned state = key.state & 0xff & ~keymap_.lock_mask();
            if (event.type == KeyPress) {
                // Events generated before a grab existed belong to an earlier one.
                auto it = std::ranges::find_if(grabs_, [&](const Grab& g) {
                    return g.chord.keycode == key.keycode && g.chord.modifiers == state &&
                           key.serial >= g.since;
                });
                // Held keys repeat presses; only the first counts.
                if (it != grabs_.end() && !it->down) report(*it, ShortcutState::pressed, key.time);
                continue;
            }
            // Without detectable auto-repeat a held key sends release+press pairs with one time
            // stamp: those are repeats, not a release.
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
                grabs_, [&](const Grab& g) { return g.chord.keycode == key.keycode && g.down; });
            if (it != grabs_.end()) report(*it, ShortcutState::released, key.time);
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
    X11Keymap keymap_;
    Window root_;
    bool detectable_repeat_ = false;
    int xkb_event_base_ = -1;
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
