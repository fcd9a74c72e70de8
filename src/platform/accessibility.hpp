#pragma once

#include <chrono>
#include <span>

namespace murvik {

// What the desktop's accessibility bus did when asked, found the way the toolkit's bridge to
// it looks for it.
enum class AccessibilityBus {
    answers,     // it took a connection and answered its greeting
    unreachable, // there is none, or it refused at once: the bridge gives up at once too
    silent,      // no answer within the limit: the bridge would wait on it without end
};

AccessibilityBus probe_accessibility_bus(std::chrono::milliseconds limit);

// Called first in main, while the process has one thread. The toolkit connects to the
// accessibility bus while it starts and waits for its answers without a bound, so a bus that
// has hung (its daemon stopped, or starved on a loaded machine) would hold the program before
// its first window. When the bus stays silent for `limit`, this run goes without the bridge
// and says so; a choice in the environment stays.
void choose_accessibility(std::chrono::milliseconds limit = std::chrono::seconds(5));

// The variables choose_accessibility set: this run's alone, never for the programs it opens.
std::span<const char* const> accessibility_variables_set();

} // namespace murvik
