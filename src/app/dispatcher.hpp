#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/operations.hpp"

namespace murvik {

// The command surface: picks a command by its exact name, decodes its arguments from the
// page's JSON object, runs the operation on the main thread or as a task, and answers once.
class Dispatcher {
  public:
    explicit Dispatcher(Operations operations);

    // False for a name outside the command set (nothing is answered then). Otherwise exactly
    // one answer goes through `reply`: before this returns for a main-thread command, from a
    // task worker for a task command; a command whose work waits for the engine or a device
    // starts here and answers from the thread that ends that work.
    // The arguments in the key order of the page's message.
    bool invoke(std::string_view command, const nlohmann::ordered_json& args, Reply reply) const;

    // Every command name, in the order of the command table.
    static std::span<const std::string_view> command_names();

  private:
    Operations ops_;
};

} // namespace murvik
