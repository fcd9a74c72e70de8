/*
 * Tests exporting transcript history as a Markdown journal into a Murvik folder under Documents.
 * The fixture opens the history database in SetUp, plants rows with chosen timestamps through a
 * raw prepared statement, and exported() both checks the returned path against
 * murvik-journal-<label>.md and reads that file back. A journal is a title, then the rows in id
 * order, with a "## date" heading each time the first ten bytes of created_at change and one "-
 * **HH:MM** (mode/language) text" line per row. A day picks the rows whose timestamp starts with
 * it byte for byte; later tests cover refused labels, name length, failed writes and file modes.
 */
#include "history/journal.hpp"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/folders.hpp"
#include "store_fixture.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

class JournalTest : public test::StoreTest {
  protected:
    // The database is opened before any test writes rows to it through raw_db.
    void SetUp() override {
        StoreTest::SetUp();
        folder_ = documents_dir() / "Murvik";
        ASSERT_TRUE(open_history_db().has_value());
    }

    // Rows with chosen timestamps, inserted in this order.
    void insert(std::string_view created_at, std::string_view mode, std::string_view language,
                std::string_view text) {
        // Writing around add_transcript_history lets created_at be chosen, and the journal groups
        // and filters rows by that value.
        auto db = raw_db();
        auto stmt = db.prepare("INSERT INTO transcript_history (text, mode, language, created_at) "
                               "VALUES (?1, ?2, ?3, ?4)");
        ASSERT_TRUE(stmt.has_value());
        // Parameters are bound by number, so the order of the binds need not follow the column
        // order.
        ASSERT_TRUE(stmt->bind(1, text) && stmt->bind(2, mode) && stmt->bind(3, language) &&
                    stmt->bind(4, created_at));
        ASSERT_TRUE(stmt->run().has_value());
    }

    void insert_two_days() {
        insert("2025-03-07 14:05:09", "dictate", "auto", "Hello");
        insert("2025-03-07 18:30:00", "email", "en", "Line one\nline two");
        insert("2025-03-08 09:00:59", "code", "auto", "fn main()");
    }

