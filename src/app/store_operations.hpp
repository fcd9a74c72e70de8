#pragma once

#include "app/operations.hpp"

namespace murvik {

// Fills the vocabulary, history and journal commands with the store operations, answering
// their JSON result forms.
void install_store_operations(Operations& operations);

} // namespace murvik
