#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/autostart.hpp"

namespace murvik {

// The per-user XDG autostart entry: a desktop entry in $XDG_CONFIG_HOME/autostart named
// after the identifier, launching the program's executable with no arguments.
class XdgAutostart final : public Autostart {
  public:
    // Entry and executable of this process ($XDG_CONFIG_HOME or ~/.config; /proc/self/exe).
    XdgAutostart();
    XdgAutostart(std::filesystem::path entry_file, std::filesystem::path executable);

    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;

    const std::filesystem::path& entry_file() const { return entry_file_; }

    // "$XDG_CONFIG_HOME/autostart/com.murvik.murvik.desktop" (a relative XDG_CONFIG_HOME is
    // ignored), else under ~/.config; empty when no home folder is known.
    static std::filesystem::path default_entry_file();
    // The program's path from what /proc/PID/exe reads. A program replaced while it runs (a
    // package upgrade, a rebuild) reads "PATH (deleted)"; its entry names PATH, where the
    // new one now is.
    static std::filesystem::path program_path(const std::filesystem::path& exe_link);
    // The contents of the entry for this executable, or an error for a path that a desktop
    // entry cannot carry.
    static std::expected<std::string, std::string>
    entry_text(const std::filesystem::path& executable);

  private:
    std::filesystem::path entry_file_;
    std::filesystem::path executable_;
};

} // namespace murvik
