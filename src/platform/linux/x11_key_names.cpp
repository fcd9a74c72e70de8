/*
 * Turns the lower-case words of a shortcut string into Accelerator modifier flags and X keysyms.
 * The lookups compare exactly, so callers must lower-case names first. modifier_named and
 * key_named search fixed tables, key_named also reads patterned names such as keyq, digit5,
 * numpad7 and f1 to f24, and character_key turns one UTF-8 character into its keysym through
 * xkbcommon.
 */
#include "platform/linux/x11_key_names.hpp"

#include <map>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <xkbcommon/xkbcommon.h>

#include "platform/global_shortcut.hpp"
#include "util/unicode.hpp"

namespace murvik {

// Several spellings share one flag: ctrl, control, cmdorctrl and commandorcontrol give ctrl, while
// meta, cmd and command give super and option gives alt. Any other name, including an empty one,
// gives nullopt.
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
    // Table names are tried first, so a name such as "find" or "full" never reaches the f-key
    // pattern below.
    if (auto it = names.find(name); it != names.end()) return it->second;

    // Accepts only one or two ASCII digits, so the result stays within 0 to 99.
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
    // Each prefix must be followed by exactly one character: "keym" gives XK_a + 12, which is
    // XK_m, since the Latin letter, digit and keypad digit keysyms are consecutive; "keymm"
    // matches no pattern and gives nullopt.
    if (view.starts_with("key") && letter(view.substr(3))) return XK_a + (view[3] - 'a');
    if (view.starts_with("digit") && digit(view.substr(5))) return XK_0 + (view[5] - '0');
    if (view.starts_with("numpad") && digit(view.substr(6))) return XK_KP_0 + (view[6] - '0');
    // Every name of two or more characters starting with "f" ends here: "f12" gives XK_F1 + 11,
    // which is XK_F12, while "f05" fails the leading-zero check, "f25" the range check and "fx"
    // the digit check.
    if (view.size() >= 2 && view[0] == 'f') {
        if (auto n = number(view.substr(1)); n && *n >= 1 && *n <= 24 && view[1] != '0') {
            return XK_F1 + (*n - 1);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Decodes a single character by hand once is_valid_utf8 has vouched for the bytes: the lead byte
// sets the length, and the part must be exactly that long. For "é" (C3 A9) the length is 2, and
// the code point is (0xC3 & 0x1F) << 6 | (0xA9 & 0x3F) = 0xE9.
std::optional<KeySym> character_key(std::string_view part) {
    if (part.empty() || !is_valid_utf8(part)) return std::nullopt;
    const auto lead = static_cast<unsigned char>(part[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (part.size() != length) return std::nullopt;
    char32_t cp = length == 1 ? lead : lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (part[i] & 0x3F);
    // Space, the C0 controls, DEL and the C1 controls are refused, so a space shortcut must be
    // written by its table name.
    if (cp <= 0x20 || (cp >= 0x7f && cp < 0xA0)) return std::nullopt; // blanks and controls
    const xkb_keysym_t sym = xkb_utf32_to_keysym(cp);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    return KeySym(sym);
}

} // namespace murvik
