#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace murvik {

struct AppConfig;
class Autostart;

// An answer to a page: a JSON value, or an error text. The same shapes as the command
// surface's CommandResult and Reply, so either can be passed where the other is expected.
using InvokeResult = std::expected<nlohmann::ordered_json, std::string>;
using InvokeReply = std::function<void(InvokeResult)>;

class HostContext;

// A page's call of a facility operation ("plugin:<facility>|<operation>"), after the host has
// checked the page's origin and the grant table.
struct PageCall {
    std::string_view window; // label of the calling window, known by the host, never sent
    std::string_view operation;
    const nlohmann::json& args;
};

// A self-contained desktop service the host starts with the application.
class Facility {
  public:
    virtual ~Facility() = default;
    // The name pages use on the bridge: "single-instance", "clipboard", "global-shortcut", ...
    virtual std::string_view name() const = 0;
    // Called in registration order on the main thread, before any window exists. May end the
    // process (a second launch hands over to the running one).
    virtual std::expected<void, std::string> start(HostContext&) { return {}; }
    // One granted page operation; answers exactly once, from any thread.
    virtual void call(HostContext& host, const PageCall& call, InvokeReply reply);
    // Called in reverse registration order when the program ends through the host's exit,
    // just before the process goes: removes what would outlive it (files of the session).
    virtual void stop() {}
};

// The running application as the back end and the facilities see it.
class HostContext : public AppHandle {
  public:
    // Sends a global-shortcut report to one window's page ("Pressed" or "Released"), with
    // the time of the key event (the display server's milliseconds).
    virtual void send_shortcut(std::string_view window, std::string_view shortcut,
                               std::string_view state, std::uint32_t time) = 0;
    // The autostart entry of the registered autostart facility, or nullptr.
    virtual Autostart* autostart() = 0;
};

// Called once on the main thread as soon as the facilities have started (so this is the one
// instance: a second launch has handed over and ended before), before the display is opened
// and the windows are built. For work that should run beside the windows' building.
using StartedHook = std::function<void()>;
// Called once on the main thread after every window exists, before the event loop handles
// anything. An error ends the program.
using SetupHook = std::function<std::expected<void, std::string>(HostContext&)>;
// Called on the main thread for every command a page of ours invokes. Answers false for a name
// it does not know (the host then rejects the invoke itself); otherwise exactly one answer goes
// through the reply, now or later, from any thread.
// The arguments keep the key order of the message.
using CommandHandler = std::function<bool(std::string_view command,
                                          const nlohmann::ordered_json& args, InvokeReply reply)>;
// Called on the running instance's main thread with a second launch's arguments and folder.
using SecondLaunchHandler =
    std::function<void(HostContext&, std::vector<std::string> args, std::string cwd)>;

// One file of the embedded front end, decoded for serving.
struct ServedFile {
    std::string bytes;
    std::string content_type;
};
// Answers a request path of our scheme ("/index.html", ...); unknown paths get the page.
using AssetLookup = std::function<ServedFile(std::string_view path)>;

class HostImpl;

// Assembles the application: facilities and hooks; then runs it.
class AppBuilder {
  public:
    AppBuilder(); // the host's default options
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    AppBuilder& facility(std::unique_ptr<Facility> facility);
    AppBuilder& started(StartedHook hook);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(CommandHandler handler);

    // The application handle, usable now; its windows appear when run creates them.
    HostContext& handle();

    // Builds the application, creates the configured windows serving pages from the assets,
    // calls the set-up hook and runs the event loop on this thread. Returns only with an error.
    std::expected<void, std::string> run(const AppConfig& config, AssetLookup assets);

  private:
    std::unique_ptr<HostImpl> impl_;
};

// The six facilities, registered by start-up in this order.
// A second launch hands `launch_args` and its working folder to the running instance.
std::unique_ptr<Facility> single_instance_facility(SecondLaunchHandler on_second_launch,
                                                   std::vector<std::string> launch_args = {});
std::unique_ptr<Facility> clipboard_facility();
std::unique_ptr<Facility> global_shortcut_facility();
std::unique_ptr<Facility> notification_facility();
std::unique_ptr<Facility> shell_facility();
// The per-user entry launches this executable with no extra arguments.
std::unique_ptr<Facility> autostart_facility();

} // namespace murvik
