#pragma once

#include <functional>
#include <string>

#include "app/operations.hpp"
#include "model/catalogue.hpp"
#include "model/download.hpp"
#include "platform/app_handle.hpp"
#include "polish/polish.hpp"

namespace murvik {

// Where the network commands go. The defaults are the real addresses; tests point
// them at local servers.
struct NetworkEndpoints {
    // The address a model is fetched from; empty means the catalogue's own `url`.
    std::function<std::string(const ModelInfo&)> model_url;
    // The bounds and trust of a download from `model_url`.
    DownloadTransport download;
    PolishEndpoints polish;
};

// Fills get_available_models, is_model_downloaded, download_model and test_ai_polish.
// `app` must outlive the operations (it receives the "download-progress" events).
void install_network_operations(Operations& operations, AppHandle& app);
void install_network_operations(Operations& operations, AppHandle& app, NetworkEndpoints endpoints);

} // namespace murvik
