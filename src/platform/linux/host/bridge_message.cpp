#include "platform/linux/host/bridge_message.hpp"

#include <charconv>
#include <limits>
#include <unordered_set>
#include <vector>

namespace murvik {
namespace {

using nlohmann::json;

std::optional<std::int64_t> positive_id(const nlohmann::ordered_json& value) {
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

// Thrown from the parser's callback to stop at once: the rest of a too deep text is not read.
struct TooDeep {};
// Also thrown from the callback: with a key given twice, which value counts is a guess that
// the sender and this host need not make alike.
struct DuplicateKey {
    std::string key;
};

// At most `limit` bytes of a text, cut at a character boundary.
std::string_view head_of(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// nlohmann's text of a parse error without its "[json.exception...] " tag and without the
// "; last read: ..." tail, which can hold a large piece of the message.
std::string parse_reason(const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (auto close = what.find("] "); !what.empty() && what[0] == '[' && close != what.npos)
        what.remove_prefix(close + 2);
    if (auto tail = what.find("; last read"); tail != what.npos) what = what.substr(0, tail);
    return std::string(what);
}

} // namespace

BridgeMessage oversized_bridge_message(std::string_view start, const std::string& size) {
    BridgeMessage message;
    message.id = leading_id(start);
    message.error = "Message too large (" + size + "; at most " +
                    std::to_string(kMaxBridgeMessageBytes) + " bytes)";
    return message;
}

BridgeMessage parse_bridge_message(std::string_view text) {
    if (text.size() > kMaxBridgeMessageBytes)
        return oversized_bridge_message(text, std::to_string(text.size()) + " bytes");
    BridgeMessage message;
    // One pass that counts the nesting as it goes, so that no value deeper than the limit is
    // ever built (copying or printing one would recurse that deep), that stops at a key given
    // twice in one object, and that notes the top-level id on the way, so that a message that
    // fails later can still be answered.
    std::string top_key;
    std::vector<std::unordered_set<std::string>> open_objects;
    using Message = nlohmann::ordered_json;
    auto watch = [&](int depth, Message::parse_event_t event, Message& parsed) {
        switch (event) {
        case Message::parse_event_t::object_start:
        case Message::parse_event_t::array_start:
            if (depth >= kMaxBridgeNesting) throw TooDeep{};
            if (event == Message::parse_event_t::object_start) open_objects.emplace_back();
            break;
        case Message::parse_event_t::object_end:
            open_objects.pop_back();
            break;
        case Message::parse_event_t::key: {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!open_objects.back().insert(key).second) throw DuplicateKey{key};
            if (depth == 1) top_key = key;
            break;
        }
        case Message::parse_event_t::value:
            if (depth == 1 && top_key == "id") message.id = positive_id(parsed);
            break;
        default:
            break;
        }
        return true;
    };
    Message parsed;
    try {
        parsed = Message::parse(text, watch);
    } catch (const TooDeep&) {
        message.error = "Malformed message: nested deeper than " +
                        std::to_string(kMaxBridgeNesting) + " levels";
        return message;
    } catch (const DuplicateKey& duplicate) {
        message.error = "Malformed message: key \"" + std::string(head_of(duplicate.key, 64)) +
                        "\" given twice";
        return message;
    } catch (const json::exception& e) { // a parse error, or a number out of range
        message.error = "Malformed message: not JSON: " + parse_reason(e);
        return message;
    }
    if (!parsed.is_object()) {
        message.error = "Malformed message: not an object";
        return message;
    }
    message.id.reset();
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

void append_script_json(std::string& out, const nlohmann::ordered_json& value) {
    using Json = nlohmann::ordered_json;
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

} // namespace murvik
