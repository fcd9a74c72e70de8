/*
 * Fills two Operations slots: the mode list, and a readiness check that reads the shared AppState.
 */
#include "lib/foundation_operations.hpp"

#include "polish/modes.hpp"

namespace murvik {

void install_foundation_operations(Operations& ops, AppState& state) {
    ops.get_modes = []() -> CommandResult { return modes_json(); };
    // `state` is captured by reference, so it must outlive `ops`.
    ops.is_transcription_ready = [&state]() -> CommandResult {
        return nlohmann::json(is_transcription_ready(state));
    };
}

} // namespace murvik