    static std::string read(const fs::path& file) {
        // Reading in binary mode keeps the compared bytes exactly as written.
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Exports and gives the written text, checking the answered path.
    std::string exported(const std::optional<std::string>& day, std::string_view file_label) {
        // nullopt exports every row under the label "all"; a given day is used as the file label
        // unchanged.
        auto path = export_transcript_history(day);
        EXPECT_TRUE(path.has_value()) << path.error();
        if (!path) return {};
        const fs::path expected = folder_ / ("murvik-journal-" + std::string(file_label) + ".md");
        EXPECT_EQ(*path, expected.native());
        return read(expected);
    }

    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        if (fs::exists(folder_))
            for (const auto& e : fs::directory_iterator(folder_))
                names.push_back(e.path().filename().native());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
};

TEST_F(JournalTest, EmptyHistoryGivesOnlyTheTitle) {
    // With no rows the file holds only the title and one blank line.
    EXPECT_EQ(exported(std::nullopt, "all"), "# Murvik journal \u2014 all\n\n");
    // The Murvik folder lies in Documents under HOME.
    EXPECT_EQ(folder_.parent_path(), fs::path(std::getenv("HOME")) / "Documents");
}

TEST_F(JournalTest, TwoDaysGiveOneHeadingEachInIdOrder) {
    insert_two_days();
    // Each heading writes a blank line before itself, hence two blank lines after the title. A
    // newline inside a text is written as is, so the second line of the email entry stands on a
    // line of its own.
    EXPECT_EQ(exported(std::nullopt, "all"), "# Murvik journal \u2014 all\n"
                                             "\n"
                                             "\n"
                                             "## 2025-03-07\n"
                                             "\n"
                                             "- **14:05** (dictate/auto) Hello\n"
                                             "- **18:30** (email/en) Line one\n"
                                             "line two\n"
                                             "\n"
                                             "## 2025-03-08\n"
                                             "\n"
                                             "- **09:00** (code/auto) fn main()\n");
}

TEST_F(JournalTest, ADaySelectsByPrefixAndNamesTheFile) {
    insert_two_days();
    insert("2025-04-01 00:00:00", "dictate", "auto", "April");
    // A full date selects one day, "2025-03" selects both March days but not April, and a day with
    // no rows gives only the title.
    EXPECT_EQ(exported("2025-03-08", "2025-03-08"),
              "# Murvik journal \u2014 2025-03-08\n\n\n## 2025-03-08\n\n"
              "- **09:00** (code/auto) fn main()\n");
    const std::string march = exported("2025-03", "2025-03");
    EXPECT_THAT(march,
                ::testing::StartsWith("# Murvik journal \u2014 2025-03\n\n\n## 2025-03-07\n"));
    EXPECT_THAT(march, ::testing::HasSubstr("## 2025-03-08\n"));
    EXPECT_THAT(march, ::testing::Not(::testing::HasSubstr("April")));
    EXPECT_EQ(exported("1999-01-01", "1999-01-01"), "# Murvik journal \u2014 1999-01-01\n\n");
    // An empty day selects everything and leaves the name's label empty.
    const std::string empty_day = exported(std::string(), "");
    EXPECT_THAT(empty_day, ::testing::StartsWith("# Murvik journal \u2014 \n\n\n## 2025-03-07\n"));
    EXPECT_THAT(empty_day, ::testing::HasSubstr("April"));
}

TEST_F(JournalTest, ADayIsComparedByteForByteWithNoWildcards) {
    insert("abc 1", "m", "l", "abc");
    insert("ABC 1", "m", "l", "ABC");
    insert("a%c 1", "m", "l", "percent");
    insert("a_c 1", "m", "l", "underscore");
    insert("a*c 1", "m", "l", "star");
    insert("\xC3\xA9t\xC3\xA9", "m", "l", "accented");
    struct Case {
        std::string day;
        std::vector<std::string> texts;
    };
    // "a" matches the four lower-case stamps but not "ABC 1"; %, _ and * match only themselves; a
    // day longer than every stamp matches nothing.
    const Case cases[] = {
        {"a", {"abc", "percent", "underscore", "star"}},
        {"A", {"ABC"}},
        {"a%", {"percent"}},
        {"a_", {"underscore"}},
        {"a*", {"star"}},
        {"abc 1 and more", {}},
        {"\xC3\xA9", {"accented"}},
    };
    for (const Case& c : cases) {
        const std::string text = exported(c.day, c.day);
        std::vector<std::string> found;
        for (const char* t : {"abc", "ABC", "percent", "underscore", "star", "accented"})
            if (text.find(std::string(") ") + t + "\n") != std::string::npos) found.push_back(t);
        EXPECT_EQ(found, c.texts) << c.day;
    }
}

TEST_F(JournalTest, ALongJournalIsWrittenWholeAcrossWrites) {
    // Well over the size of one write, with entries that straddle its boundaries.
    std::vector<TranscriptEntry> entries;
    {
        auto db = raw_db();
        ASSERT_TRUE(db.execute("BEGIN").has_value());
        auto stmt = db.prepare("INSERT INTO transcript_history (text, mode, language, created_at) "
                               "VALUES (?1, 'dictate', 'auto', ?2)");
        ASSERT_TRUE(stmt.has_value());
        for (int i = 0; i < 3000; ++i) {
            // Texts grow by i % 97 letters, so lines differ in length. For example, i = 1234 gives
            // the date 2025-03-11 (10 + 1234 / 1000) and the time 10:44:00 (10 + 1234 % 50).
            const std::string text = "entry " + std::to_string(i) + " " + std::string(i % 97, 'w');
            const std::string at = "2025-03-" + std::to_string(10 + i / 1000) +
                                   " 10:" + std::to_string(10 + i % 50) + ":00";
            ASSERT_TRUE(stmt->reset() && stmt->bind(1, std::string_view(text)) &&
                        stmt->bind(2, std::string_view(at)) && stmt->run());
            // The expected entries mirror the inserted rows, with id i + 1.
            entries.push_back({i + 1, text, "dictate", "auto", at});
        }
        ASSERT_TRUE(db.execute("COMMIT").has_value());
    }
    // Every entry one line under its day's heading; no text here runs over a line.
    auto journal = [&](std::string_view label, std::size_t first, std::size_t last) {
        std::string out = "# Murvik journal \u2014 " + std::string(label) + "\n\n";
        std::string date;
        for (std::size_t i = first; i < last; ++i) {
            const TranscriptEntry& e = entries[i];
            if (e.created_at.substr(0, 10) != date) {
                date = e.created_at.substr(0, 10);
                out += "\n## " + date + "\n\n";
            }
            out += "- **" + e.created_at.substr(11, 5) + "** (dictate/auto) " + e.text + "\n";
        }
        return out;
    };
    const std::string all = exported(std::nullopt, "all");
    EXPECT_GT(all.size(), 200'000u);
    EXPECT_EQ(all, journal("all", 0, entries.size()));
    // The day 2025-03-11 is exactly entries 1000 to 1999, because i / 1000 picks the day.
    EXPECT_EQ(exported("2025-03-11", "2025-03-11"), journal("2025-03-11", 1000, 2000));
}

TEST_F(JournalTest, ShortOrSplitTimestampsGiveEmptyCuts) {
    // A seven-byte stamp gives empty date and time cuts. An empty date equals the empty date the
    // export starts from, so no heading is written until "whole".
    insert("2025-03", "dictate", "auto", "short");
    // "2025-03-0" is 9 bytes, so the 10-byte date cut ends inside the next character, and the
    // 5-byte time cut from byte 11 ends inside the last one; cuts that end mid-character come out
    // empty.
    insert("2025-03-0\xC3\xA9"
           "14:0\xC3\xA9",
           "dictate", "auto", "split"); // both cuts inside é
    insert("2025-03-07 14:05:09", "dictate", "auto", "whole");
    EXPECT_EQ(exported(std::nullopt, "all"), "# Murvik journal \u2014 all\n\n"
                                             "- **** (dictate/auto) short\n"
                                             "- **** (dictate/auto) split\n"
                                             "\n## 2025-03-07\n\n"
                                             "- **14:05** (dictate/auto) whole\n");
}

TEST_F(JournalTest, ExportingAgainReplacesTheFileAndLeavesNoTemporaryFile) {
    insert("2025-03-07 14:05:09", "dictate", "auto", "first");
    ASSERT_THAT(exported("2025-03-07", "2025-03-07"), ::testing::HasSubstr("first"));
    insert("2025-03-07 15:00:00", "dictate", "auto", "second");
    EXPECT_THAT(exported("2025-03-07", "2025-03-07"), ::testing::HasSubstr("second"));
    // Only the final file is in the folder after the second export replaced it.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"murvik-journal-2025-03-07.md"});
}

TEST_F(JournalTest, ALabelThatCannotNameAFileInTheFolderIsRefused) {
    insert_two_days();
    // Separators of either kind, an absolute path, a drive-style "C:", the two dot names and an
    // embedded NUL are all refused.
    const std::string refused[] = {"../escape", "a/b", "/etc/passwd", "a\\b",
                                   "C:",        ".",   "..",          std::string("2025\0/x", 7)};
    for (const auto& day : refused) {
        auto path = export_transcript_history(day);
        ASSERT_FALSE(path.has_value()) << day;
        EXPECT_THAT(path.error(), ::testing::StartsWith("Invalid export day")) << day;
    }
    // Refusal comes before the folder is created, and nothing is written outside it.
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(fs::exists(folder_.parent_path() / "escape.md"));
    // Dots inside a label are fine: the name keeps its prefix and stays in the folder.
    EXPECT_EQ(exported("...", "..."), "# Murvik journal \u2014 ...\n\n");
}

TEST_F(JournalTest, FolderAndWriteFailuresAreReported) {
    // A plain file with the folder's name makes creating the folder fail, with the system error
    // number in the message.
    fs::create_directories(folder_.parent_path());
    { std::ofstream plain(folder_); }
    auto blocked = export_transcript_history(std::nullopt);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_THAT(blocked.error(), ::testing::StartsWith("Cannot create export dir: "));
    EXPECT_THAT(blocked.error(), ::testing::HasSubstr("(os error "));
    fs::remove(folder_);

    // A folder where the file should go: the rename fails and nothing is left behind.
    fs::create_directories(folder_ / "murvik-journal-all.md");
    auto failed = export_transcript_history(std::nullopt);
    ASSERT_FALSE(failed.has_value());
    // Error 21 is EISDIR: the rename onto the directory fails, and the written file does not stay
    // beside it.
    EXPECT_EQ(failed.error(), "Export write error: Is a directory (os error 21)");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"murvik-journal-all.md"});
}

