#include "util/allocator.hpp"

#include <malloc.h>

namespace murvik {

void keep_freed_memory() {
    // No mmap for large blocks: they come from the main heap, where a free keeps them.
    // (Thread arenas cannot hold blocks this large and pass them to the main heap.)
    mallopt(M_MMAP_MAX, 0);
    // Give memory back only when more than 1 GiB lies free at the top of the heap, so the
    // largest model's state survives from one dictation to the next.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

} // namespace murvik
