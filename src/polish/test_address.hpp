#pragma once

#include <string>

namespace murvik {

// Test builds only: when MURVIK_TEST_AI_BASE_URL is set (for example
// "http://127.0.0.1:4321"), every provider address keeps its path but is sent to that
// scheme, host and port, so end-to-end tests can answer for the providers. Release
// builds send every address unchanged.
#ifdef MURVIK_TEST_BUILD
std::string ai_request_address(const std::string& url);
#else
inline const std::string& ai_request_address(const std::string& url) { return url; }
#endif

} // namespace murvik
