#include "platform/linux/x11_keymap.hpp"

#include <bit>
#include <cstdio>
#include <optional>
#include <tuple>

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "util/format_text.hpp"

namespace murvik {
namespace {

// Keysyms that stand for a character (legacy sets and the Unicode range), not keypad or
// function keys, which also have a character code but are different keys.
bool is_character(KeySym sym) {
    return (sym >= 0x20 && sym < 0xfe00) || (sym >= 0x01000000 && sym <= 0x0110ffff);
}

// One spelling per character, lower case: a layout may name "ğ" gbreve or U011F.
KeySym normalised(KeySym sym) {
    if (!is_character(sym)) return sym;
    const std::uint32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
    if (cp < 0x20 || cp == 0x7f) return sym;
    const xkb_keysym_t canonical = xkb_utf32_to_keysym(cp);
    return xkb_keysym_to_lower(canonical ? canonical : static_cast<xkb_keysym_t>(sym));
}

std::string key_text(KeySym sym) {
    if (is_character(sym)) {
        char utf8[8] = {};
        if (xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), utf8, sizeof utf8) > 1) {
            return utf8;
        }
    }
    const char* name = XKeysymToString(sym);
    if (name) return name;
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(sym));
    return hex;
}

} // namespace

X11Keymap::X11Keymap(Display* display) : display_(display) {
    refresh();
}

X11Keymap::~X11Keymap() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
}

void X11Keymap::refresh() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ =
        XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    XkbStateRec state{};
    group_ = XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    num_lock_mask_ = mask_of(XK_Num_Lock);
    alt_mask_ = mask_of(XK_Alt_L);
    if (!alt_mask_) alt_mask_ = Mod1Mask;
    super_mask_ = mask_of(XK_Super_L);
    if (!super_mask_) super_mask_ = Mod4Mask;
}

// The real modifiers that the keys carrying `sym` set.
unsigned X11Keymap::mask_of(KeySym sym) const {
    if (!xkb_ || !xkb_->map || !xkb_->map->modmap) return 0;
    unsigned mask = 0;
    for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
        const int groups = XkbKeyNumGroups(xkb_, kc);
        for (int g = 0; g < groups; ++g) {
            for (int level = 0; level < XkbKeyGroupWidth(xkb_, kc, g); ++level) {
                if (XkbKeySymEntry(xkb_, kc, level, g) == sym) mask |= xkb_->map->modmap[kc];
            }
        }
    }
    return mask & 0xff;
}

std::expected<X11KeyChord, std::string> X11Keymap::chord_for(const Accelerator& acc) const {
    unsigned wanted = 0;
    if (acc.modifiers & Accelerator::ctrl) wanted |= ControlMask;
    if (acc.modifiers & Accelerator::shift) wanted |= ShiftMask;
    if (acc.modifiers & Accelerator::alt) wanted |= alt_mask_;
    if (acc.modifiers & Accelerator::super) wanted |= super_mask_;
    const KeySym target = normalised(acc.key);
    // With Shift the capital as written tells the keys apart (Turkish I is Shift and ı, İ
    // Shift and i); without it the lower case does, as Caps Lock reaches capitals for free.
    const KeySym preferred =
        (acc.modifiers & Accelerator::shift) && acc.written ? KeySym(acc.written) : KeySym(acc.key);
    const unsigned locks = lock_mask();

    // The modifiers that select a level of a key type; level 1 needs none.
    auto level_mods = [&](XkbKeyTypePtr type, int level) -> std::optional<unsigned> {
        if (level == 0) return 0u;
        std::optional<unsigned> best;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& entry = type->map[i];
            if (!entry.active || entry.level != level) continue;
            const unsigned mask = entry.mods.mask & ~locks;
            if (!best || std::popcount(mask) < std::popcount(*best)) best = mask;
        }
        return best;
    };

    // Preferred: the current group, the fewest modifiers beyond those asked for, the very
    // symbol rather than the same letter in another case, the lowest level.
    using Cost = std::tuple<bool, int, bool, int, int>;
    std::optional<Cost> best_cost;
    X11KeyChord best;
    if (xkb_ && xkb_->map) {
        for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
            const int groups = XkbKeyNumGroups(xkb_, kc);
            for (int g = 0; g < groups; ++g) {
                XkbKeyTypePtr type = XkbKeyKeyType(xkb_, kc, g);
                for (int level = 0; level < XkbKeyGroupWidth(xkb_, kc, g); ++level) {
                    const KeySym sym = XkbKeySymEntry(xkb_, kc, level, g);
                    if (sym == NoSymbol || normalised(sym) != target) continue;
                    const auto needed = level_mods(type, level);
                    if (!needed) continue;
                    const Cost cost{static_cast<unsigned>(g) != group_ % groups,
                                    std::popcount(*needed & ~wanted), sym != preferred, level, kc};
                    if (!best_cost || cost < *best_cost) {
                        best_cost = cost;
                        best = {static_cast<unsigned>(kc), (wanted | *needed) & ~locks};
                    }
                }
            }
        }
    }
    if (!best_cost) {
        return std::unexpected(
            format_text("no key of the current keyboard layout types \"{}\"",
                        key_text(acc.written ? acc.written : acc.key)));
    }
    return best;
}

} // namespace murvik
