#include "app/engine_operations.hpp"

#include <string>
#include <utility>

#include "audio/model_loading.hpp"
#include "audio/whisper_engine.hpp"
#include "dictation/app_state.hpp"
#include "model/catalogue.hpp"
#include "settings/settings.hpp"
#include "util/forward_error.hpp"

namespace murvik {

CommandResult load_model(AppState& state, CredentialStore& store, const std::string& name) {
    auto path = model_path_if_downloaded(name);
    if (!path) {
        return forward_error(path);
    }
    if (!path->has_value()) {
        return std::unexpected("Model '" + name + "' is not downloaded yet");
    }

    const auto [gpu_enabled, gpu_device] = state.settings.with([](const Settings& s) {
        return std::pair{s.gpu_enabled, s.gpu_device};
    });

    // No lock is held while the model loads; a failure leaves slot and settings alone.
    auto model = load_speech_model(**path, gpu_enabled, gpu_device);
    if (!model) {
        return forward_error(model);
    }
    state.whisper_context.set(std::move(*model));

    // The settings lock covers the file write, so no other user sees the new name
    // before it is on disk (or its write has failed).
    auto written = state.settings.with([&](Settings& s) {
        s.model = name;
        return save_settings_file(s, store, s.ai_api_key); // the key itself is unchanged
    });
    if (!written) {
        return forward_error(written);
    }
    return nlohmann::json(nullptr);
}

CommandResult list_gpu_devices_json() {
    // Plain json sorts keys, which for these three gives the record's own order.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& device : list_gpu_devices()) {
        list.push_back({{"id", device.id}, {"name", device.name}, {"vram_mb", device.vram_mb}});
    }
    return list;
}

void install_engine_operations(Operations& ops, AppState& state, CredentialStore& store) {
    // On the model lane: after every load asked for before (the start-up load included),
    // and never beside another load.
    ops.load_model = [&state, &store](std::string name, Reply reply) {
        state.model_lane.queue([&state, &store, name = std::move(name), reply = std::move(reply)] {
            reply(load_model(state, store, name));
        });
    };
    // The device probe takes its time and uses the engine's back end, which a load may be
    // starting at the same moment: on the lane too.
    ops.list_gpu_devices = [&state](Reply reply) {
        state.model_lane.queue([reply = std::move(reply)] { reply(list_gpu_devices_json()); });
    };
}

} // namespace murvik
