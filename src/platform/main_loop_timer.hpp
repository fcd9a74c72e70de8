#pragma once

#include <chrono>
#include <functional>

namespace murvik {

// Runs `fn` once on the main loop after `delay`; the loop keeps running meanwhile.
using MainLoopTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

// One-shot timers on the toolkit's default main context. Main thread only.
MainLoopTimer default_main_loop_timer();

} // namespace murvik
