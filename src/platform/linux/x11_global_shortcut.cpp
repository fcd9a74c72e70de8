#include "platform/global_shortcut.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11_error_trap.hpp"
#include "platform/linux/x11_event_source.hpp"
#include "platform/linux/x11_keymap.hpp"
#include "util/format_text.hpp"
#include "util/forward_error.hpp"

namespace murvik {
namespace {

// The grabs on the root window and the key events they bring, on a connection of their own.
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
        events_ = std::make_unique<X11EventSource>(display_, [this] { dispatch_events(); });
    }

    ~X11GlobalShortcuts() override {
        std::ignore = unregister_all();
        events_.reset();
        XCloseDisplay(display_);
    }

    std::expected<bool, std::string> is_registered(std::string_view shortcut) override {
        auto acc = parse_shortcut(shortcut);
        if (!acc) return forward_error(acc);
        auto it = find(*acc);
        return it != grabs_.end() && !it->held;
    }

    std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                       Handler handler) override {
        auto acc = parse_shortcut(shortcut);
        if (!acc) return forward_error(acc);
        if (auto it = find(*acc); it != grabs_.end()) {
            if (!it->held) {
                return std::unexpected(
                    format_text("The shortcut \"{}\" is already registered", shortcut));
            }
            take_over(it, shortcut, std::move(handler));
            return {};
        }
        // Read afresh: the layout may have changed since the last registration.
        keymap_.refresh();
        auto chord = keymap_.chord_for(*acc);
        if (!chord) {
            return std::unexpected(
                format_text("The shortcut \"{}\" cannot be grabbed: {}", shortcut, chord.error()));
        }
        // Held keys of another spelling go to the registration.
        if (auto same = holding(*chord); same != grabs_.end() && same->held) {
            ungrab(*same);
            grabs_.erase(same);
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

    bool hold(std::string_view shortcut) override {
        auto acc = parse_shortcut(shortcut);
        if (!acc || find(*acc) != grabs_.end()) return false;
        const bool function_key = acc->key >= XK_F1 && acc->key <= XK_F24;
        if (acc->modifiers == 0 && !function_key) return false;
        keymap_.refresh();
        auto chord = keymap_.chord_for(*acc);
        if (!chord || holding(*chord) != grabs_.end()) return false;
        auto grabbed = grab_keys(*chord);
        if (!grabbed) return false;
        Grab grab{std::string(shortcut), *acc, *chord, keymap_.num_lock_mask(), *grabbed, {}};
        grab.held = true;
        grabs_.push_back(std::move(grab));
        return true;
    }

    void release_hold(std::string_view shortcut) override {
        auto acc = parse_shortcut(shortcut);
        if (!acc) return;
        if (auto it = find(*acc); it != grabs_.end() && it->held) {
            ungrab(*it);
            grabs_.erase(it);
        }
    }

    std::expected<void, std::string> unregister(std::string_view shortcut) override {
        auto acc = parse_shortcut(shortcut);
        if (!acc) return forward_error(acc);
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
        // Grabbed ahead of its registration, which gets the strokes struck meanwhile.
        bool held = false;
        std::vector<std::pair<ShortcutState, Time>> strokes{};
    };

    // A few strokes are kept for the registration; more would be a key held down or a user
    // who gave up on it.
    static constexpr std::size_t kKeptStrokes = 8;

    void take_over(std::vector<Grab>::iterator it, std::string_view shortcut, Handler handler) {
        it->held = false;
        it->text = std::string(shortcut);
        it->handler = std::move(handler);
        const Accelerator acc = it->acc;
        auto strokes = std::move(it->strokes);
        it->strokes.clear();
        for (auto [state, time] : strokes) {
            // Looked up for each: a handler may unregister its own shortcut.
            auto grab = find(acc);
            if (grab == grabs_.end() || grab->held) break;
            deliver(*grab, state, time);
        }
    }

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
        X11ErrorTrap trap(display_);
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
        X11ErrorTrap trap(display_);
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
        if (grab.held) {
            if (grab.strokes.size() < kKeptStrokes) grab.strokes.emplace_back(state, time);
            return;
        }
        deliver(grab, state, time);
    }

    void deliver(const Grab& grab, ShortcutState state, Time time) {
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

    Display* display_;
    X11Keymap keymap_;
    Window root_;
    bool detectable_repeat_ = false;
    int xkb_event_base_ = -1;
    std::unique_ptr<X11EventSource> events_;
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