TEST_F(JournalTest, LongLabelsUpToTheNameLimitExportAndLongerOnesFailCleanly) {
    insert("2025-03-07 14:05:09", "dictate", "auto", "Hello");
    // "murvik-journal-" + label + ".md" fills a 255-byte file name at 237 bytes of label.
    for (std::size_t length : {215u, 230u, 237u}) {
        // 237 = 255 - 15 - 3, since "murvik-journal-" and ".md" take 18 bytes; each label starts
        // with the date, so it still selects the row.
        const std::string label = "2025-03-07" + std::string(length - 10, 'x');
        EXPECT_EQ(exported(label, label), "# Murvik journal \u2014 " + label + "\n\n") << length;
    }
    // 238 bytes of label make a 256-byte name, which the file system refuses with ENAMETOOLONG
    // (36).
    const std::string too_long = "2025-03-07" + std::string(228, 'x');
    auto failed = export_transcript_history(too_long);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Export write error: File name too long (os error 36)");
    // The three files are those of the labels that fit.
    EXPECT_EQ(folder_names().size(), 3u) << "no temporary file is left behind";
}

TEST_F(JournalTest, TheJournalFolderAndItsFilesArePrivate) {
    // A 022 mask would leave a new folder at 755 and a new file at 644, so the expected 700 and
    // 600 show the export sets its own modes; the mask is restored at once so other tests keep
    // theirs.
    const mode_t old_mask = ::umask(022);
    auto path = export_transcript_history(std::nullopt);
    ::umask(old_mask);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(JournalTest, RepeatsAHeadingOnlyWhenTheDateChanges) {
    insert("2025-01-01 10:00:00", "m", "l", "a");
    insert("2025-01-02 10:00:00", "m", "l", "b");
    insert("2025-01-01 11:00:00", "m", "l", "c");
    // Rows come in id order, not sorted by date, so going back to 2025-01-01 after 2025-01-02
    // writes that heading a second time.
    EXPECT_EQ(exported(std::nullopt, "all"), "# Murvik journal \u2014 all\n\n"
                                             "\n## 2025-01-01\n\n- **10:00** (m/l) a\n"
                                             "\n## 2025-01-02\n\n- **10:00** (m/l) b\n"
                                             "\n## 2025-01-01\n\n- **11:00** (m/l) c\n");
}

} // namespace
} // namespace murvik
