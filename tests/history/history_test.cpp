/*
 * Exercises the transcript history store through its public calls on the database that the
 * StoreTest fixture provides. Inserting trims only the text. Listing and searching both return the
 * newest rows first under a limit, where 0 gives nothing and a negative value gives everything.
 * Search treats the query as a LIKE pattern with ASCII-only case folding and a 10000-character
 * cap. Several tests use exec to plant rows or a table of the wrong shape directly, then check the
 * exact error text each call reports.
 */
#include "history/history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace murvik {
namespace {

using test::StoreTest;

using HistoryTest = StoreTest;

// Reduces entries to their texts, so expected orders read as plain string lists.
std::vector<std::string> texts(const std::vector<TranscriptEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.text);
    return out;
}

// An ASSERT inside a helper returns only from the helper, so a failed insert fails the test but
// lets the caller carry on.
void add(std::string_view text) {
    auto added = add_transcript_history(text, "dictate", "auto");
    ASSERT_TRUE(added.has_value()) << added.error();
}

TEST_F(HistoryTest, InsertTrimsTheTextAndKeepsModeAndLanguageAsGiven) {
    // Whitespace only, a non-ASCII space included, counts as empty text and is still accepted as a
    // success.
    ASSERT_TRUE(add_transcript_history(" \n\t\u2003", "dictate", "auto").has_value());
    EXPECT_FALSE(std::filesystem::exists(db_file())); // an empty text opens nothing

    ASSERT_TRUE(add_transcript_history("  hello  ", " code", "en ").has_value());
    auto entries = get_transcript_history(10);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    const auto& e = entries->front();
    // The first row of a fresh table gets id 1; mode and language keep their surrounding spaces,
    // because only the text is trimmed.
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(e.text, "hello");
    EXPECT_EQ(e.mode, " code");
    EXPECT_EQ(e.language, "en ");
    // datetime('now'): 19 characters, YYYY-MM-DD HH:MM:SS.
    EXPECT_THAT(e.created_at,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST_F(HistoryTest, ListingIsNewestFirstWithTheLimit) {
    for (auto t : {"one", "two", "three"})
        add(t);
    struct Case {
        std::int64_t limit;
        std::vector<std::string> expected;
    };
    // A limit of 0 returns nothing, while -1 and -5 both list all three rows, the same as a limit
    // above the row count.
    const Case cases[] = {
        {2, {"three", "two"}},          {0, {}},
        {-1, {"three", "two", "one"}},  {-5, {"three", "two", "one"}},
        {100, {"three", "two", "one"}},
    };
    for (const auto& c : cases) {
        auto entries = get_transcript_history(c.limit);
        ASSERT_TRUE(entries.has_value()) << entries.error();
        EXPECT_EQ(texts(*entries), c.expected) << "limit " << c.limit;
    }
}

TEST_F(HistoryTest, SearchIsLikeContainmentWithAsciiCaseFoldingOnly) {
    for (auto t : {"Hello world", "say HELLO", "\xC3\xA9t\xC3\xA9 chaud", "it costs 5 0 cents",
                   "budget 1500", "abc", "a_c", "50% off", "nothing here"})
        add(t);
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // Expected texts are newest first. The query's % and _ stay LIKE wildcards: "50%" also finds
    // "budget 1500", which contains "50", and "5_0" finds "500" in "1500" and "5 0" in the cents
    // text. Upper-case non-ASCII letters are not folded, so only the exact-case query finds the
    // accented row.
    const Case cases[] = {
        {"hello", {"say HELLO", "Hello world"}},
        {"  hello\n", {"say HELLO", "Hello world"}},
        {"\xC3\x89T\xC3\x89", {}}, // "ÉTÉ" does not find "été"
        {"\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9 chaud"}},
        // Typed wildcards stay wildcards.
        {"50%", {"50% off", "budget 1500"}},
        {"5_0", {"budget 1500", "it costs 5 0 cents"}},
        {"a_c", {"a_c", "abc"}},
        {"'; DROP TABLE transcript_history; --", {}},
        {"missing", {}},
    };
    for (const auto& c : cases) {
        auto found = search_transcript_history(c.query, 500);
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(texts(*found), c.expected) << c.query;
    }
    // All nine rows are still there after the query made of quotes and SQL keywords, which was
    // matched only as text.
    EXPECT_EQ(get_transcript_history(-1).value().size(), 9u);
}

TEST_F(HistoryTest, SearchHonoursTheLimitAndABlankQueryLists) {
    for (auto t : {"alpha 1", "beta", "alpha 2", "alpha 3"})
        add(t);
    EXPECT_EQ(texts(search_transcript_history("alpha", 2).value()),
              (std::vector<std::string>{"alpha 3", "alpha 2"}));
    EXPECT_TRUE(search_transcript_history("alpha", 0).value().empty());
    EXPECT_EQ(search_transcript_history("alpha", -1).value().size(), 3u);
    // A query that trims to blank gives exactly what get_transcript_history gives with the same
    // limit, for 0, 2 and -1 alike.
    for (std::int64_t limit : {0, 2, -1})
        EXPECT_EQ(search_transcript_history(" \t ", limit).value(),
                  get_transcript_history(limit).value());
}

TEST_F(HistoryTest, AnOverLongSearchIsRefusedUpFront) {
    add("short text");
    const std::string four_byte = "\xF0\x9F\x98\x80"; // one character, four bytes
    struct Case {
        std::string query;
        bool refused;
    };
    // longest_emoji is 10000 characters but 40000 bytes, so the cap counts characters, not bytes;
    // one character more is refused.
    std::string longest_emoji;
    for (int i = 0; i < 10000; ++i)
        longest_emoji += four_byte;
    const Case cases[] = {
        {std::string(100000, 'a'), true},
        {std::string(10001, 'a'), true},
        {longest_emoji + four_byte, true},
        {std::string(10000, 'a'), false},
        {longest_emoji, false},
        // Blanks around the text do not count.
        {"  " + std::string(10000, '%') + "\n\n", false},
    };
    for (const auto& c : cases) {
        auto found = search_transcript_history(c.query, 500);
        if (c.refused) {
            ASSERT_FALSE(found.has_value()) << c.query.size();
            EXPECT_EQ(found.error(), "Search text is too long: at most 10000 characters");
        } else {
            EXPECT_TRUE(found.has_value()) << c.query.size() << ": " << found.error();
        }
    }
    // A query of 10000 % signs is within the cap and, as a pattern, matches every row.
    EXPECT_EQ(texts(search_transcript_history(std::string(10000, '%'), 500).value()),
              std::vector<std::string>{"short text"});
}

TEST_F(HistoryTest, IdsKeepGrowingAfterClearing) {
    for (auto t : {"a", "b", "c"})
        add(t);
    ASSERT_TRUE(clear_transcript_history().has_value());
    EXPECT_TRUE(get_transcript_history(-1).value().empty());
    add("d");
    const auto entries = get_transcript_history(-1).value();
    ASSERT_EQ(entries.size(), 1u);
    // Ids are not reused after clearing: the three cleared rows took 1 to 3, so the next row gets
    // 4.
    EXPECT_EQ(entries[0].id, 4);
    // Clearing an empty table is no error either.
    ASSERT_TRUE(clear_transcript_history().has_value());
    ASSERT_TRUE(clear_transcript_history().has_value());
}

TEST_F(HistoryTest, EntriesOfTheSameSecondKeepInsertionOrder) {
    ASSERT_TRUE(open_history_db().has_value());
    exec("INSERT INTO transcript_history (text, mode, language, created_at) VALUES "
         "('first', 'dictate', 'auto', '2025-03-07 14:05:09'), "
         "('second', 'dictate', 'auto', '2025-03-07 14:05:09'), "
         "('older clock', 'dictate', 'auto', '2020-01-01 00:00:00')");
    // Listing follows insertion, newest first, not created_at: 'older clock' was inserted last and
    // comes first, and the two rows of the same second come in reverse insertion order.
    EXPECT_EQ(texts(get_transcript_history(-1).value()),
              (std::vector<std::string>{"older clock", "second", "first"}));
}

TEST_F(HistoryTest, AStoredValueOfTheWrongTypeFailsTheWholeList) {
    // Untyped columns let the table hold a blob text and a NULL language, which the reader rejects
    // when it maps each row to text.
    exec("CREATE TABLE transcript_history (id INTEGER PRIMARY KEY AUTOINCREMENT, text, mode, "
         "language, created_at)");
    exec("INSERT INTO transcript_history (text, mode, language, created_at) VALUES "
         "('ok', 'dictate', 'auto', '2025-01-01 00:00:00'), "
         "(x'00ff', 'dictate', 'auto', '2025-01-01 00:00:00'), "
         "('later', 'dictate', NULL, '2025-01-01 00:00:00')");
    // The first bad row reached fails the whole call; newest first, that row is the one with the
    // NULL language at index 3.
    auto listed = get_transcript_history(-1);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), "History row error: Invalid column type Null at index: 3, name: "
                              "language (expected Text)");
    // Only the blob row is reached when the null row is left out by the limit order.
    exec("DELETE FROM transcript_history WHERE text = 'later'");
    // Search with an empty query reports the blob row's error with the same row-error prefix.
    auto searched = search_transcript_history("", -1);
    ASSERT_FALSE(searched.has_value());
    EXPECT_THAT(searched.error(),
                ::testing::StartsWith("History row error: Invalid column type Blob at index: 1"));
}

