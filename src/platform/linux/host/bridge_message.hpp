#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murvik {

// Larger messages are refused unread: nothing the pages send comes near it.
inline constexpr std::size_t kMaxBridgeMessageBytes = 16 * 1024 * 1024;
// Deeper messages are refused while they are parsed: every later step (copies for a worker,
// printing an event's payload) recurses once per level.
inline constexpr int kMaxBridgeNesting = 512;

// One call from a page: {id, cmd, args} as a JSON text.
struct BridgeMessage {
    std::optional<std::int64_t> id; // none when no id could be read: nobody to answer
    std::string command;
    // In the key order of the text, so that a record decodes in the order the page wrote it.
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    std::optional<std::string> error; // set when the call cannot go on
};

// Refuses a message with a key given twice in any of its objects as malformed.
BridgeMessage parse_bridge_message(std::string_view text);
// A message known to be longer than kMaxBridgeMessageBytes, refused from the start of its
// text alone (the pages write the id first); `size` says how long it is ("N bytes").
BridgeMessage oversized_bridge_message(std::string_view start, const std::string& size);

// "plugin:<facility>|<operation>" split in two; none for a plain command name.
struct FacilityCall {
    std::string_view facility;
    std::string_view operation;
};
std::optional<FacilityCall> split_facility_call(std::string_view command);

// Whether a page address is one of the program's own pages (murvik://localhost/...).
bool is_own_page(std::string_view uri);

// A JSON text safe to paste into a script (invalid UTF-8 replaced, never throws).
std::string script_json(const nlohmann::json& value);
// Keeps the object key order of the value.
std::string script_json(const nlohmann::ordered_json& value);
// The same, written at the end of `out` without a text of its own in between.
void append_script_json(std::string& out, const nlohmann::ordered_json& value);

} // namespace murvik
