// Single instance, global shortcut and autostart: the desktop services behind the host's
// facility interface.
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "platform/global_shortcut.hpp"
#include "platform/linux/host/gtk_host.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/single_instance.hpp"
#include "util/format_text.hpp"
#include "util/forward_error.hpp"
#include "util/identity.hpp"

namespace murvik {
namespace {

using nlohmann::json;

class SingleInstanceFacility final : public Facility {
  public:
    SingleInstanceFacility(SecondLaunchHandler handler, std::vector<std::string> args)
        : handler_(std::move(handler)), args_(std::move(args)), instance_(kAppIdentifier) {}

    std::string_view name() const override { return "single-instance"; }

    std::expected<void, std::string> start(HostContext& host) override {
        auto outcome = instance_.acquire(
            [this, &host](std::vector<std::string> args, std::string cwd) {
                if (handler_) handler_(host, std::move(args), std::move(cwd));
            },
            args_, current_folder());
        if (!outcome && instance_.held_elsewhere()) {
            // An instance runs: a second one beside it would mean two trays, two shortcut
            // grabs and two writers of one database.
            return std::unexpected(
                format_text("Murvik is already running (it holds {}) but did not take the "
                            "hand-over: {}",
                            instance_.lock_path().string(), outcome.error()));
        }
        if (!outcome) {
            // The lock cannot be taken at all: the program still works, only the hand-over
            // is lost.
            std::fprintf(stderr, "[murvik] single instance unavailable: %s\n",
                         outcome.error().c_str());
            return {};
        }
        if (*outcome == SingleInstance::Outcome::handed_over) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(0);
        }
        return {};
    }

    void stop() override { instance_.release(); }

  private:
    SecondLaunchHandler handler_;
    std::vector<std::string> args_;
    SingleInstance instance_;
};

// A hold that no page has taken over by then is let go: the keys are not kept from the
// other applications (or from the settings' shortcut field) for a page that does not want
// them now. A page that registers later grabs them itself.
constexpr std::chrono::seconds kHoldGrace{5};

// The page's shortcut operations. Reports go to the window that registered the shortcut.
class GlobalShortcutFacility final : public Facility, public ShortcutHolder {
  public:
    std::string_view name() const override { return "global-shortcut"; }

    void hold(HostContext& host, std::string_view shortcut) override {
        if (!open()) return;
        if (!shortcuts_->hold(shortcut)) return;
        host.run_after(kHoldGrace,
                       [this, text = std::string(shortcut)] { shortcuts_->release_hold(text); });
    }

    void call(HostContext& host, const PageCall& call, InvokeReply reply) override {
        const auto& op = call.operation;
        if (op != "is_registered" && op != "register" && op != "unregister" &&
            op != "unregister_all") {
            Facility::call(host, call, std::move(reply));
            return;
        }
        if (auto opened = open(); !opened) {
            reply(forward_error(opened));
            return;
        }
        if (op == "unregister_all") {
            answer(shortcuts_->unregister_all(), reply);
            return;
        }
        auto shortcut = call.args.find("shortcut");
        if (shortcut == call.args.end() || !shortcut->is_string()) {
            reply(std::unexpected("plugin:global-shortcut|" + std::string(op) +
                                  ": missing or invalid `shortcut`"));
            return;
        }
        const std::string& text = shortcut->get_ref<const std::string&>();
        if (op == "is_registered") {
            auto registered = shortcuts_->is_registered(text);
            if (registered)
                reply(json(*registered));
            else
                reply(forward_error(registered));
        } else if (op == "register") {
            std::string window(call.window);
            answer(shortcuts_->register_shortcut(
                       text,
                       [&host, window](const std::string& s, ShortcutState state,
                                       std::uint32_t time) {
                           host.send_shortcut(window, s, shortcut_state_text(state), time);
                       }),
                   reply);
        } else {
            answer(shortcuts_->unregister(text), reply);
        }
    }

  private:
    // The X connection is opened with the first use, once the display is known to work.
    std::expected<void, std::string> open() {
        if (shortcuts_) return {};
        auto opened = open_x11_global_shortcuts();
        if (!opened) return forward_error(opened);
        shortcuts_ = std::move(*opened);
        return {};
    }

    static void answer(const std::expected<void, std::string>& result, InvokeReply& reply) {
        if (result)
            reply(json(nullptr));
        else
            reply(forward_error(result));
    }

    std::unique_ptr<GlobalShortcuts> shortcuts_;
};

class AutostartFacility final : public Facility, public Autostart {
  public:
    std::string_view name() const override { return "autostart"; }

    std::expected<bool, std::string> is_enabled() override { return entry_.is_enabled(); }
    std::expected<void, std::string> enable() override { return entry_.enable(); }
    std::expected<void, std::string> disable() override { return entry_.disable(); }

    void call(HostContext& host, const PageCall& call, InvokeReply reply) override {
        auto done = [&](const std::expected<void, std::string>& r) {
            if (r)
                reply(json(nullptr));
            else
                reply(forward_error(r));
        };
        if (call.operation == "enable") {
            done(enable());
        } else if (call.operation == "disable") {
            done(disable());
        } else if (call.operation == "is_enabled") {
            auto enabled = is_enabled();
            if (enabled)
                reply(json(*enabled));
            else
                reply(forward_error(enabled));
        } else {
            Facility::call(host, call, std::move(reply));
        }
    }

  private:
    XdgAutostart entry_;
};

} // namespace

std::unique_ptr<Facility> single_instance_facility(SecondLaunchHandler on_second_launch,
                                                   std::vector<std::string> launch_args) {
    return std::make_unique<SingleInstanceFacility>(std::move(on_second_launch),
                                                    std::move(launch_args));
}
std::unique_ptr<Facility> global_shortcut_facility() {
    return std::make_unique<GlobalShortcutFacility>();
}
std::unique_ptr<Facility> autostart_facility() {
    return std::make_unique<AutostartFacility>();
}

} // namespace murvik
