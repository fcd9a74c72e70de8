#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murvik {

// One replacement: `wrong` is written as `correct`, in one mode or (mode none) in all.
struct VocabularyEntry {
    std::int64_t id = 0;
    std::string wrong;
    std::string correct;
    std::optional<std::string> mode;

    bool operator==(const VocabularyEntry&) const = default;
};

// {"id", "wrong", "correct", "mode"}; mode is null when the entry has none.
nlohmann::ordered_json to_json(const VocabularyEntry& entry);

// Puts the six default entries into an empty table; a refused entry is logged and skipped.
std::expected<void, std::string> seed_vocabulary();

// The text with every entry of `mode` and of every mode applied, in id order.
std::expected<std::string, std::string> apply_vocabulary(std::string_view text,
                                                         std::string_view mode);

// Gives the new entry's id.
std::expected<std::int64_t, std::string> add_vocabulary(std::string_view wrong,
                                                        std::string_view correct,
                                                        const std::optional<std::string>& mode);

std::expected<void, std::string> remove_vocabulary(std::int64_t id);

// Every entry in id order, or with a mode only those of that mode and of every mode.
std::expected<std::vector<VocabularyEntry>, std::string>
get_vocabulary(const std::optional<std::string>& mode);

// Replaces every occurrence of each pair's first text by its second, left to right without
// overlap, one pair after the other. A pair with an empty first text is skipped.
struct Replacement {
    std::string wrong;
    std::string correct;
};
std::string apply_replacements(std::string text, const std::vector<Replacement>& pairs);

} // namespace murvik
