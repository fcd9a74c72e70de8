#pragma once

#include "audio/capture_stream.hpp"

namespace murvik {

// The one process-wide home of the live capture stream, between the start and the stop
// of a dictation. Created empty on first use; lives until the process ends.

// Puts `stream` in the slot. An older stream still there is released first, under the
// lock, so its capture has stopped and its thread ended before the new one is in.
void store_input_stream(CaptureStreamPtr stream);

// Moves the content out and leaves the slot empty; null when there was none.
CaptureStreamPtr take_input_stream();

} // namespace murvik
