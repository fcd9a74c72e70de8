/*
 * Fills the network members of Operations: the catalogue list and the download check answer at
 * once, while download_model and test_ai_polish answer through their Reply. Both overloads share
 * one NetworkEndpoints, and the one-argument overload passes default-constructed endpoints. The
 * endpoints are moved into a shared_ptr held by the lambdas, so they stay valid after install
 * returns. Download progress goes out as ordered "download-progress" events on `app`, which the
 * lambdas hold by reference.
 */
#include "app/network_operations.hpp"

#include <memory>

#include "model/download.hpp"
#include "util/forward_error.hpp"
#include "util/task_pool.hpp"

namespace murvik {

void install_network_operations(Operations& operations, AppHandle& app) {
    install_network_operations(operations, app, NetworkEndpoints{});
}

void install_network_operations(Operations& operations, AppHandle& app,
                                NetworkEndpoints endpoints) {
    // Shared and const, so the download lambda, each posted download job and the polish lambda
    // read one set of endpoints, with no copy per call.
    auto shared = std::make_shared<const NetworkEndpoints>(std::move(endpoints));

    operations.get_available_models = []() -> CommandResult {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& info : model_catalogue())
            list.push_back(to_json(info));
        return list;
    };
    operations.is_model_downloaded = [](std::string name) -> CommandResult {
        return is_model_downloaded(name);
    };
    // A download may take minutes (or stall until its bound ends it): it leaves the task
    // worker at once for a worker of its own pool.
    operations.download_model = [&app, shared](std::string name, Reply reply) {
        download_pool().post([&app, shared, name = std::move(name), reply = std::move(reply)] {
            auto on_progress = [&app](const DownloadProgress& progress) {
                app.emit_ordered("download-progress", to_json(progress));
            };
            std::expected<std::string, std::string> path;
            auto info = find_model(name);
            // Only a catalogue entry together with a model_url override routes the download
            // through the injected address and transport. A name missing from the catalogue, or an
            // empty model_url, falls back to the two-argument overload.
            if (info && shared->model_url)
                path = download_model(name, on_progress, shared->model_url(**info),
                                      shared->download);
            else
                path = download_model(name, on_progress);
            // Each branch calls reply once, on the download pool's thread.
            if (path)
                reply(nlohmann::ordered_json(*path));
            else
                reply(forward_error(path));
        });
    };
    // Polish requests are bounded (see polish), so they may block a task worker.
    operations.test_ai_polish = [shared](std::string provider, std::string api_key,
                                         std::string model, Reply reply) {
        auto answer = test_ai_polish(provider, api_key, model, shared->polish);
        if (answer)
            reply(nlohmann::ordered_json(*answer));
        else
            reply(forward_error(answer));
    };
}

} // namespace murvik
