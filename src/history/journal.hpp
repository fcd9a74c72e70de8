#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.hpp"

namespace murvik {

// Writes the journal of the entries whose created_at begins with `day` (every entry without
// a day) to <Documents>/Murvik/murvik-journal-<day or "all">.md and gives the file's path.
std::expected<std::string, std::string>
export_transcript_history(const std::optional<std::string>& day);

// Whether a label can stand in a file name inside the journal folder.
bool is_valid_journal_label(std::string_view label);

} // namespace murvik
