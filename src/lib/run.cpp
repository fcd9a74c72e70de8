#include "lib/run.hpp"

#include <cstdio>

namespace murvik {

int run(int, char**) {
    // The desktop shell is not wired in yet: report and leave.
    std::fputs("[murvik] the desktop shell is not built yet; nothing to show\n", stdout);
    return 0;
}

} // namespace murvik
