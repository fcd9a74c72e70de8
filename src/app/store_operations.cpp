/*
 * Fills the history and vocabulary command slots of an Operations table with lambdas that call the
 * store functions and turn each result into a CommandResult. Lists go through list_result, which
 * either passes an error on or builds a JSON array with one to_json value per entry. A path or a
 * new id becomes a plain JSON value, and the clear and remove commands go through unit_result,
 * answering null. The lambdas capture nothing, so they hold no references into the caller.
 */
#include "app/store_operations.hpp"

#include "history/history.hpp"
#include "history/journal.hpp"
#include "app/unit_result.hpp"
#include "util/forward_error.hpp"
#include "vocabulary/vocabulary.hpp"

namespace murvik {

namespace {

// The array starts empty, so an empty vector answers [] rather than null.
template <typename Entry> nlohmann::ordered_json to_json_array(const std::vector<Entry>& entries) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : entries)
        list.push_back(to_json(entry));
    return list;
}

template <typename Entry>
CommandResult list_result(std::expected<std::vector<Entry>, std::string> entries) {
    // An error is passed on unchanged as the command's error text, and no partial list is built.
    if (!entries) return forward_error(std::move(entries));
    return to_json_array(*entries);
}

} // namespace

void install_store_operations(Operations& operations) {
    operations.get_transcript_history = [](std::int64_t limit) {
        return list_result(get_transcript_history(limit));
    };
    operations.search_transcript_history = [](std::string query, std::int64_t limit) {
        return list_result(search_transcript_history(query, limit));
    };
    operations.export_transcript_history = [](std::optional<std::string> day) -> CommandResult {
        auto path = export_transcript_history(day);
        if (!path) return forward_error(std::move(path));
        return nlohmann::json(std::move(*path));
    };
    operations.clear_transcript_history = [] { return unit_result(clear_transcript_history()); };
    operations.get_vocabulary = [](std::optional<std::string> mode) {
        return list_result(get_vocabulary(mode));
    };
    operations.add_vocabulary = [](std::string wrong, std::string correct,
                                   std::optional<std::string> mode) -> CommandResult {
        auto id = add_vocabulary(wrong, correct, mode);
        if (!id) return forward_error(std::move(id));
        return nlohmann::json(*id);
    };
    operations.remove_vocabulary = [](std::int64_t id) {
        return unit_result(remove_vocabulary(id));
    };
}

} // namespace murvik
