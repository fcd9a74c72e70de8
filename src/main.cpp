#include "lib/run.hpp"
#include "platform/web_rendering.hpp"
#include "util/allocator.hpp"

int main(int argc, char** argv) {
    murvik::keep_freed_memory();
    murvik::choose_web_rendering();
    return murvik::run(argc, argv);
}
