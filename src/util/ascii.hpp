#pragma once

#include <string>
#include <string_view>

namespace murvik {

// Protocol text (header names, schemes, hosts, key names) is ASCII and compared without
// regard to case by ASCII rules alone. <cctype> follows the process locale, which GTK sets
// from the environment: under tr_TR, std::tolower('I') is not 'i'.

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_alnum(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

// Whether `text` begins with `prefix`, letters compared in either case.
constexpr bool ascii_starts_with_ci(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    return true;
}

} // namespace murvik
