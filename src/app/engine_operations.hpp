#pragma once

#include <expected>
#include <string>

#include "app/operations.hpp"

namespace murvik {

struct AppState;
class CredentialStore;

// Loads a catalogue model into the dictation state and records it as the configured
// model in settings.json. Null on success, else the first error met.
CommandResult load_model(AppState& state, CredentialStore& store, const std::string& name);

// The Vulkan devices as a JSON array of {id, name, vram_mb}; never fails.
CommandResult list_gpu_devices_json();

// Fills load_model and list_gpu_devices.
void install_engine_operations(Operations& ops, AppState& state, CredentialStore& store);

} // namespace murvik
