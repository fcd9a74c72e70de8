#pragma once

#include <string>
#include <string_view>

namespace murvik {

// True when `cp` has the Unicode White_Space property (exactly the 25 code points).
bool is_white_space(char32_t cp);

// Removes leading and trailing White_Space characters from UTF-8 text. Ill-formed
// bytes are never white space, so they stop the trim where they stand.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal subpart of an ill-formed sequence
// with U+FFFD, as the Unicode Standard recommends (chapter 3, "U+FFFD Substitution
// of Maximal Subparts").
std::string lossy_utf8(std::string_view bytes);

} // namespace murvik
