#pragma once

#include "lib/operations.hpp"
#include "platform/app_handle.hpp"

namespace murvik {

// Fills get_available_models, is_model_downloaded, download_model and test_ai_polish.
// `app` must outlive the operations (it receives the "download-progress" events).
void install_network_operations(Operations& operations, AppHandle& app);

} // namespace murvik
