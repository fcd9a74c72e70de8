#include "platform/linux/xdg_autostart.hpp"

#include "util/format_text.hpp"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/forward_error.hpp"
#include "util/identity.hpp"
#include "util/os_error.hpp"
#include "util/owned_fd.hpp"

namespace fs = std::filesystem;

namespace murvik {
namespace {

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return pw->pw_dir;
    }
    return {};
}

fs::path this_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : exe;
}

// Exec value: the path as one quoted argument (Desktop Entry "Exec key"), then escaped as a
// string value.
std::expected<std::string, std::string> exec_value(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '\n' || c == '\r' || c == '\t') {
            return std::unexpected(
                format_text("The program's path cannot go into an autostart entry: {}", path));
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

XdgAutostart::XdgAutostart() : XdgAutostart(default_entry_file(), this_executable()) {}

XdgAutostart::XdgAutostart(fs::path entry_file, fs::path executable)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)) {}

fs::path XdgAutostart::default_entry_file() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else if (fs::path home = home_folder(); !home.empty()) {
        config = home / ".config";
    } else {
        return {};
    }
    return config / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

std::expected<std::string, std::string> XdgAutostart::entry_text(const fs::path& executable) {
    auto exec = exec_value(executable.string());
    if (!exec) return forward_error(exec);
    return format_text("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name={}\n"
                       "Exec={}\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n",
                       kProductName, *exec);
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
    if (entry_file_.empty()) return std::unexpected("No home folder for the autostart entry");
    struct stat st {};
    if (::stat(entry_file_.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(format_text("Failed to read the autostart entry {}: {}",
                                       entry_file_.string(), os_error_text(errno)));
}

std::expected<void, std::string> XdgAutostart::enable() {
    if (entry_file_.empty()) return std::unexpected("No home folder for the autostart entry");
    if (executable_.empty() || !executable_.is_absolute()) {
        return std::unexpected("The program's own path is unknown");
    }
    auto text = entry_text(executable_);
    if (!text) return forward_error(text);

    auto fail_with = [&](const std::string& why) {
        return std::unexpected(
            format_text("Failed to write the autostart entry {}: {}", entry_file_.string(), why));
    };
    auto fail = [&](int err) { return fail_with(os_error_text(err)); };
    std::error_code ec;
    fs::create_directories(entry_file_.parent_path(), ec);
    if (ec) return fail(ec.value());

    // A temporary file in the same folder, renamed over the entry: never a half-written entry.
    // Appended piece by piece: GCC 12 at -O3 takes "." + name for an overlapping copy.
    std::string tmp_name = ".";
    tmp_name += entry_file_.filename().string();
    tmp_name += ".XXXXXX";
    std::string tmp = (entry_file_.parent_path() / tmp_name).string();
    OwnedFd file(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!file) return fail(errno);
    auto remove_tmp = [&] { ::unlink(tmp.c_str()); };
    if (::fchmod(file.get(), 0644) != 0) {
        int err = errno;
        remove_tmp();
        return fail(err);
    }
    if (auto written = write_all(file.get(), *text); !written) {
        remove_tmp();
        return fail_with(written.error());
    }
    if (::fsync(file.get()) != 0) {
        int err = errno;
        remove_tmp();
        return fail(err);
    }
    if (auto closed = file.close(); !closed) {
        remove_tmp();
        return fail_with(closed.error());
    }
    if (::rename(tmp.c_str(), entry_file_.c_str()) != 0) {
        int err = errno;
        remove_tmp();
        return fail(err);
    }
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
    if (entry_file_.empty()) return std::unexpected("No home folder for the autostart entry");
    if (::unlink(entry_file_.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(format_text("Failed to remove the autostart entry {}: {}",
                                       entry_file_.string(), os_error_text(errno)));
}

} // namespace murvik
