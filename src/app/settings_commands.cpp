/*
 * Reads and writes the live settings record held by AppState. save_settings first compares the new
 * record with the live one under the settings lock. It then persists the record, makes it live and
 * aligns autostart, all before returning. A changed GPU choice queues a model reload on the model
 * lane and calls `done` from there; otherwise `done` runs at once.
 */
#include "app/settings_commands.hpp"

#include <cstdio>

#include "dictation/app_state.hpp"
#include "platform/autostart.hpp"
#include "util/forward_error.hpp"

namespace murvik {

nlohmann::ordered_json get_settings(AppState& state) {
    const Settings copy = state.settings.get();
    // Goes through the settings serializer and back, so the JSON keys keep the record's order.
    return nlohmann::ordered_json::parse(serialize_settings(copy));
}

void save_settings(AppState& state, Autostart& autostart, const SettingsServices& services,
                   Settings new_settings, SaveDone done) {
    struct Compared {
        bool gpu_changed;
        bool old_autostart;
    };
    // Compared before the save, because set() below replaces the live record. For example,
    // gpu_device going from 0 to 1 with gpu_enabled unchanged still counts as a GPU change.
    const Compared compared = state.settings.with([&](const Settings& live) {
        return Compared{live.gpu_enabled != new_settings.gpu_enabled ||
                            live.gpu_device != new_settings.gpu_device,
                        live.autostart};
    });
    const bool gpu_enabled = new_settings.gpu_enabled;
    const std::int32_t gpu_device = new_settings.gpu_device;
    // These are copied out because new_settings is moved into the state below and the queued job
    // needs them.
    const std::string model = new_settings.model;
    const bool new_autostart = new_settings.autostart;

    if (auto saved = services.save_settings_file(new_settings); !saved) {
        done(forward_error(saved));
        return;
    }
    state.settings.set(std::move(new_settings));

    // The enable or disable result is discarded, so a failed autostart change does not fail the
    // save.
    if (new_autostart != compared.old_autostart) {
        (void)(new_autostart ? autostart.enable() : autostart.disable());
    }

    if (!compared.gpu_changed) {
        done({});
        return;
    }
    // Behind any load under way, which ran with the settings it started with: a model it
    // loaded for the old GPU choice is reloaded too. The answer waits for the reload.
    state.model_lane.queue([&state, services, model, gpu_enabled, gpu_device,
                            done = std::move(done)] {
        // With no model in its slot there is nothing to reload.
        if (state.whisper_context.get() != nullptr) {
            auto path = services.model_path_if_downloaded(model);
            // A lookup error or a model not downloaded skips the reload. A failed reload is only
            // logged and leaves the old context in place; either way `done` reports success.
            if (path && *path) {
                auto reloaded = services.create_whisper_context(**path, gpu_enabled, gpu_device);
                if (reloaded) {
                    state.whisper_context.set(std::move(*reloaded));
                } else {
                    const std::string line =
                        "[murvik] GPU reload failed: " + reloaded.error() + "\n";
                    std::fputs(line.c_str(), stderr);
                    std::fflush(stderr);
                }
            }
        }
        done({});
    });
}

} // namespace murvik
