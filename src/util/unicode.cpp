/*
 * Decodes UTF-8 one character at a time by the Unicode well-formedness rules, and builds trimming,
 * validation and lossy repair on that single decoder. decode_at reads forward from a start byte.
 * decode_before finds the character that ends at a position by trying start offsets one to four
 * bytes back. append_utf8 encodes a code point and is used here only to write U+FFFD.
 */
#include "util/unicode.hpp"

#include <cstdint>

namespace murvik {

namespace {

struct Decoded {
    char32_t cp;     // U+FFFD when ill-formed
    std::size_t len; // bytes consumed: the whole character, or the maximal subpart
    bool ok;
};

// Decodes one character at `pos`. For an ill-formed sequence, `len` covers the maximal
// subpart (the longest prefix of a well-formed sequence), at least one byte.
Decoded decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<std::uint8_t>(s[pos]);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need;
    char32_t cp;
    // Narrowing the second byte's range rejects overlong forms (E0 needs A0..BF, F0 needs 90..BF).
    // It also rejects UTF-16 surrogates (ED stops at 9F) and code points above U+10FFFF (F4 stops
    // at 8F).
    std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes 80..BF, the overlong leads C0 and C1, and F5..FF cannot start a
        // character, so each is one ill-formed byte.
        return {0xFFFD, 1, false};
    }

    std::size_t i = 1;
    for (; i <= need; ++i) {
        // A sequence cut off by the end of the text consumes the i bytes present: for E2 82 at the
        // end, len is 2.
        if (pos + i >= s.size()) return {0xFFFD, i, false};
        const auto b = static_cast<std::uint8_t>(s[pos + i]);
        const std::uint8_t l = i == 1 ? lo : 0x80;
        const std::uint8_t h = i == 1 ? hi : 0xBF;
        // The offending byte is not consumed: for E2 82 41, len is 2 and the next call decodes 41
        // as 'A'.
        if (b < l || b > h) return {0xFFFD, i, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes the character that ends just before `end`, or returns ok=false.
Decoded decode_before(std::string_view s, std::size_t end) {
    // A character is at most 4 bytes; find a start byte whose decoding ends exactly at `end`.
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        const auto d = decode_at(s, end - back);
        // Requiring len == back rejects a start whose character would stop short of `end` or run
        // past it.
        if (d.ok && d.len == back) return d;
    }
    return {0xFFFD, 1, false};
}

} // namespace

bool is_white_space(char32_t cp) {
    switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    // Both loops stop at the first ill-formed or non-space character. end never passes begin, so
    // text that is all white space gives an empty view.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decode_at(text, begin);
        if (!d.ok || !is_white_space(d.cp)) break;
        begin += d.len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto d = decode_before(text, end);
        if (!d.ok || !is_white_space(d.cp)) break;
        end -= d.len;
    }
    return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_at(bytes, i);
        if (!d.ok) return false;
        i += d.len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // This is only a size hint: each replaced byte run becomes three bytes (EF BF BD), so the
    // output can be longer than the input.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_at(bytes, i);
        if (d.ok)
            out.append(bytes.substr(i, d.len));
        else
            append_utf8(out, 0xFFFD);
        i += d.len;
    }
    return out;
}

} // namespace murvik
