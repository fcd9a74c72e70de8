#include "platform/linux/host/bridge_message.hpp"

#include <charconv>
#include <limits>

namespace murvik {
namespace {

using nlohmann::json;

std::optional<std::int64_t> positive_id(const json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v == 0 || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v > 0) return v;
    }
    return std::nullopt;
}

// For a message too large to parse: its id, when it is written first as the pages do.
std::optional<std::int64_t> leading_id(std::string_view text) {
    constexpr std::string_view prefix = "{\"id\":";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    std::int64_t id = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + std::min<std::size_t>(text.size(), 20), id);
    if (ec != std::errc{} || id <= 0 || end == text.data() + text.size() ||
        (*end != ',' && *end != '}')) {
        return std::nullopt;
    }
    return id;
}

} // namespace

BridgeMessage parse_bridge_message(std::string_view text) {
    BridgeMessage message;
    if (text.size() > kMaxBridgeMessageBytes) {
        message.id = leading_id(text);
        message.error = "Message too large (" + std::to_string(text.size()) + " bytes; at most " +
                        std::to_string(kMaxBridgeMessageBytes) + ")";
        return message;
    }
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        message.error = "Malformed message: not JSON";
        return message;
    }
    if (!parsed.is_object()) {
        message.error = "Malformed message: not an object";
        return message;
    }
    if (auto id = parsed.find("id"); id != parsed.end()) message.id = positive_id(*id);
    if (!message.id) {
        message.error = "Malformed message: no positive integer id";
        return message;
    }
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string()) {
        message.error = "Malformed message: cmd must be a string";
        return message;
    }
    message.command = cmd->get<std::string>();
    auto args = parsed.find("args");
    if (args == parsed.end() || args->is_null()) return message;
    if (!args->is_object()) {
        message.error = "Invalid arguments for " + message.command + ": expected an object";
        return message;
    }
    message.args = std::move(*args);
    return message;
}

std::optional<FacilityCall> split_facility_call(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) return std::nullopt;
    command.remove_prefix(prefix.size());
    auto bar = command.find('|');
    if (bar == std::string_view::npos) return FacilityCall{command, {}};
    return FacilityCall{command.substr(0, bar), command.substr(bar + 1)};
}

bool is_own_page(std::string_view uri) {
    constexpr std::string_view origin = "murvik://localhost";
    if (!uri.starts_with(origin)) return false;
    uri.remove_prefix(origin.size());
    // The authority ends here: a port, user info or a longer host name is someone else.
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

std::string script_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string script_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace murvik
