/*
 * Tests probe_accessibility_bus, which sorts the accessibility bus into answers, silent or
 * unreachable within a time limit, and choose_accessibility, which acts on that result through
 * environment variables. SilentSocket gives a Unix socket that accepts connections but never
 * speaks, plus a path in the same folder that does not exist. Launcher claims org.a11y.Bus on the
 * session bus and answers GetAddress with a chosen address or not at all. AccessibilityBusTest
 * saves and restores the variables involved. SessionLookup also starts a private bus, so the
 * address has to come from the launcher.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/accessibility.hpp"

namespace murvik {
namespace {

using namespace std::chrono_literals;

// Every probe here waits this long; the message expected in the last test quotes it as 400 ms, so
// that text must change with it.
constexpr auto kLimit = 400ms;

// A socket that takes connections (the kernel's queue does) and never says a word: a bus
// daemon that has hung.
class SilentSocket {
  public:
    // The address is copied with room for the final NUL, which the zeroed sockaddr_un already
    // supplies; a longer temp path would be cut short.
    SilentSocket() {
        std::string dir = std::filesystem::temp_directory_path() / "murvik-a11y.XXXXXX";
        dir_ = ::mkdtemp(dir.data());
        path_ = dir_ + "/bus";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path_.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        // No accept is ever called: the kernel completes connections up to the backlog of 16, so a
        // client connects but never gets a greeting.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 16) != 0)
            ADD_FAILURE() << "no listening socket at " << path_;
    }
    ~SilentSocket() {
        ::close(fd_);
        std::filesystem::remove_all(dir_);
    }
    std::string address() const { return "unix:path=" + path_; }
    // Names a path that is never created, so a connection is refused at once instead of waiting
    // for the limit.
    std::string missing() const { return "unix:path=" + dir_ + "/none"; }

  private:
    std::string dir_, path_;
    int fd_ = -1;
};

// The variables the probe reads, put back after each test.
class AccessibilityBusTest : public ::testing::Test {
  protected:
    // Each variable's value, or its absence, is saved before the test. NO_AT_BRIDGE and
    // AT_SPI_DISPLAY then start unset, so an earlier choice cannot steer the probe.
    void SetUp() override {
        for (const char* name : kVars) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::unsetenv("NO_AT_BRIDGE");
        ::unsetenv("AT_SPI_DISPLAY");
    }
    // Restores by index into kVars: a saved value is set back, and a variable that was absent is
    // unset again.
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) ::setenv(kVars[i], saved_[i]->c_str(), 1);
            else ::unsetenv(kVars[i]);
        }
    }
    // The order here must stay in step with saved_, which SetUp fills in this same order.
    static constexpr const char* kVars[] = {"AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                                            "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_DISPLAY",
                                            "NO_AT_BRIDGE"};
    std::vector<std::optional<std::string>> saved_;
    SilentSocket silent_;
};

// Each case sets AT_SPI_BUS_ADDRESS directly. The real session bus answers, the silent socket
// connects but never greets, and the missing path cannot be reached.
TEST_F(AccessibilityBusTest, AnAddressInTheEnvironmentIsAskedForItsGreeting) {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr) << "runs in the test session, which has a bus";
    struct Case {
        std::string address;
        AccessibilityBus expected;
    } cases[] = {
        {session, AccessibilityBus::answers},
        {silent_.address(), AccessibilityBus::silent},
        {silent_.missing(), AccessibilityBus::unreachable},
    };
    for (const auto& c : cases) {
        ::setenv("AT_SPI_BUS_ADDRESS", c.address.c_str(), 1);
        EXPECT_EQ(probe_accessibility_bus(kLimit), c.expected) << c.address;
    }
}

// The session bus's accessibility service, as the bus launcher serves it: it answers
// GetAddress with `told`, or never answers at all.
class Launcher {
  public:
    // Opens its own connection to the session bus as a message-bus client and installs the filter
    // before claiming the name, so no GetAddress call can arrive unhandled.
    explicit Launcher(std::optional<std::string> told) : told_(std::move(told)) {
        g_autoptr(GError) error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // With no connection, bus_ stays null, the failure is recorded, and the destructor then
        // has nothing to close.
        if (!bus_) {
            ADD_FAILURE() << error->message;
            return;
        }
        // The filter runs on GDBus's own thread, so nothing here needs a running loop.
        g_dbus_connection_add_filter(bus_, filter, this, nullptr);
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.a11y.Bus", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        guint32 reply = 0;
        if (owned) g_variant_get(owned, "(u)", &reply);
        // 1 is the reply for becoming the name's primary owner; because queueing is refused,
        // anything else means another owner holds the name.
        if (reply != 1) ADD_FAILURE() << "org.a11y.Bus not owned: " << (error ? error->message : "");
    }
    ~Launcher() {
        // Closing the connection gives up the name, so the next case, or the final probe, finds no
        // owner.
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }

  private:
    // Only incoming method calls named GetAddress are taken, matched by member name alone; every
    // other message passes through untouched.
    static GDBusMessage* filter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                                gpointer self) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
            g_strcmp0(g_dbus_message_get_member(message), "GetAddress") != 0)
            return message;
        const auto& told = static_cast<Launcher*>(self)->told_;
        // With no address to tell, no reply is sent at all, so the caller waits until its own
        // limit runs out.
        if (told) {
            g_autoptr(GDBusMessage) reply = g_dbus_message_new_method_reply(message);
            g_dbus_message_set_body(reply, g_variant_new("(s)", told->c_str()));
            g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        }
        g_object_unref(message);
        // Returning null after unref drops the call, so no other handler on this connection
        // answers it.
        return nullptr;
    }

    std::optional<std::string> told_;
    GDBusConnection* bus_ = nullptr;
};

// With no address of its own and no display, the bus's address comes from the session bus.
// A bus of the test's own, on which nothing is started on demand.
class SessionLookup : public AccessibilityBusTest {
  protected:
    // With AT_SPI_BUS_ADDRESS and DISPLAY unset, the probe has to ask the session bus.
    // g_test_dbus_up points DBUS_SESSION_BUS_ADDRESS at a private bus that starts no services.
    void SetUp() override {
        AccessibilityBusTest::SetUp();
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    void TearDown() override {
        // The private bus goes down before the base class restores the environment that it
        // replaced.
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        AccessibilityBusTest::TearDown();
    }
    GTestDBus* bus_ = nullptr;
};

// The limit covers both steps: a launcher that never answers and a named bus that never greets
// both end as silent, a gone bus ends as unreachable, and the private bus itself answers.
TEST_F(SessionLookup, TheLaunchersAnswerAndTheBusItNamesAreBothWaitedForWithinTheLimit) {
    const std::string session = g_test_dbus_get_bus_address(bus_);
    struct Case {
        const char* what;
        std::optional<std::string> told;
        AccessibilityBus expected;
    } cases[] = {
        {"a launcher that never answers", std::nullopt, AccessibilityBus::silent},
        {"a bus that never greets", silent_.address(), AccessibilityBus::silent},
        {"a bus that is gone", silent_.missing(), AccessibilityBus::unreachable},
        {"a bus that answers", session, AccessibilityBus::answers},
    };
    for (const auto& c : cases) {
        Launcher launcher(c.told);
        EXPECT_EQ(probe_accessibility_bus(kLimit), c.expected) << c.what;
    }
    // Nobody serves the name now, and this bus starts nothing for it.
    EXPECT_EQ(probe_accessibility_bus(kLimit), AccessibilityBus::unreachable);
}

// A silent launcher makes choose_accessibility set NO_AT_BRIDGE=1 and a refused address, and
// report both names, in that order, as the ones it set. A later probe then fails at once as
// unreachable. Stderr is captured only to keep the notice out of the test output.
TEST_F(SessionLookup, ALauncherThatNeverAnswersIsNotAskedAgainByTheWebViews) {
    Launcher launcher(std::nullopt);
    testing::internal::CaptureStderr();
    choose_accessibility(kLimit);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(std::getenv("NO_AT_BRIDGE"), "1");
    // An address that is refused at once: WebKit asks the launcher only without one.
    EXPECT_STREQ(std::getenv("AT_SPI_BUS_ADDRESS"), "unix:path=/dev/null");
    EXPECT_EQ(probe_accessibility_bus(kLimit), AccessibilityBus::unreachable);
    std::vector<std::string> set(accessibility_variables_set().begin(),
                                 accessibility_variables_set().end());
    EXPECT_EQ(set, (std::vector<std::string>{"NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS"}));
}

// Steps in order: a bus that answers and a bus that is unreachable both leave the bridge alone. A
// silent bus keeps an existing NO_AT_BRIDGE=0. With no choice set, a silent bus sets it to 1,
// keeps its own address and prints one line.
TEST_F(AccessibilityBusTest, OnlyASilentBusTurnsTheBridgeOffAndAChoiceInTheEnvironmentStays) {
    ::setenv("AT_SPI_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
    choose_accessibility(kLimit);
    EXPECT_EQ(std::getenv("NO_AT_BRIDGE"), nullptr);

    ::setenv("AT_SPI_BUS_ADDRESS", silent_.missing().c_str(), 1);
    choose_accessibility(kLimit);
    EXPECT_EQ(std::getenv("NO_AT_BRIDGE"), nullptr);

    ::setenv("AT_SPI_BUS_ADDRESS", silent_.address().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "0", 1);
    choose_accessibility(kLimit);
    EXPECT_STREQ(std::getenv("NO_AT_BRIDGE"), "0");

    ::unsetenv("NO_AT_BRIDGE");
    testing::internal::CaptureStderr();
    choose_accessibility(kLimit);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(std::getenv("NO_AT_BRIDGE"), "1");
    EXPECT_EQ(std::getenv("AT_SPI_BUS_ADDRESS"), silent_.address()) << "a bus of its own stays";
    EXPECT_EQ(said, "[murvik] the accessibility bus did not answer within 400 ms; this run goes "
                    "without accessibility\n");
}

} // namespace
} // namespace murvik
