#pragma once

namespace murvik {

// Every transcription builds a fresh decoding state of a few hundred MB and frees it at
// the end. Left to its defaults, glibc serves such blocks with mmap and hands them back at
// free, so each dictation faults the whole state in again. Called once at start-up, before
// any thread exists: freed blocks stay in the heap for the next dictation instead.
void keep_freed_memory();

} // namespace murvik
