/*
 * Fills four Operations slots with lambdas. Two answer at once, from the model catalogue and from
 * the models folder. The other two, download_model and test_ai_polish, hand their result to a
 * Reply callback, turning a success into JSON and passing an error string on unchanged.
 */
#include "lib/network_operations.hpp"

#include "model/catalogue.hpp"
#include "model/download.hpp"
#include "polish/polish.hpp"

namespace murvik {

void install_network_operations(Operations& operations, AppHandle& app) {
    operations.get_available_models = []() -> CommandResult {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& info : model_catalogue())
            list.push_back(nlohmann::json(to_json(info)));
        return list;
    };
    operations.is_model_downloaded = [](std::string name) -> CommandResult {
        return is_model_downloaded(name);
    };
    // Both task commands already run on a task worker, so they may block it.
    operations.download_model = [&app](std::string name, Reply reply) {
        // Each progress report goes out as a "download-progress" event, which is why `app` is
        // captured by reference.
        auto path = download_model(name, [&app](const DownloadProgress& progress) {
            app.emit("download-progress", to_json(progress));
        });
        if (path)
            reply(nlohmann::json(*path));
        else
            reply(std::unexpected(path.error()));
    };
    operations.test_ai_polish = [](std::string provider, std::string api_key, std::string model,
                                   Reply reply) {
        auto answer = test_ai_polish(provider, api_key, model);
        // Both outcomes go to reply, so the caller always gets exactly one answer.
        if (answer)
            reply(nlohmann::json(*answer));
        else
            reply(std::unexpected(answer.error()));
    };
}

} // namespace murvik