// A query that fails when it runs, before any row: a view whose value overflows.
TEST_F(HistoryTest, AQueryThatFailsToRunHasItsOwnText) {
    exec("CREATE VIEW transcript_history AS SELECT abs(-9223372036854775807 - 1) AS id, "
         "'t' AS text, 'm' AS mode, 'l' AS language, 'c' AS created_at");
    // The same overflow is reported as a map error by listing but as a query error by search,
    // whether or not the query is blank.
    EXPECT_EQ(get_transcript_history(-1).error(), "History map error: integer overflow");
    EXPECT_EQ(search_transcript_history("", -1).error(), "History query error: integer overflow");
    EXPECT_EQ(search_transcript_history("t", -1).error(), "History query error: integer overflow");
}

TEST_F(HistoryTest, MissingColumnsFailWithTheStoresOwnMessages) {
    exec("CREATE TABLE transcript_history (id INTEGER PRIMARY KEY, note TEXT)");
    // Each error carries the database's own message after the call's prefix, while clearing still
    // succeeds on a table without the expected columns.
    EXPECT_EQ(get_transcript_history(5).error(), "History query error: no such column: text");
    EXPECT_EQ(search_transcript_history("x", 5).error(),
              "History query error: no such column: text");
    EXPECT_EQ(add_transcript_history("x", "dictate", "auto").error(),
              "History insert error: table transcript_history has no column named text");
    ASSERT_TRUE(clear_transcript_history().has_value());
}

} // namespace
} // namespace murvik
