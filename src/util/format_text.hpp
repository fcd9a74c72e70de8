#pragma once

#include <string>
#include <string_view>

namespace murvik {

// g++ 12 has no <format>: "{}" in the pattern is replaced by each argument in turn.
inline void append_text(std::string& out, std::string_view text) {
    out += text;
}
inline void append_text(std::string& out, int number) {
    out += std::to_string(number);
}

template <typename... Args> std::string format_text(std::string_view pattern, const Args&... args) {
    std::string out;
    auto next = [&](const auto& arg) {
        std::size_t at = pattern.find("{}");
        out += pattern.substr(0, at);
        append_text(out, arg);
        pattern.remove_prefix(at == std::string_view::npos ? pattern.size() : at + 2);
    };
    (next(args), ...);
    out += pattern;
    return out;
}

} // namespace murvik
