#include "history/journal.hpp"

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/database.hpp"
#include "settings/folders.hpp"
#include "util/format_text.hpp"
#include "util/forward_error.hpp"
#include "util/os_error.hpp"
#include "util/unicode.hpp"

namespace murvik {

namespace {

constexpr std::string_view invalid_label_error =
    "Invalid export day: it must not contain a slash, a backslash, a colon or a NUL character, "
    "and must not be \".\" or \"..\"";

template <typename T>
std::unexpected<std::string> fail(std::string_view prefix, const std::expected<T, std::string>& r) {
    return std::unexpected(format_text("{}{}", prefix, r.error()));
}

bool is_char_boundary(std::string_view s, std::size_t i) {
    return i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

// Bytes [from, to) when both ends fall on character boundaries, else the empty text.
std::string_view cut(std::string_view s, std::size_t from, std::size_t to) {
    if (to > s.size() || !is_char_boundary(s, from) || !is_char_boundary(s, to)) return {};
    return s.substr(from, to - from);
}

// The selected entries in id order. SQLite does the prefix test on the raw bytes (a blob
// compare), so a day matches exactly the entries whose created_at starts with its bytes.
std::expected<Statement, std::string> select_entries(Database& db,
                                                     const std::optional<std::string>& day) {
    static constexpr std::string_view all =
        "SELECT id, text, mode, language, created_at FROM transcript_history ORDER BY id ASC";
    static constexpr std::string_view of_day =
        "SELECT id, text, mode, language, created_at FROM transcript_history "
        "WHERE substr(CAST(created_at AS BLOB), 1, ?2) = CAST(?1 AS BLOB) ORDER BY id ASC";
    // Every entry begins with the empty text.
    const bool filtered = day && !day->empty();
    auto stmt = db.prepare(filtered ? of_day : all);
    if (!stmt) return fail("History query error: ", stmt);
    if (filtered) {
        auto bound = stmt->bind(1, std::string_view(*day));
        if (bound) bound = stmt->bind(2, static_cast<std::int64_t>(day->size()));
        if (!bound) return fail("History query error: ", bound);
    }
    return std::move(*stmt);
}

// Reads the current row into `e` (whose strings keep their capacity between rows).
std::expected<void, std::string> read_entry(const Statement& stmt, TranscriptEntry& e) {
    auto id = stmt.integer(0);
    if (!id) return fail("History row error: ", id);
    e.id = *id;
    std::string* fields[] = {&e.text, &e.mode, &e.language, &e.created_at};
    for (int i = 0; i < 4; ++i) {
        auto value = stmt.text(i + 1);
        if (!value) return fail("History row error: ", value);
        *fields[i] = std::move(*value);
    }
    return {};
}

// Appends the pieces of one entry: its day heading when the date changed, then its line.
void append_entry(std::string& out, std::string& previous_date, const TranscriptEntry& e) {
    const std::string_view date = cut(e.created_at, 0, 10);
    if (date != previous_date) {
        out += format_text("\n## {}\n\n", date);
        previous_date.assign(date);
    }
    out +=
        format_text("- **{}** ({}/{}) {}\n", cut(e.created_at, 11, 16), e.mode, e.language, e.text);
}

std::string journal_title(std::string_view label) {
    return format_text("# Murvik journal \u2014 {}\n\n", label);
}

// A file written beside the target and renamed into place on commit, so a failed export
// never leaves a half-written journal under the real name. The temporary name is short,
// so any target name that fits the folder fits it too. Unless committed, it is removed.
class ReplacingFile {
  public:
    ~ReplacingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }

    // Returns 0 or the errno.
    int open(const std::filesystem::path& target) {
        target_ = target;
        temp_ = (target.parent_path() / ".murvik-journal-XXXXXX").native();
        // mkstemp creates the file 0600 and never reuses a name that exists.
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int err = errno;
            temp_.clear();
            return err;
        }
        return 0;
    }

    int write(std::string_view bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            written += static_cast<std::size_t>(n);
        }
        return 0;
    }

    int commit() {
        if (::fsync(fd_) != 0) return errno;
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return errno;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
        temp_.clear();
        return 0;
    }

  private:
    std::filesystem::path target_;
    std::string temp_;
    int fd_ = -1;
};

// Creates the Documents folder as the desktop would if it is missing, and the journal
// folder inside it private (0700), like the data folder. Returns 0 or the errno.
int make_private_folder(const std::filesystem::path& documents,
                        const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(documents, ec);
    if (ec) return ec.value();
    if (::mkdir(folder.c_str(), 0700) == 0) return 0;
    const int err = errno;
    if (err != EEXIST) return err;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

} // namespace

bool is_valid_journal_label(std::string_view label) {
    if (label == "." || label == "..") return false;
    return label.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::expected<std::string, std::string>
export_transcript_history(const std::optional<std::string>& day) {
    const std::string label = day ? *day : std::string("all");
    // Checked before anything else, so a refused label has no effect at all.
    if (!is_valid_journal_label(label)) return std::unexpected(std::string(invalid_label_error));

    auto db = open_history_db();
    if (!db) return forward_error(std::move(db));
    auto stmt = select_entries(*db, day);
    if (!stmt) return forward_error(std::move(stmt));
    // The first row is read before anything is made on disk, so a history that cannot be
    // read at all leaves the folders as they were.
    auto row = stmt->step();
    if (!row) return fail("History row error: ", row);
    TranscriptEntry entry;
    if (*row) {
        if (auto read = read_entry(*stmt, entry); !read) return forward_error(read);
    }

    const std::filesystem::path documents = documents_dir();
    if (documents.empty()) return std::unexpected(std::string("Documents folder not found"));
    const std::filesystem::path folder = documents / "Murvik";
    if (int err = make_private_folder(documents, folder); err != 0)
        return std::unexpected(format_text("Cannot create export dir: {}", os_error_text(err)));

    const std::filesystem::path file = folder / format_text("murvik-journal-{}.md", label);
    auto write_error = [](int err) {
        return std::unexpected(format_text("Export write error: {}", os_error_text(err)));
    };
    ReplacingFile out;
    if (int err = out.open(file); err != 0) return write_error(err);

    // Rows go out in chunks of about this size, so memory stays flat in the number of rows.
    constexpr std::size_t chunk = 64 * 1024;
    std::string buffer = journal_title(label);
    buffer.reserve(2 * chunk);
    std::string previous_date;
    while (*row) {
        append_entry(buffer, previous_date, entry);
        if (buffer.size() >= chunk) {
            if (int err = out.write(buffer); err != 0) return write_error(err);
            buffer.clear();
        }
        row = stmt->step();
        if (!row) return fail("History row error: ", row);
        if (*row) {
            if (auto read = read_entry(*stmt, entry); !read) return forward_error(read);
        }
    }
    if (int err = out.write(buffer); err != 0) return write_error(err);
    if (int err = out.commit(); err != 0) return write_error(err);
    return lossy_utf8(file.native());
}

} // namespace murvik
