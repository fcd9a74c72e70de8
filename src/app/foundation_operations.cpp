#include "app/foundation_operations.hpp"

#include "polish/modes.hpp"

namespace murvik {

void install_foundation_operations(Operations& ops, AppState& state) {
    ops.get_modes = []() -> CommandResult { return modes_json(); };
    // Asked while a model loads, the answer is that of the finished load.
    ops.is_transcription_ready = [&state](Reply reply) {
        state.model_lane.after(
            [&state, reply = std::move(reply)] { reply(nlohmann::json(is_transcription_ready(state))); });
    };
}

} // namespace murvik
