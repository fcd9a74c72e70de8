// A real gnome-keyring-daemon on a private session bus, ended and started again while the
// store lives on: libsecret's cached connection and session belong to the ended one.
#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/secret_store.hpp"
#include "private_bus.hpp"
#include "run_command.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);

// Asks the bus daemon whether anyone owns the Secret Service name; any failure to connect or to
// call counts as not running.
bool secret_service_running() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) return false;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply, "(b)", &owned);
    return owned;
}

// Checks `pred` first, then polls every 10 ms, giving up and returning false after about 10 s.
template <typename Pred> bool wait_until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One gnome-keyring-daemon, its login keyring unlocked with a password, in the HOME of the
// test: the next one finds the same keyring file.
class KeyringDaemon {
  public:
    // `--unlock` reads the keyring password from stdin, so the child's stdin is the pipe. Closing
    // the write end after the password gives the daemon EOF. If the pipe fails, no daemon starts
    // and `pid_` stays -1.
    KeyringDaemon() {
        int in[2];
        if (::pipe(in) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
                     "--components=secrets", nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        const std::string password = "murvik-restart-test";
        EXPECT_EQ(::write(in[1], password.data(), password.size()),
                  static_cast<ssize_t>(password.size()));
        ::close(in[1]);
        EXPECT_TRUE(wait_until(secret_service_running)) << "gnome-keyring-daemon did not start";
    }
    ~KeyringDaemon() { end(); }
    // After SIGTERM and reaping, it waits until the bus name is gone so a following daemon does
    // not find it still owned. Setting `pid_` to -1 makes a second call do nothing.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        EXPECT_TRUE(wait_until([] { return !secret_service_running(); }));
    }

  private:
    pid_t pid_ = -1;
};

class RestartedKeyring : public testing::TempHome {
  protected:
    // The runtime folder lives in the test's home and is set before the daemon starts, so the
    // daemon inherits it; `mkdir` must succeed because the home is fresh.
    void SetUp() override {
        TempHome::SetUp();
        const auto runtime = home / "run";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        keyring.emplace();
    }
    // The daemon is ended before the base teardown, while its home still exists.
    void TearDown() override {
        keyring.reset();
        TempHome::TearDown();
    }
    // The old daemon is fully gone, with its name released, before the new one starts on the same
    // keyring file.
    void restart() {
        keyring.reset();
        keyring.emplace();
    }
    // What a fresh client finds in the keyring: no cached connection of ours in the way.
    std::string in_keyring() { return testing::run_command("secret-tool lookup account " + account); }

    // `account` is declared before `store` so it is initialized first; the store and the
    // secret-tool lookup share this attribute.
    const std::string account = "ai_api_key";
    // One store with a 5 s bound lives across every restart, so it keeps whatever libsecret cached
    // from the ended daemon.
    SecretServiceStore store{std::chrono::seconds(5), account};
    std::optional<KeyringDaemon> keyring;
};

// Each step first restarts the daemon and then uses the same store, which must reach the new
// service each time.
TEST_F(RestartedKeyring, EachCallAfterARestartReachesTheNewService) {
    ASSERT_TRUE(store.write("sk-before"));
    ASSERT_EQ(in_keyring(), "sk-before");

    restart();
    EXPECT_EQ(store.read().value(), "sk-before") << "the new service keeps the keyring's entry";
    restart();
    auto written = store.write("sk-after");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(in_keyring(), "sk-after");

    restart();
    auto removed = store.remove();
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(in_keyring(), "");
    restart();
    EXPECT_EQ(in_keyring(), "") << "the removal did not reach the keyring file";
    // A second removal, with nothing stored, still succeeds.
    EXPECT_TRUE(store.remove()) << "an entry that is not there counts as removed";
}

// The issue as the user met it: a key set, the keyring restarted, then a save that changes
// only the theme, and later one that clears the key.
TEST_F(RestartedKeyring, SettingsSavesCarryOnAfterARestart) {
    Settings s = default_settings();
    s.ai_api_key = "gsk-kept";
    // The third argument is the key held before; with "" the save must store the new key.
    ASSERT_TRUE(save_settings_file(s, store, ""));
    restart();

    Settings themed = s;
    themed.theme = "dark";
    // Only the theme changes and the held key is the same, yet the save must still succeed against
    // the new daemon.
    auto saved = save_settings_file(themed, store, s.ai_api_key);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(in_keyring(), "gsk-kept");
    EXPECT_EQ(load_settings(store), themed);

    restart();
    Settings cleared = themed;
    cleared.ai_api_key.clear();
    // Clearing a held key must remove the entry; the restart below shows that the removal reached
    // the keyring file.
    saved = save_settings_file(cleared, store, themed.ai_api_key);
    ASSERT_TRUE(saved) << saved.error();
    restart();
    EXPECT_EQ(in_keyring(), "");
    EXPECT_EQ(load_settings(store), cleared);
}

TEST_F(RestartedKeyring, AClearWithNoServiceFailsAndTheKeyIsStillThere) {
    Settings s = default_settings();
    s.ai_api_key = "gsk-on-disk";
    ASSERT_TRUE(save_settings_file(s, store, ""));
    // With the daemon ended, removal cannot be confirmed, so both the direct removal and the
    // clearing save must fail.
    keyring.reset();

    auto removed = store.remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(),
              "Cannot remove the AI provider key: no credential store (Secret Service) is running");
    Settings cleared = s;
    cleared.ai_api_key.clear();
    ASSERT_FALSE(save_settings_file(cleared, store, s.ai_api_key));
    // The failed save leaves the file as the first save wrote it, with the default theme "system".
    EXPECT_NE(read(data_dir() / "settings.json").find("\"theme\": \"system\""), std::string::npos);

    // The key is still in the restarted keyring, and only now does the clearing save succeed and
    // remove it.
    keyring.emplace();
    EXPECT_EQ(in_keyring(), "gsk-on-disk") << "the failed clear was right: the key came back";
    ASSERT_TRUE(save_settings_file(cleared, store, s.ai_api_key));
    EXPECT_EQ(in_keyring(), "");
}

} // namespace
} // namespace murvik
