/*
 * Exercises the vocabulary store against the fresh database that StoreTest provides: seeding the
 * default entries, adding with trimming and validation, listing by mode, removing by id, and
 * applying replacements to text. Entries apply in id order, and each one is either universal (no
 * mode) or tied to one exact mode. Every function returns an expected whose error is a display
 * string. The exec helper changes the schema or rows directly, to reach failures the public
 * functions never produce: refused inserts, empty patterns, overflowing values and wrongly typed
 * columns.
 */
#include "vocabulary/vocabulary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../history/store_fixture.hpp"

namespace murvik {
namespace {

using test::StoreTest;
using ::testing::HasSubstr;

using VocabularyTest = StoreTest;

// Reduces entries to their wrong text so that order and filtering can be compared with
// ElementsAre.
std::vector<std::string> wrongs(const std::vector<VocabularyEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.wrong);
    return out;
}

// A listing failure is recorded as a test failure and yields an empty list, so the caller's
// comparison fails instead of throwing on a missing value.
std::vector<VocabularyEntry> all_entries() {
    auto entries = get_vocabulary(std::nullopt);
    EXPECT_TRUE(entries.has_value()) << entries.error();
    return entries.value_or(std::vector<VocabularyEntry>{});
}

TEST_F(VocabularyTest, SeedFillsAnEmptyTableWithTheDefaultsInOrder) {
    ASSERT_TRUE(seed_vocabulary().has_value());
    // On a fresh table the ids run from 1 in the order the defaults are declared, and each default
    // carries its own mode.
    const std::vector<VocabularyEntry> expected{
        {1, "grasshopper", "Grasshopper", "architecture"},
        {2, "rhino", "Rhino", "architecture"},
        {3, "revit", "Revit", "architecture"},
        {4, "autocad", "AutoCAD", "architecture"},
        {5, "camel case", "camelCase", "code"},
        {6, "snake case", "snake_case", "code"},
    };
    EXPECT_EQ(all_entries(), expected);

    // A second start finds a filled table and adds nothing.
    ASSERT_TRUE(seed_vocabulary().has_value());
    // Seeding only fills an empty table, so repeated starts never duplicate the six defaults.
    EXPECT_EQ(all_entries().size(), 6u);
}

TEST_F(VocabularyTest, SeedRunsAgainOnlyWhenEveryEntryWasRemoved) {
    ASSERT_TRUE(seed_vocabulary().has_value());
    // Removing ids 1 to 5 leaves one row, so the table is not empty and the seed adds nothing.
    for (std::int64_t id = 1; id <= 5; ++id)
        ASSERT_TRUE(remove_vocabulary(id).has_value());
    ASSERT_TRUE(seed_vocabulary().has_value());
    EXPECT_THAT(wrongs(all_entries()), ::testing::ElementsAre("snake case"));

    // With id 6 gone the table is empty, and seeding runs again.
    ASSERT_TRUE(remove_vocabulary(6).has_value());
    ASSERT_TRUE(seed_vocabulary().has_value());
    const auto reseeded = all_entries();
    ASSERT_EQ(reseeded.size(), 6u);
    // Ids are never reused: the new defaults come after every id handed out before.
    EXPECT_EQ(reseeded.front().id, 7);
    // The six reseeded rows take ids 7 through 12, continuing after the highest id used before.
    EXPECT_EQ(reseeded.back().id, 12);
}

TEST_F(VocabularyTest, SeedLogsARefusedEntryAndGoesOn) {
    // A trigger stands in for an insert that fails for one default.
    ASSERT_TRUE(get_vocabulary(std::nullopt).has_value()); // creates the table
    // The trigger aborts only the insert of 'rhino', so the other five defaults must still go in.
    exec("CREATE TRIGGER no_rhino BEFORE INSERT ON vocabulary WHEN NEW.wrong = 'rhino' "
         "BEGIN SELECT RAISE(ABORT, 'rhino refused'); END");
    ::testing::internal::CaptureStderr();
    const auto seeded = seed_vocabulary();
    // Only the seed runs while stderr is captured, so the log holds exactly the one skip line,
    // which names the entry and carries the insert error text.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(seeded.has_value());
    EXPECT_EQ(log, "[murvik] skipped vocab seed 'rhino': Insert error: rhino refused\n");
    // The remaining defaults keep their declared order, with only rhino missing.
    EXPECT_THAT(wrongs(all_entries()), ::testing::ElementsAre("grasshopper", "revit", "autocad",
                                                              "camel case", "snake case"));
}

TEST_F(VocabularyTest, ApplyUsesTheModesEntriesAndTheUniversalOnesInIdOrder) {
    ASSERT_TRUE(seed_vocabulary().has_value());
    struct Case {
        std::string text, mode, expected;
    };
    // The dictate mode has no entries of its own, so the architecture entries leave the text
    // alone. Matching is plain substring search, so it works inside longer words and is
    // case-sensitive.
    const Case cases[] = {
        {"rhino and revit", "architecture", "Rhino and Revit"},
        {"rhino and revit", "dictate", "rhino and revit"},
        {"rhinoceros", "architecture", "Rhinoceros"}, // no word boundaries
        {"RHINO", "architecture", "RHINO"},           // case-sensitive
        {"use camel case here", "code", "use camelCase here"},
        {"use camel case here", " code", "use camel case here"}, // the mode is not trimmed
        {"", "architecture", ""},
    };
    for (const auto& c : cases) {
        auto out = apply_vocabulary(c.text, c.mode);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, c.expected) << c.text << " / " << c.mode;
    }

