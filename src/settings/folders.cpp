#include "settings/folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "util/forward_error.hpp"
#include "util/os_error.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

// Creates `dir` and every missing parent with mode 0700 (settings and transcripts are
// private). A folder that exists already, also one another thread created a moment
// earlier, counts as success. Returns 0 or the errno of the failing step.
int make_private_dirs(const fs::path& dir) {
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        const int err = errno;
        if (err != EEXIST) return err;
        struct stat st {};
        // Follows symbolic links: a link to a folder is a folder for our purpose.
        if (::stat(partial.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return EEXIST;
    }
    return 0;
}

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

// The home the password database gives for this user, looked up afresh on every call.
std::optional<fs::path> password_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
        !entry.pw_dir || entry.pw_dir[0] != '/')
        return std::nullopt;
    return fs::path(entry.pw_dir);
}

} // namespace

std::expected<fs::path, std::string> app_data_dir() {
    fs::path base;
    if (auto xdg = absolute_env("XDG_DATA_HOME")) {
        base = *xdg;
    } else if (auto home = absolute_env("HOME")) {
        base = *home / ".local" / "share";
    } else if (auto db_home = password_database_home()) {
        // Without a usable HOME, as GLib does for the Documents folder.
        base = *db_home / ".local" / "share";
    } else {
        return std::unexpected("Cannot determine app data directory");
    }
    fs::path dir = base / "Murvik";
    if (int err = make_private_dirs(dir); err != 0)
        return std::unexpected("Cannot create app data dir: " + os_error_text(err));
    return dir;
}

std::expected<fs::path, std::string> models_dir() {
    auto app = app_data_dir();
    if (!app) return forward_error(app);
    fs::path dir = *app / "models";
    if (int err = make_private_dirs(dir); err != 0)
        return std::unexpected("Cannot create models dir: " + os_error_text(err));
    return dir;
}

fs::path documents_dir() {
    if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        docs != nullptr && docs[0] == '/')
        return fs::path(docs);
    if (auto home = absolute_env("HOME")) return *home / "Documents";
    return fs::path(g_get_home_dir()) / "Documents";
}

} // namespace murvik
