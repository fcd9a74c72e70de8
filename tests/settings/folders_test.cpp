#include "settings/folders.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <glib.h>

#include "temp_home.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

using Folders = TempHome;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST_F(Folders, ModelsDirCreatesBothPrivateWithEveryMissingParent) {
    ASSERT_FALSE(fs::exists(home / ".local"));
    auto models = models_dir();
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, data_dir() / "models");
    EXPECT_TRUE(fs::is_directory(*models));
    for (const fs::path& p : {home / ".local", home / ".local" / "share", data_dir(), *models})
        EXPECT_EQ(mode_of(p), 0700u) << p;
}

TEST_F(Folders, AppDataDirAloneDoesNotCreateModels) {
    auto dir = app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, data_dir());
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_FALSE(fs::exists(*dir / "models"));
}

TEST_F(Folders, XdgDataHomeIsUsedOnlyWhenAbsolute) {
    const fs::path xdg = home / "xdg data ü";
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    EXPECT_EQ(app_data_dir().value(), xdg / "Murvik");
    EXPECT_TRUE(fs::is_directory(xdg / "Murvik"));

    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(app_data_dir().value(), data_dir());
    ::setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(app_data_dir().value(), data_dir());
}

TEST_F(Folders, NoUsableHomeOrXdgDataHome) {
    for (const char* bad_home : {static_cast<const char*>(nullptr), "", "not/absolute"}) {
        if (bad_home)
            ::setenv("HOME", bad_home, 1);
        else
            ::unsetenv("HOME");
        auto dir = app_data_dir();
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error(), "Cannot determine app data directory");
        EXPECT_EQ(models_dir().error(), "Cannot determine app data directory");
    }
    // An absolute XDG_DATA_HOME alone is enough.
    ::setenv("XDG_DATA_HOME", (home / "d").c_str(), 1);
    EXPECT_TRUE(app_data_dir());
}

TEST_F(Folders, PlainFileInPlaceOfTheFolder) {
    write(data_dir(), "not a folder");
    auto dir = app_data_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Cannot create app data dir: File exists (os error 17)");
    EXPECT_EQ(models_dir().error(), dir.error());

    fs::remove(data_dir());
    write(data_dir() / "models", "not a folder either");
    auto models = models_dir();
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error(), "Cannot create models dir: File exists (os error 17)");
}

TEST_F(Folders, FileInPlaceOfAParentGivesTheSystemText) {
    write(home / ".local", "");
    EXPECT_EQ(app_data_dir().error(), "Cannot create app data dir: File exists (os error 17)");
}

TEST_F(Folders, ExistingFolderIsUsedUntouched) {
    fs::create_directories(data_dir());
    fs::permissions(data_dir(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write(data_dir() / "murvik.db", "content");
    ASSERT_TRUE(models_dir());
    EXPECT_EQ(mode_of(data_dir()), 0750u);
    EXPECT_EQ(read(data_dir() / "murvik.db"), "content");
}

TEST_F(Folders, NothingIsCachedAndRacingCreatorsAllSucceed) {
    ASSERT_TRUE(models_dir());
    fs::remove_all(data_dir());
    std::vector<std::thread> threads;
    std::vector<int> ok(16, 0);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&ok, i] { ok[i] = models_dir().has_value() ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 16);
    EXPECT_TRUE(fs::is_directory(data_dir() / "models"));
}

TEST_F(Folders, DocumentsDirFollowsUserDirsElseHomeDocuments) {
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(documents_dir(), home / "Documents");
    EXPECT_FALSE(fs::exists(home / "Documents")); // not created here

    write(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(documents_dir(), home / "Papiere");
}

} // namespace
} // namespace murvik
