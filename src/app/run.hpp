#pragma once

namespace murvik {

// Starts the program and runs its event loop; gives the process exit status.
int run(int argc, char** argv);

} // namespace murvik
