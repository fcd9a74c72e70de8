/*
 * In test builds, sends each provider address to the origin in MURVIK_TEST_AI_BASE_URL while
 * keeping its path; an unset or empty variable leaves the address unchanged.
 */
#include "polish/test_address.hpp"

#ifdef MURVIK_TEST_BUILD

#include <cstdlib>

namespace murvik {

std::string ai_request_address(const std::string& url) {
    const char* base = std::getenv("MURVIK_TEST_AI_BASE_URL");
    if (!base || !*base) return url;
    std::string origin(base);
    // Dropping trailing slashes keeps a single "/" between the origin and the path.
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    // The path starts at the first "/" after "scheme://host:port".
    const auto scheme_end = url.find("://");
    const auto path_start =
        url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    return origin + (path_start == std::string::npos ? std::string() : url.substr(path_start));
}

} // namespace murvik

#endif
