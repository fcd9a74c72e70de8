#pragma once

#include "app/operations.hpp"

namespace murvik {

class AppHandle;
class Autostart;
class CredentialStore;
struct AppState;

// Fills get_settings, save_settings and get_diagnostics. The references must live as long
// as the table.
void install_shell_operations(Operations& ops, AppState& state, AppHandle& app,
                              CredentialStore& store, Autostart& autostart);

} // namespace murvik
