#pragma once

#include <expected>
#include <string>
#include <utility>

#include "app/operations.hpp"
#include "util/forward_error.hpp"

namespace murvik {

// The answer of a command that returns nothing: null when done, else its error text.
inline CommandResult unit_result(std::expected<void, std::string> done) {
    if (!done) return forward_error(std::move(done));
    return CommandResult::value_type(nullptr);
}

} // namespace murvik
