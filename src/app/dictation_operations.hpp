#pragma once

#include "dictation/recording.hpp"
#include "app/operations.hpp"

namespace murvik {

struct AppState;
class AppHandle;

// The program's own capture, engine, modes, vocabulary, polish, history and task pools.
DictationServices real_dictation_services();

// Fills start_recording, stop_recording, auto_paste and copy_to_clipboard.
void install_dictation_operations(Operations& ops, AppState& state, AppHandle& app);

} // namespace murvik
