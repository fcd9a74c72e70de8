#pragma once
// Test build only: every console message of a page goes to standard error as one line
// "[murvik] console: {window} {level}: {text}", so the end-to-end suite can read what only the
// console shows.
#include <string>

#include <webkit2/webkit2.h>

namespace murvik {

void install_test_console(WebKitUserContentManager* content, const std::string& label);

} // namespace murvik
