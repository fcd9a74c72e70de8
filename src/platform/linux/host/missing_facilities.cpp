// Used only while the desktop services (single instance, global shortcut, autostart) are not
// part of the build: the facilities are registered but say plainly that they cannot work.
#include "platform/linux/host/gtk_host.hpp"

namespace murvik {
namespace {

class UnavailableFacility final : public Facility {
  public:
    explicit UnavailableFacility(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    void call(HostContext&, const PageCall& call, InvokeReply reply) override {
        reply(std::unexpected("plugin:" + name_ + "|" + std::string(call.operation) +
                              " is not available in this build"));
    }

  private:
    std::string name_;
};

} // namespace

std::unique_ptr<Facility> single_instance_facility(SecondLaunchHandler, std::vector<std::string>) {
    return std::make_unique<UnavailableFacility>("single-instance");
}
std::unique_ptr<Facility> global_shortcut_facility() {
    return std::make_unique<UnavailableFacility>("global-shortcut");
}
std::unique_ptr<Facility> autostart_facility() {
    return std::make_unique<UnavailableFacility>("autostart");
}

} // namespace murvik
