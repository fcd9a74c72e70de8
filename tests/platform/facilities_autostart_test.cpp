/*
 * Tests XdgAutostart against a fresh temporary folder per test, with HOME and XDG_CONFIG_HOME
 * pointed inside it so every entry path resolves there. The tests cover how the entry path is
 * chosen and an enable, disable and is_enabled cycle on real files. They also check the quoting of
 * the Exec line built by entry_text, failure when the autostart folder cannot be made, how
 * program_path treats a link to a replaced program, and refusal when no executable is known.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using murvik::XdgAutostart;

namespace {

// Streams the whole file through its buffer; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AutostartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array and
        // afterwards holds the created folder's name.
        char tmpl[] = "/tmp/murvik-autostart-XXXXXX";
        // A failed assert here ends the test before the environment is touched.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    // Removes everything enable wrote too. The environment still names the removed folder until
    // the next SetUp overwrites it.
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(AutostartTest, EntryFileFollowsXdgConfigHome) {
    // With an absolute XDG_CONFIG_HOME the entry lies directly under it; neither folder exists
    // yet, so only the path is checked.
    EXPECT_EQ(XdgAutostart::default_entry_file(),
              dir_ / "config/autostart/com.murvik.murvik.desktop");
    // Relative or empty values are ignored, as the XDG rules ask.
    for (const char* value : {"relative/config", ""}) {
        ::setenv("XDG_CONFIG_HOME", value, 1);
        // Falls back to HOME plus .config, the same as when the variable is unset below.
        EXPECT_EQ(XdgAutostart::default_entry_file(),
                  dir_ / "home/.config/autostart/com.murvik.murvik.desktop")
            << value;
    }
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(XdgAutostart::default_entry_file(),
              dir_ / "home/.config/autostart/com.murvik.murvik.desktop");
}

TEST_F(AutostartTest, EnableDisableCycleOnARealFolder) {
    XdgAutostart autostart; // this process's executable and the folder of the environment
    const fs::path entry = dir_ / "config/autostart/com.murvik.murvik.desktop";
    // The default constructor takes the folder from the environment set in SetUp.
    ASSERT_EQ(autostart.entry_file(), entry);

    // An "is" step changes nothing and only checks the state.
    struct Step {
        const char* op;
        bool enabled_after;
    };
    // Repeats are harmless: enabling twice rewrites, disabling a missing entry is done.
    for (Step step :
         {Step{"is", false}, Step{"disable", false}, Step{"enable", true}, Step{"enable", true},
          Step{"is", true}, Step{"disable", false}, Step{"disable", false}, Step{"enable", true}}) {
        std::string op = step.op;
        if (op == "enable") {
            auto r = autostart.enable();
            ASSERT_TRUE(r) << r.error();
        } else if (op == "disable") {
            auto r = autostart.disable();
            ASSERT_TRUE(r) << r.error();
        }
        // After every step both is_enabled and the file on disk must agree with the expected
        // state.
        auto enabled = autostart.is_enabled();
        ASSERT_TRUE(enabled) << enabled.error();
        EXPECT_EQ(*enabled, step.enabled_after) << op;
        EXPECT_EQ(fs::exists(entry), step.enabled_after) << op;
    }

    const std::string text = read_file(entry);
    // The test binary's own path, which the default-constructed object writes into Exec.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Murvik\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"" + exe + "\"\n"), std::string::npos) << text;
    // Only the entry itself: the temporary file of the atomic write is gone.
    int files = 0;
    // Counts every entry in the autostart folder, so any leftover temporary file raises the count
    // above 1.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(entry.parent_path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(AutostartTest, ExecQuotesAndEscapesThePath) {
    struct Case {
        const char* path;
        const char* exec;
    };
    for (Case c : {
             Case{"/usr/bin/murvik", R"(Exec="/usr/bin/murvik")"},
             Case{"/opt/My Apps/murvik", R"(Exec="/opt/My Apps/murvik")"},
             Case{"/opt/a$b`c/murvik", R"(Exec="/opt/a\\$b\\`c/murvik")"},
             Case{"/opt/say \"hi\"/murvik", R"(Exec="/opt/say \\"hi\\"/murvik")"},
             Case{"/opt/back\\slash/murvik", R"(Exec="/opt/back\\\\slash/murvik")"},
             Case{"/opt/100%/murvik", R"(Exec="/opt/100%%/murvik")"},
         }) {
        auto text = XdgAutostart::entry_text(c.path);
        ASSERT_TRUE(text) << c.path;
        EXPECT_NE(text->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *text;
    }
    // A newline cannot be carried in the one-line Exec value, so entry_text returns an error.
    EXPECT_FALSE(XdgAutostart::entry_text("/opt/new\nline/murvik"));
}

TEST_F(AutostartTest, UnwritableFolderIsAnErrorAndLeavesNothing) {
    // The config "folder" is a file, so the autostart folder cannot be made.
    std::ofstream(dir_ / "config") << "not a folder";
    XdgAutostart autostart;
    auto r = autostart.enable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("autostart"), std::string::npos) << r.error();
    // value_or(true) makes an error from is_enabled fail the check as well; it must report false.
    EXPECT_EQ(autostart.is_enabled().value_or(true), false);
    // With no entry on disk, disable has nothing to remove and succeeds.
    EXPECT_TRUE(autostart.disable());
}

// A program replaced while it runs, as dpkg does on an upgrade (the new file renamed over the
// running one): /proc/PID/exe then reads "PATH (deleted)", and the entry must still name PATH.
TEST_F(AutostartTest, ProgramReplacedWhileRunningKeepsItsPath) {
    const fs::path program = dir_ / "bin/murvik";
    // A file whose real name ends in " (deleted)": the test expects program_path to return it
    // unchanged.
    const fs::path named_so = dir_ / "opt/murvik (deleted)"; // a file that really has the name
    for (const auto& path : {program, named_so}) fs::create_directories(path.parent_path());
    // Copies of sleep give the child a real program that just waits.
    for (const auto& path : {program, named_so}) fs::copy_file("/bin/sleep", path);
    // Gives the owner read, write and execute, so execl can run the copy.
    fs::permissions(program, fs::perms::owner_all);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(program.c_str(), "murvik", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const fs::path link = "/proc/" + std::to_string(child) + "/exe";
    // Until the exec is done the link still reads this test program.
    std::error_code ec;
    // Polls about every 1 ms, up to 5000 times (roughly 5 s). The error_code form keeps a read
    // during the exec from throwing.
    for (int i = 0; i < 5000 && fs::read_symlink(link, ec) != program; ++i) ::usleep(1000);
    const fs::path before = fs::read_symlink(link);
    const fs::path upgrade = dir_ / "bin/murvik.dpkg-new";
    fs::copy_file("/bin/sleep", upgrade);
    // Renaming over the running file unlinks its old inode, so the kernel adds " (deleted)" to the
    // link text.
    fs::rename(upgrade, program);
    const fs::path after = fs::read_symlink(link);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // Asserts come only after the child is killed and reaped, so a failure cannot leave it
    // running.
    ASSERT_EQ(before, program);
    ASSERT_EQ(after.string(), program.string() + " (deleted)"); // what the kernel reads
    struct Case {
        fs::path link;
        fs::path expected;
    };
    for (const Case& c : {Case{before, program}, Case{after, program},
                          Case{named_so, named_so}, Case{"/usr/bin/murvik", "/usr/bin/murvik"}}) {
        EXPECT_EQ(XdgAutostart::program_path(c.link), c.expected) << c.link;
    }
}

TEST_F(AutostartTest, UnknownExecutableIsRefused) {
    // An explicit entry path with an empty executable.
    XdgAutostart autostart(dir_ / "config/autostart/x.desktop", "");
    EXPECT_FALSE(autostart.enable());
    // A refused enable must not create the entry file.
    EXPECT_FALSE(fs::exists(dir_ / "config/autostart/x.desktop"));
}

} // namespace
