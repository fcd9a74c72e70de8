/*
 * Checks the JSON forms that the store commands answer once install_store_operations has filled an
 * Operations object: adding, listing, filtering and removing vocabulary, and listing, searching,
 * exporting and clearing transcript history. Each test runs in the fresh data folder that
 * StoreTest gives it, so ids start at 1 and the history starts empty. Results are compared as JSON
 * values and, where key order matters, as dumped text.
 */
#include "app/store_operations.hpp"

#include "history/history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "settings/folders.hpp"
#include "store_fixture.hpp"

namespace murvik {
namespace {

using nlohmann::json;

class StoreOperationsTest : public test::StoreTest {
  protected:
    // The base SetUp must run first, so XDG_DATA_HOME already points at this test's own folder
    // before any command opens the database.
    void SetUp() override {
        StoreTest::SetUp();
        install_store_operations(ops_);
    }
    Operations ops_;
};

TEST_F(StoreOperationsTest, VocabularyCommandsAnswerTheirJsonForms) {
    // The padded " teh " is stored trimmed, as the dump below shows "teh", and the first id in a
    // fresh database is 1.
    auto id = ops_.add_vocabulary(" teh ", "the", std::nullopt);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_TRUE(id->is_number_integer());
    EXPECT_EQ(*id, json(1));
    ASSERT_TRUE(ops_.add_vocabulary("fn", "function", std::string("code")).has_value());

    auto all = ops_.get_vocabulary(std::nullopt);
    ASSERT_TRUE(all.has_value()) << all.error();
    // Exact text: the entries keep their record's key order.
    EXPECT_EQ(all->dump(), R"([{"id":1,"wrong":"teh","correct":"the","mode":null},)"
                           R"({"id":2,"wrong":"fn","correct":"function","mode":"code"}])");
    // Of the two entries, only the one without a mode is returned for "email"; the entry tied to
    // "code" is left out.
    EXPECT_EQ(ops_.get_vocabulary(std::string("email"))->size(), 1u);

    // Failures travel unchanged as the error text.
    auto duplicate = ops_.add_vocabulary("teh", "tea", std::nullopt);
    ASSERT_FALSE(duplicate.has_value());
    // A second "teh" with no mode is refused even though its correction differs, so the wrong word
    // and the mode decide what counts as a duplicate.
    EXPECT_EQ(duplicate.error(), "This vocabulary entry already exists for the selected mode");

    auto removed = ops_.remove_vocabulary(1);
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->is_null());
    EXPECT_EQ(ops_.get_vocabulary(std::nullopt)->size(), 1u);
    EXPECT_EQ(ops_.get_vocabulary(std::nullopt)->dump(),
              R"([{"id":2,"wrong":"fn","correct":"function","mode":"code"}])");
}

TEST_F(StoreOperationsTest, HistoryCommandsAnswerTheirJsonForms) {
    // Rows are added through the history module directly rather than through ops_, so only the
    // reading commands are under test here.
    ASSERT_TRUE(add_transcript_history("Hello world", "dictate", "auto").has_value());
    ASSERT_TRUE(add_transcript_history("second", "code", "en").has_value());

    // A limit of 8 is above the two rows; the newest row, id 2, comes first.
    auto listed = ops_.get_transcript_history(8);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_TRUE(listed->is_array());
    ASSERT_EQ(listed->size(), 2u);
    std::vector<std::string> keys;
    for (const auto& item : listed->at(0).items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "text", "mode", "language", "created_at"}));
    const json& newest = listed->at(0);
    EXPECT_EQ(newest.size(), 5u);
    EXPECT_EQ(newest.at("id"), json(2));
    EXPECT_TRUE(newest.at("id").is_number_integer());
    EXPECT_EQ(newest.at("text"), "second");
    EXPECT_EQ(newest.at("mode"), "code");
    EXPECT_EQ(newest.at("language"), "en");
    EXPECT_TRUE(newest.at("created_at").is_string());
    // Only the type and the 19-character length of created_at are checked, because its value
    // depends on the clock.
    EXPECT_EQ(newest.at("created_at").get<std::string>().size(), 19u);

    // Upper-case HELLO still finds "Hello world", so the search ignores case; a search without
    // hits answers an empty array, not an error.
    auto found = ops_.search_transcript_history("HELLO", 500);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at(0).at("text"), "Hello world");
    EXPECT_EQ(*ops_.search_transcript_history("nothing", 500), json::array());

    auto path = ops_.export_transcript_history(std::nullopt);
    ASSERT_TRUE(path.has_value()) << path.error();
    ASSERT_TRUE(path->is_string());
    // With no name, the export goes to murvik-journal-all.md under the Documents folder, which the
    // fixture empties before each test.
    EXPECT_EQ(path->get<std::string>(),
              (documents_dir() / "Murvik" / "murvik-journal-all.md").native());
    // A name that climbs out of the folder with ../ is refused.
    EXPECT_FALSE(ops_.export_transcript_history(std::string("../x")).has_value());

    auto cleared = ops_.clear_transcript_history();
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(cleared->is_null());
    // After clearing, listing answers an empty array, not null.
    EXPECT_EQ(*ops_.get_transcript_history(10), json::array());
}

} // namespace
} // namespace murvik
