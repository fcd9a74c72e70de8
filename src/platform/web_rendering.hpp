#pragma once

#include <filesystem>

namespace murvik {

// Picks how web pages are painted, before any web process starts (called first in main,
// while the process has one thread). With no GPU to render on, WebKit's GL path runs on a
// software rasteriser that costs far more memory and time than painting on the CPU
// directly, so pages are painted on the CPU then, and the software rasteriser left to the
// compositor draws on one thread; a choice in the environment stays.
void choose_web_rendering(const std::filesystem::path& render_nodes = "/dev/dri");

// True when pages are painted on the CPU (chosen above or in the environment). The windows
// then paint without WebKit's compositor, which would draw through a software rasteriser.
bool cpu_web_painting();

// True when `render_nodes` holds no render node (renderD*): no hardware GL is reachable.
bool software_rendering_only(const std::filesystem::path& render_nodes);

} // namespace murvik
