#pragma once

#include "dictation/app_state.hpp"
#include "app/operations.hpp"

namespace murvik {

// Fills get_modes and is_transcription_ready. `state` must outlive `ops`.
void install_foundation_operations(Operations& ops, AppState& state);

} // namespace murvik