    // A universal entry (no mode) applies in every mode: alone in dictate, and together with
    // architecture's own entries.
    ASSERT_TRUE(add_vocabulary("and", "&", std::nullopt).has_value());
    EXPECT_EQ(apply_vocabulary("rhino and revit", "dictate").value(), "rhino & revit");
    EXPECT_EQ(apply_vocabulary("rhino and revit", "architecture").value(), "Rhino & Revit");
}

TEST_F(VocabularyTest, ApplyChainsEntriesInIdOrder) {
    ASSERT_TRUE(add_vocabulary("a", "b", "m").has_value());
    ASSERT_TRUE(add_vocabulary("b", "c", "m").has_value());
    // Entry a→b runs first and b→c then sees its output, so the result chains through to c.
    EXPECT_EQ(apply_vocabulary("a", "m").value(), "c");

    ASSERT_TRUE(remove_vocabulary(1).has_value());
    // Re-adding a gives it id 3, after b→c, so b→c finds nothing in "a" and a→b runs last, leaving
    // b.
    ASSERT_TRUE(add_vocabulary("a", "b", "m").has_value()); // now after b -> c
    EXPECT_EQ(apply_vocabulary("a", "m").value(), "b");
}

TEST(ApplyReplacements, MatchesLeftToRightWithoutOverlapOrRescanning) {
    struct Case {
        std::string text;
        std::vector<Replacement> pairs;
        std::string expected;
    };
    // With aa→b, "aaa" gives "ba" because the first match takes two bytes and the single a left
    // over cannot match; "aaaa" gives two matches. Each pair runs over the output of the pairs
    // before it.
    const Case cases[] = {
        {"aaa", {{"aa", "b"}}, "ba"},
        {"aaaa", {{"aa", "b"}}, "bb"},
        {"a", {{"a", "aa"}}, "aa"}, // the inserted text is not searched again
        {"ab ab", {{"ab", ""}}, " "},
        {"a", {{"a", "b"}, {"b", "c"}}, "c"},
        {"a", {{"b", "c"}, {"a", "b"}}, "b"},
        {"gr\xC3\xBC\xC3\x9F", {{"\xC3\xBC", "ue"}}, "grue\xC3\x9F"},
        // An empty pattern (only possible in a hand-edited database) is skipped, not looped on.
        {"abc", {{"", "x"}, {"b", "B"}}, "aBc"},
    };
    // apply_replacements needs no database, so this is a plain TEST without the store fixture.
    for (const auto& c : cases)
        EXPECT_EQ(apply_replacements(c.text, c.pairs), c.expected) << c.text;
}

TEST_F(VocabularyTest, ApplySkipsAHandEditedEmptyWrong) {
    ASSERT_TRUE(get_vocabulary(std::nullopt).has_value());
    // Inserting directly skips add_vocabulary's emptiness check, and the NULL mode makes both rows
    // universal, so dictate uses them.
    exec("INSERT INTO vocabulary (wrong, correct, mode) VALUES ('', 'x', NULL), ('b', 'B', NULL)");
    EXPECT_EQ(apply_vocabulary("abc", "dictate").value(), "aBc");
}

TEST_F(VocabularyTest, AddTrimsAndChecksInOrder) {
    // Both texts are trimmed, and a mode that is only spaces becomes no mode; as the first entry
    // on an empty table it gets id 1.
    auto id = add_vocabulary(" teh ", " the", std::string("  "));
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, 1);
    EXPECT_EQ(all_entries(), (std::vector<VocabularyEntry>{{1, "teh", "the", std::nullopt}}));

    struct Case {
        std::string wrong, correct;
        std::optional<std::string> mode;
        std::string error; // empty: accepted
    };
    // Duplicates are judged after trimming, and an empty mode counts as no mode. Of these cases
    // four are accepted, which with the first entry makes five.
    const Case cases[] = {
        {"teh", "tea", std::nullopt, "This vocabulary entry already exists for the selected mode"},
        {"teh", "tea", std::string(""),
         "This vocabulary entry already exists for the selected mode"},
        {"teh", "the", std::string("code"), ""},
        {" teh\t", "thee", std::string(" code "),
         "This vocabulary entry already exists for the selected mode"},
        {"teh", "the", std::string("Code"), ""}, // modes compare with case
        {"Teh", "teh", std::nullopt, ""},
        {"teh", "teh", std::nullopt, "Wrong and correct text must be different"},
        {"x", " x\n", std::nullopt, "Wrong and correct text must be different"},
        {" \u3000", "x", std::nullopt, "Vocabulary entries need both wrong and correct text"},
        {"x", "", std::nullopt, "Vocabulary entries need both wrong and correct text"},
        // Emptiness is checked before equality.
        {"", "", std::nullopt, "Vocabulary entries need both wrong and correct text"},
        {"it's", "it is'); DROP TABLE vocabulary; --", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto added = add_vocabulary(c.wrong, c.correct, c.mode);
        if (c.error.empty()) {
            EXPECT_TRUE(added.has_value()) << c.wrong << ": " << added.error();
        } else {
            ASSERT_FALSE(added.has_value()) << c.wrong;
            EXPECT_EQ(added.error(), c.error) << c.wrong;
        }
    }
    const auto entries = all_entries();
    EXPECT_EQ(entries.size(), 5u);
    // An entry holding quotes and SQL text is stored verbatim as data.
    EXPECT_EQ(entries.back().correct, "it is'); DROP TABLE vocabulary; --");
}

