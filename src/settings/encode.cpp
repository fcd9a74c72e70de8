// The two text forms of the record: the indented file and the compact command form.
#include "settings/fields.hpp"
#include "settings/settings.hpp"
#include "util/unicode.hpp"

namespace murvik {
namespace {

using settings_detail::kFieldCount;
using settings_detail::kFields;

// Minimal JSON escapes; "/" and every character from U+0020 up are written unchanged.
void append_string(std::string& out, std::string_view raw) {
    // The record's texts come from JSON and are valid UTF-8; anything else is repaired
    // rather than written as a file that could not be read back.
    std::string repaired;
    if (!is_valid_utf8(raw)) raw = repaired = lossy_utf8(raw);
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void append_value(std::string& out, const Settings& s, std::size_t i) {
    const auto& f = kFields[i];
    if (f.text)
        append_string(out, s.*f.text);
    else if (f.flag)
        out += (s.*f.flag) ? "true" : "false";
    else
        out += std::to_string(s.*f.integer);
}

std::string render(const Settings& s, bool indented) {
    std::string out = "{";
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (indented) out += "\n  ";
        append_string(out, kFields[i].key);
        out += indented ? ": " : ":";
        append_value(out, s, i);
        if (i + 1 < kFieldCount) out += ',';
    }
    if (indented) out += '\n';
    out += '}';
    return out;
}

} // namespace

std::string settings_file_text(const Settings& settings) {
    return render(settings, true);
}

std::string serialize_settings(const Settings& settings) {
    return render(settings, false);
}

} // namespace murvik
