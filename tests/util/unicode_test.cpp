/*
 * Checks that trimming removes exactly the Unicode White_Space characters, and that lossy UTF-8
 * repair turns each invalid maximal subpart into one replacement character while leaving valid
 * text as it is.
 */
#include "util/unicode.hpp"

#include <gtest/gtest.h>

using namespace murvik;

TEST(Trim, RemovesExactlyWhiteSpace) {
    struct Case {
        std::string in, out;
    };
    // Characters that look blank but are not White_Space must survive, and an invalid byte in the
    // middle is kept while only the spaces around it go.
    const Case cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u0085\u00A0\u1680x\u2000\u200A\u2028\u2029\u202F\u205F\u3000", "x"},
        // Not White_Space: zero-width space, BOM, Mongolian vowel separator.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"\uFEFFx", "\uFEFFx"},
        {"\u180Ex", "\u180Ex"},
        {"\u3000\u3000", ""},
        {"  \xff ", "\xff"},
    };
    // The input is streamed with each failure so the failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
    struct Case {
        std::string in, out;
    };
    // R is the replacement character that each invalid subpart becomes; a truncated sequence that
    // could still have been valid counts as one subpart, while a lead byte that can never start a
    // valid sequence counts alone.
    const std::string R = "\uFFFD";
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\x80z", "a" + R + "z"},
        {"\xC0\xAF", R + R},                 // overlong lead: each byte alone
        {"\xE0\x80\x80", R + R + R},         // E0 needs A0..BF second
        {"\xED\xA0\x80", R + R + R},         // surrogate
        {"\xE2\x82", R},                     // truncated 3-byte: one subpart
        {"\xE2\x82z", R + "z"},
        {"\xF0\x9F\x98", R},                 // truncated 4-byte
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // The Unicode Standard's example, table 3-8.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out);
        // Validity is cross-checked against repair: an input counts as valid exactly when lossy
        // repair leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}
