#pragma once

#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace murvik {

// A credential store that keeps its one entry in memory.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> read() override { return secret; }
    std::expected<void, std::string> write(const std::string& s) override {
        secret = s;
        return {};
    }
    std::expected<void, std::string> remove() override {
        secret.reset();
        return {};
    }
    std::optional<std::string> secret;
};

} // namespace murvik
