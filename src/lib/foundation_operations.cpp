#include "lib/foundation_operations.hpp"

#include "polish/modes.hpp"

namespace murvik {

void install_foundation_operations(Operations& ops, AppState& state) {
    // CommandResult holds a plain json, whose objects keep their keys sorted; callers that
    // need the fixed key order on the wire use modes_json() itself.
    ops.get_modes = []() -> CommandResult { return nlohmann::json(modes_json()); };
    ops.is_transcription_ready = [&state]() -> CommandResult {
        return nlohmann::json(is_transcription_ready(state));
    };
}

} // namespace murvik
