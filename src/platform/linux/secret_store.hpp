#pragma once

#include <chrono>
#include <string>

#include "platform/credential_store.hpp"

namespace murvik {

// The AI provider key in the desktop's Secret Service (gnome-keyring, KWallet), through
// libsecret. Every call gives up after `timeout`: a hung keyring would otherwise block the
// caller for libsecret's own 25 s per D-Bus call.
//
// With no Secret Service on the bus (or no bus at all) a read finds no entry; a write fails,
// as the key is never kept in the clear, and so does a removal, since a service that keeps
// the entry on disk gives it back when it runs again. A call that fails on a connection to a
// service that has since gone (the keyring restarted) is made once more on a fresh one.
class SecretServiceStore : public CredentialStore {
  public:
    // `account` tells entries of the same schema apart; the program has one, "ai_api_key".
    explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(3),
                                std::string account = "ai_api_key");

    std::expected<std::optional<std::string>, std::string> read() override;
    std::expected<void, std::string> write(const std::string& secret) override;
    std::expected<void, std::string> remove() override;

  private:
    std::chrono::milliseconds timeout_;
    std::string account_;
};

} // namespace murvik
