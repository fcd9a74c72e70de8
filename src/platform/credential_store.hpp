#pragma once

#include <expected>
#include <optional>
#include <string>

namespace murvik {

// The one per-user secret entry that holds the AI provider key.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored secret, or none when there is no entry.
    virtual std::expected<std::optional<std::string>, std::string> read() = 0;
    virtual std::expected<void, std::string> write(const std::string& secret) = 0;
    // A missing entry counts as removed.
    virtual std::expected<void, std::string> remove() = 0;
};

// The desktop's store (the Secret Service), with every call bounded in time.
CredentialStore& system_credential_store();

} // namespace murvik
