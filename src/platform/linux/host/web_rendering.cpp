#include "platform/web_rendering.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace murvik {

bool software_rendering_only(const std::filesystem::path& render_nodes) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(render_nodes, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

bool cpu_web_painting() {
    const char* v = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    return v && *v && std::string_view(v) != "0";
}

void choose_web_rendering(const std::filesystem::path& render_nodes) {
    constexpr const char* kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    if (!software_rendering_only(render_nodes)) return;
    ::setenv(kCpuRendering, "1", 0);
    // Whatever a page still draws through the software rasteriser (a WebGL canvas, say) would
    // by default wake a thread per core for every frame: each wake-up pre-empts one of the
    // speech engine's threads, and the engine's others then wait for it. One thread will do.
    ::setenv("LP_NUM_THREADS", "0", 0);
}

} // namespace murvik
