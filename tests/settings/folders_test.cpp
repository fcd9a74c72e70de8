/*
 * Tests the functions that find and create the app's folders, each run in a fresh home from the
 * `TempHome` fixture, where `data_dir()` is the app data folder expected under that home. They
 * check that every missing level is created with mode 0700 and that an existing folder keeps its
 * mode and contents. They also check when XDG_DATA_HOME is used and how a missing or unusable HOME
 * falls back to the password database. The error texts carry the system message and errno, nothing
 * is cached between calls, concurrent creators all succeed, and the Documents folder follows
 * user-dirs.dirs.
 */
#include "settings/folders.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "temp_home.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

using Folders = TempHome;

// The 07777 mask keeps the setuid, setgid and sticky bits along with the permissions, so 0700 is
// compared exactly. If stat fails, the EXPECT records it and the zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Every level created on the way is checked, not only the leaf: .local and .local/share must also
// come out 0700.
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

// The path holds a space and a non-ASCII letter, so it must be passed through unchanged.
TEST_F(Folders, XdgDataHomeIsUsedOnlyWhenAbsolute) {
    const fs::path xdg = home / "xdg data ü";
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    EXPECT_EQ(app_data_dir().value(), xdg / "Murvik");
    EXPECT_TRUE(fs::is_directory(xdg / "Murvik"));

    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative value is ignored, and so is an empty one below; both fall back to the HOME-based
    // `data_dir()`.
    EXPECT_EQ(app_data_dir().value(), data_dir());
    ::setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(app_data_dir().value(), data_dir());
}

// Without a usable HOME the password database's home is used, as for the Documents folder.
// Seen from a child that runs as "nobody", whose home (/nonexistent) cannot be created: the
// folder error shows that the lookup went there. Needs root to change the user.
TEST_F(Folders, WithoutAUsableHomeThePasswordDatabasesHomeIsUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The test depends on this home being missing and not creatable by "nobody", so every lookup
    // that reaches it fails with EACCES.
    ASSERT_FALSE(fs::exists(nobody->pw_dir)) << nobody->pw_dir;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        // Groups and gid must be dropped before the uid: once the process runs as "nobody", it may
        // no longer change them. Exit code 2 marks this failure apart from 3.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        ::unsetenv("XDG_DATA_HOME");
        std::string answers;
        // Three unusable HOME values are tried in turn: unset (nullptr), empty, and relative.
        for (const char* bad_home : {static_cast<const char*>(nullptr), "", "not/absolute"}) {
            if (bad_home)
                ::setenv("HOME", bad_home, 1);
            else
                ::unsetenv("HOME");
            auto dir = app_data_dir();
            answers += (dir ? dir->string() : dir.error()) + "\n";
        }
        const bool written =
            ::write(out[1], answers.data(), answers.size()) == static_cast<ssize_t>(answers.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    std::string answers;
    char buf[512];
    // EOF arrives only because the parent closed its own write end first; otherwise this read
    // would block after the child exits.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        answers.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // All three cases must reach /nonexistent and fail with errno 13, the same text each time.
    const std::string denied = "Cannot create app data dir: Permission denied (os error 13)\n";
    EXPECT_EQ(answers, denied + denied + denied);
}

TEST_F(Folders, AnAbsoluteXdgDataHomeAloneIsEnough) {
    ::unsetenv("HOME");
    ::setenv("XDG_DATA_HOME", (home / "d").c_str(), 1);
    EXPECT_EQ(app_data_dir().value(), home / "d" / "Murvik");
}

TEST_F(Folders, PlainFileInPlaceOfTheFolder) {
    // A plain file where the folder belongs gives EEXIST (17). `models_dir` fails at that same
    // step, so it reports the identical app-data text.
    write(data_dir(), "not a folder");
    auto dir = app_data_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Cannot create app data dir: File exists (os error 17)");
    EXPECT_EQ(models_dir().error(), dir.error());

    fs::remove(data_dir());
    // With the parent fixed, a file at the models path gives the models-specific prefix.
    write(data_dir() / "models", "not a folder either");
    auto models = models_dir();
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error(), "Cannot create models dir: File exists (os error 17)");
}

TEST_F(Folders, FileInPlaceOfAParentGivesTheSystemText) {
    // A plain file as an ancestor (.local) also surfaces as "File exists".
    write(home / ".local", "");
    EXPECT_EQ(app_data_dir().error(), "Cannot create app data dir: File exists (os error 17)");
}

TEST_F(Folders, ExistingFolderIsUsedUntouched) {
    fs::create_directories(data_dir());
    fs::permissions(data_dir(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write(data_dir() / "murvik.db", "content");
    ASSERT_TRUE(models_dir());
    // The existing 0750 folder is not reset to 0700.
    EXPECT_EQ(mode_of(data_dir()), 0750u);
    EXPECT_EQ(read(data_dir() / "murvik.db"), "content");
}

TEST_F(Folders, NothingIsCachedAndRacingCreatorsAllSucceed) {
    // The first call followed by `remove_all` shows that no cached result lets a later call skip
    // creation. Each of the 16 racing threads must succeed even when another thread created a
    // level first.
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
    // GLib caches the special dirs, so the cache is reloaded before each check. With no
    // user-dirs.dirs present, the result is home/Documents.
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(documents_dir(), home / "Documents");
    EXPECT_FALSE(fs::exists(home / "Documents")); // not created here

    // `$HOME` in the file is expanded against the test home.
    write(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(documents_dir(), home / "Papiere");
}

} // namespace
} // namespace murvik
