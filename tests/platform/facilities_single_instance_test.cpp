/*
 * Tests of SingleInstance, where one process becomes the primary through a lock file and a Unix
 * socket in a folder, and later launches hand their arguments and working folder to it and exit.
 * Each test gets a fresh folder under /tmp. probe() builds the command line of the probe program,
 * which runs as a child process and reports on its stdout. record() collects the hand-overs that
 * reach the test process, which arrive only while its main loop is turned. The cases cover
 * leftover sockets, simultaneous starts, release, a lock held on an unlinked file, and the choice
 * of default folder.
 */
#include "platform/single_instance.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "facilities_child.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using murvik::SingleInstance;
using murvik::test::Child;

namespace {

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so tmpl holds the created path afterwards; a
        // failed ASSERT here stops the test before dir_ is used.
        char tmpl[] = "/tmp/murvik-si-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // remove_all also takes any socket or lock file that a child left behind.
    void TearDown() override { fs::remove_all(dir_); }

    // The arguments follow the probe's order: folder, expected launch count, then the extras. For
    // example, probe(-1, {"again"}) gives {MURVIK_SI_PROBE, dir, "-1", "again"}. With -1 a probe
    // that becomes primary runs until it is killed; with 0 it exits right after printing
    // "primary".
    std::vector<std::string> probe(int expected, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {MURVIK_SI_PROBE, dir_.string(), std::to_string(expected)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    struct Launch {
        std::vector<std::string> args;
        std::string cwd;
    };
    // The callback captures this, so it must not run after the fixture is gone; launches_ gains
    // one entry per hand-over, in the order the callback runs.
    SingleInstance::SecondLaunch record() {
        return [this](std::vector<std::string> args, std::string cwd) {
            launches_.push_back({std::move(args), std::move(cwd)});
        };
    }

    fs::path dir_;
    std::vector<Launch> launches_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverArgumentsAndFolderAndExitsZero) {
    SingleInstance primary("com.murvik.murvik", dir_);
    auto outcome = primary.acquire(record(), {"murvik"}, "/");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstance::Outcome::primary);
    EXPECT_EQ(primary.socket_path(), dir_ / "com.murvik.murvik.sock");

    fs::create_directory(dir_ / "work folder");
    // The extras hold a space, an empty string and non-ASCII text, so the equality check below
    // shows that each argument, empty ones included, comes through the hand-over unchanged.
    const auto argv = probe(-1, {"--flag", "two words", "", "ünï"});
    Child second(argv, (dir_ / "work folder").string());
    ASSERT_TRUE(second.started()) << second.error();
    EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
    EXPECT_EQ(second.output(), "handed_over\n");

    // The callback runs from this process's main loop, so the test must turn it; the child having
    // exited does not mean the launch has been delivered yet.
    ASSERT_TRUE(murvik::test::turn_main_loop_until([&] { return !launches_.empty(); }, 10s));
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].args, argv);
    EXPECT_EQ(launches_[0].cwd, (dir_ / "work folder").string());

    // Each later launch arrives on its own.
    Child third(probe(-1));
    EXPECT_EQ(third.wait_exit(20s), 0);
    ASSERT_TRUE(murvik::test::turn_main_loop_until([&] { return launches_.size() == 2; }, 10s));
}

TEST_F(SingleInstanceTest, SocketOfADeadPrimaryIsTakenOver) {
    Child dead(probe(-1));
    // The probe prints "primary" only after acquire has returned, so its socket is in place by
    // now.
    ASSERT_TRUE(dead.wait_for_output("primary\n", 10s)) << dead.output();
    dead.kill_hard();
    // The killed primary left its socket behind; nobody listens on it.
    ASSERT_TRUE(fs::exists(dir_ / "com.murvik.murvik.sock"));

    SingleInstance primary("com.murvik.murvik", dir_);
    // Empty arguments and folder suffice, because this instance's own launch is never handed
    // anywhere.
    auto outcome = primary.acquire(record(), {}, "");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstance::Outcome::primary);

    Child second(probe(-1, {"again"}));
    EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
    ASSERT_TRUE(murvik::test::turn_main_loop_until([&] { return launches_.size() == 1; }, 10s));
    EXPECT_EQ(launches_[0].args.back(), "again");
}

TEST_F(SingleInstanceTest, LeftoverSocketFileWithoutListenerIsReplaced) {
    // A socket file bound once and never listened on, as a crashed start might leave it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir_ / "com.murvik.murvik.sock").string();
    // No terminator is copied; the zero-initialised addr supplies it, which holds only while the
    // path is shorter than sun_path.
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    SingleInstance primary("com.murvik.murvik", dir_);
    auto outcome = primary.acquire(record(), {}, "");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstance::Outcome::primary);
    // A hand-over that succeeds shows the new primary listens on a socket bound anew at the same
    // path.
    Child second(probe(-1));
    EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
    EXPECT_EQ(second.output(), "handed_over\n");
}

TEST_F(SingleInstanceTest, SimultaneousLaunchesGiveExactlyOnePrimary) {
    constexpr int kLaunches = 6;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kLaunches; ++i) {
        // All six start at once. The one that wins expects the other five launches and exits 0
        // once it has them, so every child exits only after all hand-overs are done.
        children.push_back(std::make_unique<Child>(probe(kLaunches - 1)));
    }
    int primaries = 0, handed_over = 0;
    std::string all;
    for (auto& child : children) {
        EXPECT_EQ(child->wait_exit(30s), 0) << child->output();
        all += child->output();
        // starts_with, because the primary's output goes on with one "launch" line per hand-over.
        if (child->output().starts_with("primary\n")) ++primaries;
        if (child->output() == "handed_over\n") ++handed_over;
    }
    EXPECT_EQ(primaries, 1) << all;
    EXPECT_EQ(handed_over, kLaunches - 1) << all;
}

