#include "app/run.hpp"

#include <cstdio>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "config/app_config.hpp"
#include "app/dispatcher.hpp"
#include "app/operations.hpp"
#include "platform/assets.hpp"
#include "platform/autostart.hpp"
#include "platform/webview_host.hpp"
#include "settings/settings.hpp"
#include "util/os_error.hpp"

#ifdef MURVIK_HAVE_STATE
#include "dictation/app_state.hpp"
#endif
#include "platform/credential_store.hpp"
#include "app/setup.hpp"
// ---- operation installers: one include per unit ----
#ifdef MURVIK_HAVE_FOUNDATION_OPS
#include "app/foundation_operations.hpp"
#endif
#ifdef MURVIK_HAVE_STORE_OPS
#include "app/store_operations.hpp"
#endif
#ifdef MURVIK_HAVE_NETWORK_OPS
#include "app/network_operations.hpp"
#endif
#ifdef MURVIK_HAVE_ENGINE_OPS
#include "app/engine_operations.hpp"
#endif
#ifdef MURVIK_HAVE_DICTATION_OPS
#include "app/dictation_operations.hpp"
#endif
#ifdef MURVIK_HAVE_SHELL
#include "app/shell_operations.hpp"
#endif
// ---- end of operation installers ----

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

#ifndef MURVIK_HAVE_SECRET_STORE
// Used only while the credential store is not part of the build: no key is stored.
class NoCredentialStore final : public CredentialStore {
  public:
    std::expected<std::optional<std::string>, std::string> read() override { return std::nullopt; }
    std::expected<void, std::string> write(const std::string&) override {
        return std::unexpected(std::string("no credential store in this build"));
    }
    std::expected<void, std::string> remove() override { return {}; }
};
#endif

} // namespace

int run(int argc, char** argv) {
    // 1. Settings: never fails, writes nothing.
#ifdef MURVIK_HAVE_SECRET_STORE
    CredentialStore& credentials = system_credential_store();
#else
    static NoCredentialStore no_store;
    CredentialStore& credentials = no_store;
#endif
    Settings settings = load_settings(credentials);

    // 2. The dictation state, before any facility or window exists.
#ifdef MURVIK_HAVE_STATE
    auto state = std::make_shared<AppState>(settings);
#endif

    // 3. Facilities, single instance first.
    std::vector<std::string> launch_args(argv, argv + argc);
    SecondLaunchHandler on_second_launch = [](HostContext& host, std::vector<std::string> args,
                                              std::string cwd) {
#ifdef MURVIK_HAVE_SHELL
        on_second_instance(host, args, cwd);
#else
        (void)args;
        (void)cwd;
        show_main(host);
#endif
    };
    AppBuilder builder;
    builder.facility(single_instance_facility(on_second_launch, std::move(launch_args)))
        .facility(clipboard_facility())
        .facility(global_shortcut_facility())
        .facility(notification_facility())
        .facility(shell_facility())
        .facility(autostart_facility());

    // 4. Managed state.
#ifdef MURVIK_HAVE_STATE
#endif

#ifdef MURVIK_HAVE_SHELL
    // Once this is known to be the one instance, the configured model loads beside
    // everything that follows (the display, the windows, their pages); set-up reports it
    // when it reaches its model step.
    builder.started([state] { begin_configured_model_load(*state); });
#endif

    // 5. The set-up hook, then the command dispatcher.
    builder.setup([&](HostContext& host) -> std::expected<void, std::string> {
#ifdef MURVIK_HAVE_SHELL
        Autostart* autostart = host.autostart();
        if (!autostart) return std::unexpected(std::string("the autostart facility is missing"));
        return setup_app(host, *state, *autostart);
#else
        std::puts("[murvik] started");
        std::fflush(stdout);
        if (AppWindow* main = host.window("main")) {
            if (settings.start_minimized)
                main->hide();
            else
                main->show();
        }
        return {};
#endif
    });

    Operations operations;
    HostContext& app = builder.handle();
    [[maybe_unused]] Autostart* autostart = app.autostart();
    // ---- install block: each unit fills its own commands, one line each ----
#ifdef MURVIK_HAVE_FOUNDATION_OPS
    install_foundation_operations(operations, *state);
#endif
#ifdef MURVIK_HAVE_STORE_OPS
    install_store_operations(operations);
#endif
#ifdef MURVIK_HAVE_NETWORK_OPS
    install_network_operations(operations, app);
#endif
#ifdef MURVIK_HAVE_ENGINE_OPS
    install_engine_operations(operations, *state, credentials);
#endif
#ifdef MURVIK_HAVE_DICTATION_OPS
    install_dictation_operations(operations, *state, app);
#endif
#ifdef MURVIK_HAVE_SHELL
    if (autostart) install_shell_operations(operations, *state, app, credentials, *autostart);
#endif
    // ---- end of install block ----
    auto dispatcher = std::make_shared<const Dispatcher>(std::move(operations));
    builder.invoke_handler([dispatcher](std::string_view command,
                                        const nlohmann::ordered_json& args, InvokeReply reply) {
        return dispatcher->invoke(command, args, std::move(reply));
    });

    // 6. Configuration, on its own thread.
    AppConfig config = configuration();

    // 7. Run: returns only when the application cannot be built or run.
    auto ran = builder.run(config, serve_asset);
    if (!ran) fatal("error while running Murvik: " + ran.error());
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

} // namespace murvik
