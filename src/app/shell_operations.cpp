#include "app/shell_operations.hpp"

#include "audio/model_loading.hpp"
#include "dictation/app_state.hpp"
#include "app/diagnostics.hpp"
#include "app/settings_commands.hpp"
#include "model/catalogue.hpp"
#include "platform/app_handle.hpp"
#include "settings/folders.hpp"
#include "settings/settings.hpp"
#include "util/forward_error.hpp"

namespace murvik {

void install_shell_operations(Operations& ops, AppState& state, AppHandle& app,
                              CredentialStore& store, Autostart& autostart) {
    // Whichever command writes the settings, the window hears that an unreadable file was kept.
    on_unreadable_settings_kept(
        [&app](const std::filesystem::path& kept) { app.emit("settings-file-kept", kept.string()); });

    ops.get_settings = [&state]() -> CommandResult { return get_settings(state); };

    // The credential store may take seconds to answer (a keyring that hangs, one that was
    // restarted), so the save runs on the model lane: off the main loop, after the saves and
    // loads asked for before it, and never beside load_model's own write of the file.
    ops.save_settings = [&state, &store, &autostart](Settings next, Reply reply) {
        state.model_lane.queue([&state, &store, &autostart, next = std::move(next),
                                reply = std::move(reply)]() mutable {
            const SettingsServices services{
                [&store, &state](const Settings& s) {
                    // Called before the live record is replaced: its key is the one held
                    // until now.
                    const std::string held =
                        state.settings.with([](const Settings& live) { return live.ai_api_key; });
                    return save_settings_file(s, store, held);
                },
                model_path_if_downloaded, load_speech_model};
            save_settings(state, autostart, services, std::move(next),
                          [reply = std::move(reply)](std::expected<void, std::string> saved) {
                              if (!saved)
                                  reply(forward_error(saved));
                              else
                                  reply(nlohmann::ordered_json(nullptr));
                          });
        });
    };

    ops.get_diagnostics = [&state]() -> CommandResult {
        auto d = get_diagnostics(state, {app_data_dir, models_dir, model_path_if_downloaded});
        if (!d) return forward_error(d);
        return to_json(*d);
    };
}

} // namespace murvik
