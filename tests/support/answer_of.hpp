#pragma once

// Calls an operation of the command table that answers through a Reply, and waits for its
// answer (from whichever thread gives it).

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/operations.hpp"

namespace murvik {

template <typename Op, typename... Args> CommandResult answer_of(const Op& op, Args&&... args) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    op(std::forward<Args>(args)..., [answer](CommandResult r) { answer->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    return future.get();
}

} // namespace murvik
