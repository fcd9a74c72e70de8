#pragma once

#include <string>
#include <system_error>

namespace murvik {

// The system's message for an error number followed by the number, for example
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

} // namespace murvik