TEST_F(VocabularyTest, ListFiltersByExactModeAndKeepsIdOrder) {
    ASSERT_TRUE(add_vocabulary("a", "A", std::string("code")).has_value());
    ASSERT_TRUE(add_vocabulary("b", "B", std::nullopt).has_value());
    ASSERT_TRUE(add_vocabulary("c", "C", std::string("email")).has_value());
    ASSERT_TRUE(add_vocabulary("d", "D", std::string("code")).has_value());

    struct Case {
        std::optional<std::string> mode;
        std::vector<std::string> expected;
    };
    // Listing by mode returns that mode's entries plus the universal ones. A mode that differs in
    // case or padding, or the empty string, matches nothing and gets only the universal b.
    const Case cases[] = {
        {std::nullopt, {"a", "b", "c", "d"}},
        {"code", {"a", "b", "d"}},
        {"Code", {"b"}},
        {" code", {"b"}},
        {"", {"b"}},
    };
    for (const auto& c : cases) {
        auto entries = get_vocabulary(c.mode);
        ASSERT_TRUE(entries.has_value()) << entries.error();
        EXPECT_EQ(wrongs(*entries), c.expected) << c.mode.value_or("<none>");
    }
}

TEST_F(VocabularyTest, RemoveDeletesOnlyThatIdAndAcceptsUnknownIds) {
    ASSERT_TRUE(add_vocabulary("a", "A", std::nullopt).has_value());
    ASSERT_TRUE(add_vocabulary("b", "B", std::nullopt).has_value());
    EXPECT_TRUE(remove_vocabulary(1).has_value());
    // Unknown and negative ids delete nothing, and removing them still succeeds.
    EXPECT_TRUE(remove_vocabulary(99).has_value());
    EXPECT_TRUE(remove_vocabulary(-1).has_value());
    EXPECT_THAT(wrongs(all_entries()), ::testing::ElementsAre("b"));
}

// A query that fails when it runs, before any row: a view whose value overflows.
TEST_F(VocabularyTest, AQueryThatFailsToRunHasItsOwnText) {
    // A view named vocabulary takes the table's place. abs of the smallest 64-bit integer has no
    // positive counterpart, so SQLite raises integer overflow as the row is computed.
    exec("CREATE VIEW vocabulary AS SELECT abs(-9223372036854775807 - 1) AS id, 'w' AS wrong, "
         "'c' AS correct, NULL AS mode");
    // Listing and applying report the same failure under different prefixes, so the prefix shows
    // which function failed.
    EXPECT_EQ(get_vocabulary(std::nullopt).error(), "Query map error: integer overflow");
    EXPECT_EQ(apply_vocabulary("w", "dictate").error(), "Query error: integer overflow");
}

TEST_F(VocabularyTest, AStoredValueOfTheWrongTypeIsARowError) {
    // A table made by hand without column types keeps whatever is stored in it.
    exec("CREATE TABLE vocabulary (id INTEGER PRIMARY KEY AUTOINCREMENT, wrong, correct, mode)");
    // The integer 7 stored in wrong makes reading that row fail. The row is universal, so applying
    // in code mode reads it and fails too.
    exec("INSERT INTO vocabulary (wrong, correct, mode) VALUES ('a', 'A', NULL), (7, 'x', NULL)");
    auto listed = get_vocabulary(std::nullopt);
    ASSERT_FALSE(listed.has_value());
    EXPECT_THAT(listed.error(), ::testing::StartsWith("Row error: Invalid column type Integer"));
    auto applied = apply_vocabulary("a", "code");
    ASSERT_FALSE(applied.has_value());
    EXPECT_THAT(applied.error(), ::testing::StartsWith("Row error: "));

    // With the bad wrong removed, a non-text mode also fails, and the error names the mode column.
    exec("DELETE FROM vocabulary WHERE wrong = 7");
    exec("INSERT INTO vocabulary (wrong, correct, mode) VALUES ('b', 'B', 3)");
    listed = get_vocabulary(std::nullopt);
    ASSERT_FALSE(listed.has_value());
    EXPECT_THAT(listed.error(), HasSubstr("name: mode"));
}

} // namespace
} // namespace murvik
