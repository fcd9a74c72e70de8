#pragma once

#include <expected>
#include <string>

namespace murvik {

// The per-user entry that starts the program at logon.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual std::expected<bool, std::string> is_enabled() = 0;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
};

} // namespace murvik