TEST_F(SingleInstanceTest, ReleasedLockLetsTheNextLaunchBePrimary) {
    {
        SingleInstance first("com.murvik.murvik", dir_);
        // value() throws if acquire failed, which fails the test.
        ASSERT_EQ(first.acquire(record(), {}, "").value(), SingleInstance::Outcome::primary);
    }
    EXPECT_FALSE(fs::exists(dir_ / "com.murvik.murvik.sock"));
    // probe(0) exits as soon as it is primary, so its output is exactly "primary\n".
    Child next(probe(0));
    EXPECT_EQ(next.wait_exit(10s), 0);
    EXPECT_EQ(next.output(), "primary\n");
}

// A primary that ends removes its socket and lock file while it still holds the lock; the
// next launch becomes the primary at once, and the ended one removes nothing of its.
TEST_F(SingleInstanceTest, ReleaseLeavesTheFolderAsFoundAndTheNextLaunchIsPrimary) {
    // Held in a unique_ptr so the instance can be destroyed at a chosen moment, after another
    // launch has become primary.
    auto first = std::make_unique<SingleInstance>("com.murvik.murvik", dir_);
    ASSERT_EQ(first->acquire(record(), {}, "").value(), SingleInstance::Outcome::primary);
    ASSERT_TRUE(fs::exists(first->socket_path()));
    ASSERT_TRUE(fs::exists(first->lock_path()));
    first->release();
    EXPECT_FALSE(fs::exists(dir_ / "com.murvik.murvik.sock"));
    EXPECT_FALSE(fs::exists(dir_ / "com.murvik.murvik.lock"));

    Child next(probe(1));
    ASSERT_TRUE(next.wait_for_output("primary\n", 10s)) << next.output();
    first.reset();
    EXPECT_TRUE(fs::exists(dir_ / "com.murvik.murvik.sock"));
    // The third launch hands over to next, which expects exactly one launch and then exits 0; this
    // only works if next's socket survived the reset.
    Child third(probe(0));
    EXPECT_EQ(third.wait_exit(20s), 0) << third.output();
    EXPECT_EQ(third.output(), "handed_over\n");
    EXPECT_EQ(next.wait_exit(10s), 0) << next.output();
}

// A launch that opened the lock file before its holder removed it and let go gets a lock on
// a file nobody else will open: it must take the file now at the path, or two launches
// would both be primaries.
TEST_F(SingleInstanceTest, LockOnARemovedFileIsNotTrusted) {
    const fs::path lock = dir_ / "com.murvik.murvik.lock";
    // Holding an exclusive flock on the lock file plays the part of a running primary.
    int holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    Child waiting(probe(1));
    // Until the launch has the held file open: it then waits for the lock or a socket.
    auto has_lock_open = [&] {
        // Errors, for example from a child that has already ended, end the loop and give false.
        std::error_code ec;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(waiting.pid()) + "/fd", ec))
            if (fs::read_symlink(fd.path(), ec) == lock) return true;
        return false;
    };
    ASSERT_TRUE(waiting.run_until(has_lock_open, 10s)) << waiting.output();
    // Unlinking before closing means the lock the child waits for ends up on a file with no path.
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ::close(holder);

    ASSERT_TRUE(waiting.wait_for_output("primary\n", 10s)) << waiting.output();
    // The child has created a new lock file at the path and holds its lock there.
    EXPECT_TRUE(fs::exists(lock));
    Child later(probe(0));
    EXPECT_EQ(later.wait_exit(20s), 0) << later.output();
    EXPECT_EQ(later.output(), "handed_over\n");
    EXPECT_EQ(waiting.wait_exit(10s), 0) << waiting.output();
}

TEST(SingleInstanceFolder, RuntimeFolderElsePrivateTmpFolder) {
    char tmpl[] = "/tmp/murvik-rt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
    // An existing absolute runtime folder is used as it is.
    EXPECT_EQ(SingleInstance::default_folder("com.murvik.murvik").value(), fs::path(tmpl));
    fs::remove_all(tmpl);

    // Gone or relative: a folder of our own under /tmp, closed to others.
    for (const char* runtime : std::initializer_list<const char*>{tmpl, "relative/run", ""}) {
        ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        const std::string name = "com.murvik.test-" + std::to_string(::getpid());
        auto folder = SingleInstance::default_folder(name);
        ASSERT_TRUE(folder) << folder.error();
        // The fallback is /tmp/NAME-UID; for example, the name com.murvik.test-42 and uid 1000
        // give /tmp/com.murvik.test-42-1000.
        EXPECT_EQ(*folder, fs::path("/tmp") / (name + "-" + std::to_string(::getuid())));
        // Mode 0700: only the owner may enter or create sockets in it.
        EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::remove_all(*folder);
    }
}

TEST(SingleInstanceFolder, TmpFolderOpenToOthersIsRefused) {
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string name = "com.murvik.open-" + std::to_string(::getpid());
    fs::path folder = fs::path("/tmp") / (name + "-" + std::to_string(::getuid()));
    fs::create_directory(folder);
    // perms::all is 0777, so any user could place files in the folder; default_folder must return
    // an error rather than use it.
    fs::permissions(folder, fs::perms::all);
    auto result = SingleInstance::default_folder(name);
    EXPECT_FALSE(result);
    fs::remove_all(folder);
}

} // namespace
