#include "lib/run.hpp"
#include "util/allocator.hpp"

int main(int argc, char** argv) {
    murvik::keep_freed_memory();
    return murvik::run(argc, argv);
}
