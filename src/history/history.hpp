#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murvik {

// One row of the transcript history; a larger id is a later entry.
struct TranscriptEntry {
    std::int64_t id = 0;
    std::string text;
    std::string mode;
    std::string language;
    std::string created_at; // UTC, "YYYY-MM-DD HH:MM:SS"

    bool operator==(const TranscriptEntry&) const = default;
};

// {"id", "text", "mode", "language", "created_at"}.
nlohmann::ordered_json to_json(const TranscriptEntry& entry);

// Stores the trimmed text; a text that is empty after trimming stores nothing.
std::expected<void, std::string>
add_transcript_history(std::string_view text, std::string_view mode, std::string_view language);

// Newest first. A negative limit means no cap, zero gives nothing.
std::expected<std::vector<TranscriptEntry>, std::string> get_transcript_history(std::int64_t limit);

// Entries whose text contains the trimmed query (SQL LIKE, so "%" and "_" are wildcards and
// only ASCII letters fold case), newest first. A blank query lists like the above.
std::expected<std::vector<TranscriptEntry>, std::string>
search_transcript_history(std::string_view query, std::int64_t limit);

std::expected<void, std::string> clear_transcript_history();

} // namespace murvik
