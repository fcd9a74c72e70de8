/*
 * Checks the fixed model catalogue and the questions asked of it: the four entries and their
 * order, the JSON form of an entry, exact lookup by name, and whether a model counts as
 * downloaded. The download questions run inside a TempDataHome, whose models() folder is where
 * model files are looked for and whose root() lets a test break that folder. is_model_downloaded
 * answers a plain bool, while model_path_if_downloaded keeps errors apart from a model that is
 * merely absent.
 */
#include "model/catalogue.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_data_home.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

TEST(Catalogue, FourEntriesInOrderWithJsonKeysInOrder) {
    auto models = model_catalogue();
    ASSERT_EQ(models.size(), 4u);
    // Each row holds the name, display name, file name and size in megabytes as text; the size is
    // compared through std::to_string, so the large turbo entry must store exactly 1620 even
    // though its display name says 1.6 GB.
    const char* expected[][4] = {
        {"base", "Base (148 MB) \xE2\x80\x94 Fast, good for testing", "ggml-base.bin", "148"},
        {"small", "Small (488 MB) \xE2\x80\x94 Balanced", "ggml-small.bin", "488"},
        {"large-v3-turbo-q5", "Large V3 Turbo Q5 (547 MB) \xE2\x80\x94 Best quality/size ratio",
         "ggml-large-v3-turbo-q5_0.bin", "547"},
        {"large-v3-turbo", "Large V3 Turbo (1.6 GB) \xE2\x80\x94 Maximum accuracy",
         "ggml-large-v3-turbo.bin", "1620"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& m = models[i];
        EXPECT_EQ(m.name, expected[i][0]);
        EXPECT_EQ(m.display_name, expected[i][1]);
        EXPECT_EQ(m.filename, expected[i][2]);
        EXPECT_EQ(std::to_string(m.size_mb), expected[i][3]);
        // Every download address is one fixed prefix followed by the entry's own file name.
        EXPECT_EQ(m.url, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/" + m.filename);
    }
    // Same storage on every call, so the list cannot drift between calls.
    EXPECT_EQ(model_catalogue().data(), models.data());

    // to_json writes the keys in the order name, display_name, filename, url, size_mb, with
    // size_mb as a bare integer.
    EXPECT_EQ(to_json(models[0]).dump(),
              "{\"name\":\"base\",\"display_name\":\"Base (148 MB) \xE2\x80\x94 Fast, good for "
              "testing\",\"filename\":\"ggml-base.bin\",\"url\":\"https://huggingface.co/ggerganov/"
              "whisper.cpp/resolve/main/ggml-base.bin\",\"size_mb\":148}");
}

TEST(Catalogue, LookupIsExact) {
    ASSERT_TRUE(find_model("base").has_value());
    EXPECT_EQ((*find_model("base"))->filename, "ggml-base.bin");
    // A different case, surrounding spaces, the empty name and a name outside the catalogue all
    // fail, and the error repeats the name exactly as given.
    for (const char* name : {"Base", " base", "base ", "", "tiny"}) {
        auto r = find_model(name);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), std::string("Unknown model: ") + name);
    }
}

TEST(Catalogue, DownloadedMeansSomethingExistsAtThePath) {
    test::TempDataHome home;
    // The question itself creates the models folder.
    EXPECT_FALSE(is_model_downloaded("small"));
    EXPECT_TRUE(fs::is_directory(home.models()));
    // An expected holding an empty optional: the lookup succeeded and the file is simply not
    // there.
    auto none = model_path_if_downloaded("small");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    // A partial download does not count.
    std::ofstream(home.models() / "ggml-small.bin.tmp") << "partial";
    // Only the exact catalogue file name is looked at; the .tmp file beside it is ignored.
    EXPECT_FALSE(is_model_downloaded("small"));

    // Size and content are not examined: an empty file counts, and so does a folder.
    std::ofstream(home.models() / "ggml-small.bin").close();
    EXPECT_TRUE(is_model_downloaded("small"));
    auto path = model_path_if_downloaded("small");
    ASSERT_TRUE(path.has_value() && path->has_value());
    // The path is the models folder joined with the catalogue file name.
    EXPECT_EQ(**path, home.models() / "ggml-small.bin");

    fs::create_directory(home.models() / "ggml-base.bin");
    EXPECT_TRUE(is_model_downloaded("base"));

    // Links are followed: a dangling link is not a model.
    fs::create_symlink(home.root() / "missing", home.models() / "ggml-large-v3-turbo.bin");
    // The link itself exists but its target does not, and since the check follows the link the
    // answer is no.
    EXPECT_FALSE(is_model_downloaded("large-v3-turbo"));
}

TEST(Catalogue, ErrorsPassThroughAndNeverFailTheQuestion) {
    test::TempDataHome home;
    // The same wrong-case name is an error from the path question but just false from
    // is_model_downloaded, which turns every error into false.
    auto unknown = model_path_if_downloaded("Base");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Unknown model: Base");
    EXPECT_FALSE(is_model_downloaded("Base"));

    // A file where the data folder should be makes the models folder fail.
    std::ofstream(home.root() / "data").close();
    // Creating the models folder fails under a regular file, and that surfaces as a non-empty
    // error rather than as a model that is not downloaded.
    auto broken = model_path_if_downloaded("base");
    ASSERT_FALSE(broken.has_value());
    EXPECT_FALSE(broken.error().empty());
    EXPECT_FALSE(is_model_downloaded("base"));
}

} // namespace
} // namespace murvik
