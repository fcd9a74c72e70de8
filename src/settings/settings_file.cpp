// settings.json in the app data folder, and the AI key in the credential store.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/credential_store.hpp"
#include "settings/fields.hpp"
#include "settings/folders.hpp"
#include "settings/settings.hpp"
#include "util/forward_error.hpp"
#include "util/os_error.hpp"
#include "util/owned_fd.hpp"
#include "util/unicode.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "settings.json";

// Writes `text` to a private temporary file beside `target`, flushes it to the disk and
// renames it over `target`: a crash at any moment leaves either the old file or the new
// one, never a cut one. Gives the failing step's error.
constexpr std::string_view kTempPrefix = ".settings.json.";
constexpr std::size_t kTempNameLength = kTempPrefix.size() + 6; // mkstemp's six characters

// A write cut short by a crash leaves its temporary file behind. Writes never overlap (they
// all come from the main thread), so any such file found now is a leftover.
void remove_leftover_temp_files(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == kTempNameLength && name.starts_with(kTempPrefix) &&
            it->is_regular_file(ec))
            fs::remove(it->path(), ec);
    }
}

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view text) {
    remove_leftover_temp_files(target.parent_path());
    std::string temp = (target.parent_path() / (std::string(kTempPrefix) + "XXXXXX")).string();
    OwnedFd fd(::mkostemp(temp.data(), O_CLOEXEC)); // mode 0600
    if (!fd) return std::unexpected(os_error_text(errno));

    auto fail = [&](std::string why) {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(why));
    };
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n >= 0)
            done += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            return fail(os_error_text(errno));
    }
    if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
    if (auto closed = fd.close(); !closed) return fail(closed.error());
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    // Make the rename itself durable; a folder that cannot be synced keeps the new file.
    if (OwnedFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        ::fsync(dir.get());
    return {};
}

// Far beyond any real settings text; a file this big is not ours.
constexpr std::size_t kMaxFileBytes = 4 << 20;

// Reads a regular file only, without ever waiting (a FIFO in the file's place would wait for
// a writer for ever) and up to the cap (a link to /dev/zero never ends). Anything else is
// unreadable and is not opened at all.
std::optional<std::string> read_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    // Checked again on what was opened: the entry may have been swapped in between.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes)
        return std::nullopt;
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) return text;
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > kMaxFileBytes) return std::nullopt; // grew while being read
        } else if (errno != EINTR) {
            return std::nullopt; // an I/O error, ...
        }
    }
}

// settings.json may be a link into the user's own files (dotfiles): a write goes through it
// to the regular file it names, and the link stays. A link to anything else is replaced.
fs::path write_target(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (ec || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    return target;
}

std::expected<Settings, std::string> read_settings_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(std::string("unreadable"));
    return settings_from_json(*text);
}

std::function<void(const fs::path&)>& kept_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

// Moves a settings.json that does not read as settings out of the way of a write, under a
// name that is not taken. Gives the new path, none when there was nothing to keep, or the
// errno of a failed move (the write must not go ahead then).
std::expected<std::optional<fs::path>, int> keep_unreadable(const fs::path& dir) {
    const fs::path path = dir / kFileName;
    struct stat st {};
    // Nothing there to lose; a folder is no settings file, and the write fails on it.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    if (read_settings_file(path)) return std::nullopt;
    for (int n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? "settings.unreadable.json"
                                        : "settings.unreadable-" + std::to_string(n) + ".json";
        const fs::path kept = dir / name;
        // The entry itself moves (a link stays a link): nothing it names is touched.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
            return kept;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return std::unexpected(errno);
        // A file system without RENAME_NOREPLACE: look first, then move.
        if (::lstat(kept.c_str(), &st) == 0) continue;
        if (::rename(path.c_str(), kept.c_str()) == 0) return kept;
        return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

} // namespace

void on_unreadable_settings_kept(std::function<void(const fs::path& kept)> kept) {
    kept_hook() = std::move(kept);
}

Settings load_settings(CredentialStore& store) {
    Settings settings = load_settings_file();
    read_stored_key(settings, store);
    return settings;
}

Settings load_settings_file() {
    auto dir = app_data_dir();
    if (!dir) return default_settings();
    auto decoded = read_settings_file(*dir / kFileName);
    return decoded ? std::move(*decoded) : default_settings();
}

void read_stored_key(Settings& settings, CredentialStore& store) {
    // The stored key wins over the file's; without one, a key kept in an older file is
    // still used (the next save moves it into the store).
    if (auto stored = store.read(); stored && *stored && !(*stored)->empty())
        settings.ai_api_key = std::move(**stored);
}

namespace {

std::expected<void, std::string> write_settings(const Settings& settings, CredentialStore& store,
                                                bool remove_when_empty) {
    auto dir = app_data_dir();
    if (!dir) return forward_error(dir);

    for (const auto& f : settings_detail::kFields)
        if (f.text && !is_valid_utf8(settings.*f.text))
            return std::unexpected("Serialize error: the value of `" + std::string(f.key) +
                                   "` is not valid UTF-8");
    Settings on_disk = settings;
    on_disk.ai_api_key.clear();
    const std::string text = settings_file_text(on_disk);

    std::expected<void, std::string> stored;
    if (!settings.ai_api_key.empty())
        stored = store.write(settings.ai_api_key);
    else if (remove_when_empty)
        stored = store.remove();
    if (!stored) return forward_error(stored);

    auto kept = keep_unreadable(*dir);
    if (!kept) return std::unexpected("Write error: " + os_error_text(kept.error()));
    if (auto replaced = replace_file(write_target(*dir / kFileName), text); !replaced)
        return std::unexpected("Write error: " + replaced.error());
    if (*kept) {
        std::fprintf(stderr, "[murvik] The unreadable settings file was kept as %s\n",
                     (*kept)->c_str());
        if (kept_hook()) kept_hook()(**kept);
    }
    return {};
}

} // namespace

std::expected<void, std::string> save_settings_file(const Settings& settings,
                                                    CredentialStore& store) {
    return write_settings(settings, store, true);
}

std::expected<void, std::string>
save_settings_file(const Settings& settings, CredentialStore& store, std::string_view held_key) {
    return write_settings(settings, store, !held_key.empty());
}

} // namespace murvik
