/*
 * Checks the fixed list of dictation modes: their order, ids, prompt lengths and display fields.
 * It also checks how mode_initial_prompt and mode_polish_prompt pick their text by exact id.
 * Finally it checks that modes_json and the get_modes operation installed by
 * install_foundation_operations give the same list, with its key order kept and a null prompt for
 * the first mode.
 */
#include <gtest/gtest.h>

#include "dictation/app_state.hpp"
#include "app/foundation_operations.hpp"
#include "polish/modes.hpp"

namespace murvik {
namespace {

TEST(Modes, FiveModesInOrderWithTheirPrompts) {
    const auto list = modes();
    ASSERT_EQ(list.size(), 5u);
    // Each id is paired with the byte length of its initial prompt. A length of 0 means no prompt,
    // because value_or("") turns an absent prompt into an empty string.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"dictate", 0}, {"meeting", 77}, {"email", 73}, {"code", 114}, {"architecture", 143}};
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].id);
        EXPECT_EQ(list[i].id, expected[i].first);
        EXPECT_EQ(list[i].initial_prompt.value_or("").size(), expected[i].second);
        // The prompt stored in the list must equal what the lookup by id returns, so the two
        // sources cannot drift apart.
        EXPECT_EQ(list[i].initial_prompt, mode_initial_prompt(list[i].id));
    }
    EXPECT_FALSE(list[0].initial_prompt);
    EXPECT_EQ(list[4].label, "Architecture");
    EXPECT_EQ(list[4].icon, "building");
    EXPECT_EQ(list[4].description, "AEC vocabulary and domain terms");
}

TEST(Modes, InitialPromptMatchesIdsExactly) {
    // Lookup is exact and case-sensitive. Changed case, padding, empty and unknown ids all give
    // nothing, and so does dictate, because its mode has no prompt.
    for (const char* id : {"Code", "code ", " code", "", "dictate", "MEETING", "unknown"})
        EXPECT_FALSE(mode_initial_prompt(id)) << '"' << id << '"';
    EXPECT_EQ(mode_initial_prompt("email"),
              "Professional email correspondence. Dear, Regards, Best wishes, Sincerely.");
}

TEST(Modes, PolishPromptIsBaseThenTheModeSentence) {
    // Every polish prompt begins with the same 273-byte base, taken here from the dictate prompt.
    // The next byte is a space, and the byte counts below include that space: " Keep it natural
    // and faithful to everyday speech." is 49 bytes.
    const std::string base = mode_polish_prompt("dictate").substr(0, 273);
    EXPECT_TRUE(base.starts_with("You are a transcription cleanup assistant."));
    EXPECT_TRUE(base.ends_with("with no preamble, quotes, or explanation."));
    // Empty, miscased and unknown ids get the same 49 bytes as dictate, so any id other than the
    // four named ones falls back to the dictation sentence.
    const std::vector<std::pair<std::string, std::size_t>> sentence_bytes = {
        {"code", 103},   {"email", 83}, {"meeting", 94}, {"architecture", 120},
        {"dictate", 49}, {"", 49},      {"Code", 49},    {"journal", 49}};
    for (const auto& [id, bytes] : sentence_bytes) {
        SCOPED_TRACE(id);
        const std::string prompt = mode_polish_prompt(id);
        EXPECT_EQ(prompt.substr(0, 273), base);
        EXPECT_EQ(prompt.size(), 273 + bytes);
        EXPECT_EQ(prompt[273], ' ');
    }
    EXPECT_EQ(mode_polish_prompt(""), mode_polish_prompt("dictate"));
    EXPECT_TRUE(mode_polish_prompt("dictate").ends_with(
        " Keep it natural and faithful to everyday speech."));
    EXPECT_TRUE(mode_polish_prompt("architecture").ends_with("Grasshopper)."));
}

TEST(Modes, JsonKeepsKeyOrderAndNullPrompt) {
    // dump() keeps the order in which keys were inserted, so the text must read id, label, icon,
    // initial_prompt, description, with null where dictate has no prompt.
    const std::string text = modes_json().dump();
    EXPECT_TRUE(text.starts_with(
        R"([{"id":"dictate","label":"Dictation","icon":"mic","initial_prompt":null,)"
        R"("description":"General-purpose voice to text"},{"id":"meeting","label":"Meeting",)"
        R"("icon":"users","initial_prompt":"Meeting notes.)"))
        << text;

    // The operations table starts empty; install_foundation_operations fills get_modes for this
    // state, and the answer must carry the same five modes.
    AppState state(default_settings());
    Operations ops;
    install_foundation_operations(ops, state);
    ASSERT_TRUE(ops.get_modes);
    auto answer = ops.get_modes();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 5u);
    EXPECT_EQ((*answer)[3]["id"], "code");
    EXPECT_EQ((*answer)[3]["initial_prompt"], *mode_initial_prompt("code"));
    EXPECT_TRUE((*answer)[0]["initial_prompt"].is_null());
    // Each mode object has exactly five keys, the null prompt included.
    EXPECT_EQ((*answer)[0].size(), 5u);
}

} // namespace
} // namespace murvik
