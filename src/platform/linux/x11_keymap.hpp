#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "platform/global_shortcut.hpp"

namespace murvik {

// A physical key and the exact modifier state that strikes a shortcut.
struct X11KeyChord {
    unsigned keycode = 0;
    unsigned modifiers = 0;
    friend bool operator==(const X11KeyChord&, const X11KeyChord&) = default;
};

// The server's keyboard mapping as XKB describes it, read at construction and again by
// refresh() after the layout changed.
class X11Keymap {
  public:
    explicit X11Keymap(Display* display);
    ~X11Keymap();
    X11Keymap(const X11Keymap&) = delete;
    X11Keymap& operator=(const X11Keymap&) = delete;

    void refresh();

    // The key that produces the accelerator's symbol on the current layout, and the
    // accelerator's modifiers plus those that the symbol's level needs (Shift for "!" on a
    // US layout, AltGr for "€" on a Turkish one). Fails when no key produces it.
    std::expected<X11KeyChord, std::string> chord_for(const Accelerator& acc) const;

    // Modifiers that only lock (Caps Lock, Num Lock): a grab covers every combination of them.
    unsigned lock_mask() const { return LockMask | num_lock_mask_; }
    unsigned num_lock_mask() const { return num_lock_mask_; }

  private:
    unsigned mask_of(KeySym sym) const;

    Display* display_;
    XkbDescPtr xkb_ = nullptr;
    unsigned group_ = 0;
    unsigned num_lock_mask_ = 0;
    unsigned alt_mask_ = Mod1Mask;
    unsigned super_mask_ = Mod4Mask;
};

} // namespace murvik
