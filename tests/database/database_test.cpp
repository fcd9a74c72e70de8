/*
 * Tests the SQLite storage behind the vocabulary and transcript-history stores, and the Database
 * wrapper beneath them. Store calls create the database file and each store's own table on demand.
 * A failure comes back as a string that names the step that failed: creating the data folder,
 * opening the file, or setting up the table. Vocabulary uses the "DB" prefix and history uses
 * "History DB". Further tests check that no connection stays open after a call, that a writer
 * waits out another connection's lock, and that prepare and run errors carry SQLite's own message.
 */
#include "database/database.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../history/store_fixture.hpp"
#include "history/history.hpp"
#include "history/journal.hpp"
#include "vocabulary/vocabulary.hpp"

namespace murvik {
namespace {

using test::StoreTest;
using ::testing::StartsWith;

using DatabaseTest = StoreTest;

// The file does not exist until the first store call. A vocabulary lookup then creates only the
// vocabulary table, and the history table appears only once a history call runs.
TEST_F(DatabaseTest, EachStoreCreatesOnlyItsOwnTable) {
    ASSERT_FALSE(std::filesystem::exists(db_file()));
    ASSERT_TRUE(get_vocabulary(std::nullopt).has_value());
    ASSERT_TRUE(std::filesystem::exists(db_file()));
    EXPECT_TRUE(has_table("vocabulary"));
    EXPECT_FALSE(has_table("transcript_history"));

    ASSERT_TRUE(get_transcript_history(10).has_value());
    EXPECT_TRUE(has_table("transcript_history"));
}

TEST_F(DatabaseTest, TablesHaveTheExpectedColumns) {
    ASSERT_TRUE(open_vocabulary_db().has_value());
    ASSERT_TRUE(open_history_db().has_value());
    auto db = raw_db();
    // The stored CREATE text is compared verbatim below, so any change to a column, constraint or
    // default must be matched here character for character.
    auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    ASSERT_TRUE(stmt.has_value());
    // The same prepared statement is reused for each table, so it is reset before each bind. It
    // yields "" when no row comes back.
    auto schema = [&](std::string_view table) {
        EXPECT_TRUE(stmt->reset().has_value());
        EXPECT_TRUE(stmt->bind(1, table).has_value());
        auto row = stmt->step();
        EXPECT_TRUE(row.has_value() && *row);
        return stmt->text(0).value_or("");
    };
    EXPECT_EQ(schema("vocabulary"),
              "CREATE TABLE vocabulary (id INTEGER PRIMARY KEY AUTOINCREMENT, wrong TEXT NOT NULL, "
              "correct TEXT NOT NULL, mode TEXT)");
    EXPECT_EQ(schema("transcript_history"),
              "CREATE TABLE transcript_history (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT "
              "NOT NULL, mode TEXT NOT NULL, language TEXT NOT NULL, created_at TEXT NOT NULL "
              "DEFAULT (datetime('now')))");
}

TEST_F(DatabaseTest, AFileThatIsNotADatabaseFailsAtTheTableStep) {
    std::filesystem::create_directories(app_dir());
    {
        std::ofstream junk(db_file(), std::ios::binary);
        // 4096 bytes that SQLite does not take for a database. Per the test name, the open still
        // passes and the error surfaces at table setup.
        junk << std::string(4096, 'x');
    }
    auto vocabulary = open_vocabulary_db();
    ASSERT_FALSE(vocabulary.has_value());
    EXPECT_EQ(vocabulary.error(), "DB init error: file is not a database");
    auto history = open_history_db();
    ASSERT_FALSE(history.has_value());
    EXPECT_EQ(history.error(), "History DB init error: file is not a database");

    // Through the stores, and without touching the file.
    EXPECT_EQ(add_vocabulary("a", "b", std::nullopt).error(),
              "DB init error: file is not a database");
    EXPECT_EQ(get_transcript_history(5).error(), "History DB init error: file is not a database");
    EXPECT_EQ(export_transcript_history(std::nullopt).error(),
              "History DB init error: file is not a database");
    // The size is unchanged, so none of the failing calls above rewrote or truncated the foreign
    // file.
    EXPECT_EQ(std::filesystem::file_size(db_file()), 4096u);
}

TEST_F(DatabaseTest, OpenAndFolderFailuresPassThroughBeforeAnyCheck) {
    // A folder where the file should be cannot be opened as a database.
    std::filesystem::create_directories(db_file());
    // SQLite's own open message is passed through, with only the "DB open error: " prefix added.
    EXPECT_EQ(open_vocabulary_db().error(), "DB open error: unable to open database file");
    EXPECT_EQ(add_vocabulary("", "", std::nullopt).error(),
              "DB open error: unable to open database file");
    EXPECT_EQ(add_transcript_history("hi", "dictate", "auto").error(),
              "DB open error: unable to open database file");
    // An empty text never opens the database, so it succeeds regardless.
    EXPECT_TRUE(add_transcript_history("  \n", "dictate", "auto").has_value());
    // The folder is cleared so the next step can put a plain file where the data folder belongs.
    std::filesystem::remove_all(app_dir());

    // A plain file where the app data folder should be.
    { std::ofstream plain(app_dir()); }
    auto added = add_vocabulary("", "x", std::nullopt);
    ASSERT_FALSE(added.has_value());
    // The rest of the message comes from the filesystem error, so only the prefix is checked.
    EXPECT_THAT(added.error(), StartsWith("Cannot create app data dir: "));
    EXPECT_THAT(search_transcript_history("x", 5).error(),
                StartsWith("Cannot create app data dir: "));
}

TEST_F(DatabaseTest, NoConnectionOutlivesItsOperation) {
    ASSERT_TRUE(seed_vocabulary().has_value());
    ASSERT_TRUE(add_vocabulary("teh", "the", std::nullopt).has_value());
    // Adding the same pair a second time is rejected.
    ASSERT_FALSE(add_vocabulary("teh", "the", std::nullopt).has_value());
    ASSERT_TRUE(apply_vocabulary("teh", "code").has_value());
    ASSERT_TRUE(add_transcript_history("hello", "dictate", "auto").has_value());
    ASSERT_TRUE(search_transcript_history("hell", 5).has_value());
    ASSERT_TRUE(export_transcript_history(std::nullopt).has_value());
    ASSERT_TRUE(clear_transcript_history().has_value());
    exec("DROP TABLE transcript_history");
    // The replacement table lacks the mode, language and created_at columns, so the history query
    // cannot prepare.
    exec("CREATE TABLE transcript_history (id INTEGER PRIMARY KEY, text)");
    ASSERT_FALSE(get_transcript_history(5).has_value()); // fails at prepare
    // Zero open handles remain after every call above, including the duplicate add that failed and
    // the read that failed at prepare.
    EXPECT_EQ(open_db_descriptors(), 0);
}

TEST_F(DatabaseTest, AWriterWaitsForALockHeldByAnotherConnection) {
    ASSERT_TRUE(open_history_db().has_value());
    auto holder = raw_db();
    // A second connection takes the write lock, and a thread commits it after 300 ms.
    ASSERT_TRUE(holder.execute("BEGIN EXCLUSIVE").has_value());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // An ASSERT inside the thread only returns from the lambda; it does not end the test.
        ASSERT_TRUE(holder.execute("COMMIT").has_value());
    });
    // Without a busy timeout this insert would fail at once with "database is locked".
    const auto added = add_transcript_history("after the lock", "dictate", "auto");
    // Joined before `added` is checked, so `holder` is not touched after the test body moves on.
    release.join();
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(get_transcript_history(1).value().at(0).text, "after the lock");
}

TEST_F(DatabaseTest, StatementFailuresCarrySqlitesDescription) {
    // A database outside the stores' data folder, used to exercise the wrapper on its own.
    auto db = Database::open(db_file().parent_path().parent_path() / "plain.db");
    ASSERT_TRUE(db.has_value());
    auto bad = db->prepare("SELEC 1");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "near \"SELEC\": syntax error");
    ASSERT_TRUE(db->execute("CREATE TABLE t (x TEXT NOT NULL)").has_value());
    auto insert = db->prepare("INSERT INTO t (x) VALUES (?1)");
    ASSERT_TRUE(insert.has_value());
    // An empty optional is bound here, and the NOT NULL failure below shows it was stored as NULL.
    ASSERT_TRUE(insert->bind(1, std::optional<std::string>()).has_value());
    auto run = insert->run();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), "NOT NULL constraint failed: t.x");
}

} // namespace
} // namespace murvik
