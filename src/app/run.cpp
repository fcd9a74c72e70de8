#include "app/run.hpp"

#include <cstdio>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "app/dictation_operations.hpp"
#include "app/dispatcher.hpp"
#include "app/engine_operations.hpp"
#include "app/foundation_operations.hpp"
#include "app/network_operations.hpp"
#include "app/operations.hpp"
#include "app/setup.hpp"
#include "app/shell_operations.hpp"
#include "app/store_operations.hpp"
#include "config/app_config.hpp"
#include "dictation/app_state.hpp"
#include "platform/autostart.hpp"
#include "platform/credential_store.hpp"
#include "platform/single_instance.hpp"
#include "platform/webview_host.hpp"
#include "settings/settings.hpp"
#include "ui/assets.hpp"
#include "util/os_error.hpp"

namespace murvik {
namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(101);
}

struct ConfigJob {
    std::expected<AppConfig, std::string> result = std::unexpected(std::string("not built"));
};

void* build_config(void* data) {
    pthread_setname_np(pthread_self(), "murvik-config");
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->result = build_app_config();
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string(e.what()));
    }
    return nullptr;
}

// The configuration is built on a thread of its own with a large stack, and waited for at once.
AppConfig configuration() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kConfigStackBytes);
    ConfigJob job;
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, build_config, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
    pthread_join(thread, nullptr);
    if (!job.result) {
        fatal("failed to create the generated application configuration: " + job.result.error());
    }
    return std::move(*job.result);
}

ServedFile serve_asset(std::string_view path) {
    Asset asset = asset_or_index(path);
    return ServedFile{std::move(asset.bytes), std::move(asset.content_type)};
}

} // namespace

int run(int argc, char** argv) {
    // 1. Settings: never fails, writes nothing. The stored AI key comes later, once the
    // model has started loading: it is asked of the Secret Service, and the load needs none.
    CredentialStore& credentials = system_credential_store();
    Settings settings = load_settings_file();

    // 2. The dictation state, before any facility or window exists.
    auto state = std::make_shared<AppState>(settings);

    // 3. Facilities, single instance first.
    std::vector<std::string> launch_args = launch_arguments(argc, argv);
    SecondLaunchHandler on_second_launch = [](HostContext& host, std::vector<std::string> args,
                                              std::string cwd) {
        on_second_instance(host, args, cwd);
    };
    AppBuilder builder;
    builder.facility(single_instance_facility(on_second_launch, std::move(launch_args)))
        .facility(clipboard_facility())
        .facility(global_shortcut_facility())
        .facility(notification_facility())
        .facility(shell_facility())
        .facility(autostart_facility());

    // Once this is known to be the one instance, the configured model loads beside
    // everything that follows (the AI key, the display, the windows, their pages); set-up
    // reports it when it reaches its model step.
    builder.started([state, &credentials] {
        begin_configured_model_load(*state);
        // Read outside the settings lock, which the load's report takes.
        Settings keyed = state->settings.get();
        read_stored_key(keyed, credentials);
        state->settings.with([&](Settings& s) { s.ai_api_key = std::move(keyed.ai_api_key); });
    });

    // 4. The set-up hook, then the command dispatcher.
    builder.setup([&](HostContext& host) -> std::expected<void, std::string> {
        Autostart* autostart = host.autostart();
        if (!autostart) return std::unexpected(std::string("the autostart facility is missing"));
        return setup_app(host, *state, *autostart);
    });

    Operations operations;
    HostContext& app = builder.handle();
    Autostart* autostart = app.autostart();
    install_foundation_operations(operations, *state);
    install_store_operations(operations);
    install_network_operations(operations, app);
    install_engine_operations(operations, *state, credentials);
    install_dictation_operations(operations, *state, app);
    if (autostart) install_shell_operations(operations, *state, app, credentials, *autostart);
    auto dispatcher = std::make_shared<const Dispatcher>(std::move(operations));
    builder.invoke_handler([dispatcher](std::string_view command,
                                        const nlohmann::ordered_json& args, InvokeReply reply) {
        return dispatcher->invoke(command, args, std::move(reply));
    });

    // 5. Configuration, on its own thread.
    AppConfig config = configuration();

    // 6. Run: returns only when the application cannot be built or run.
    auto ran = builder.run(config, serve_asset);
    if (!ran) fatal("error while running Murvik: " + ran.error());
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

} // namespace murvik
