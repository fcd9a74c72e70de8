#include "history/journal.hpp"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/folders.hpp"
#include "util/os_error.hpp"
#include "util/unicode.hpp"
#include "vocabulary/concat.hpp"
#include "vocabulary/database.hpp"

namespace murvik {

namespace {

constexpr std::string_view invalid_label_error =
    "Invalid export day: it must not contain a slash, a backslash, a colon or a NUL character, "
    "and must not be \".\" or \"..\"";

template <typename T>
std::unexpected<std::string> fail(std::string_view prefix, const std::expected<T, std::string>& r) {
    return std::unexpected(concat({prefix, r.error()}));
}

bool is_char_boundary(std::string_view s, std::size_t i) {
    return i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

// Bytes [from, to) when both ends fall on character boundaries, else the empty text.
std::string_view cut(std::string_view s, std::size_t from, std::size_t to) {
    if (to > s.size() || !is_char_boundary(s, from) || !is_char_boundary(s, to)) return {};
    return s.substr(from, to - from);
}

std::expected<std::vector<TranscriptEntry>, std::string> read_all_entries() {
    auto db = open_history_db();
    if (!db) return std::unexpected(std::move(db.error()));
    auto stmt = db->prepare("SELECT id, text, mode, language, created_at FROM transcript_history "
                            "ORDER BY id ASC");
    if (!stmt) return fail("History query error: ", stmt);

    std::vector<TranscriptEntry> entries;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail("History row error: ", row);
        if (!*row) return entries;
        TranscriptEntry e;
        auto id = stmt->integer(0);
        if (!id) return fail("History row error: ", id);
        e.id = *id;
        std::string* fields[] = {&e.text, &e.mode, &e.language, &e.created_at};
        for (int i = 0; i < 4; ++i) {
            auto value = stmt->text(i + 1);
            if (!value) return fail("History row error: ", value);
            *fields[i] = std::move(*value);
        }
        entries.push_back(std::move(e));
    }
}

// Writes the whole text beside the target and renames it into place, so a failed export
// never leaves a half-written journal under the real name. The temporary name is short, so
// any target name that fits the folder fits it too.
std::expected<void, std::string> write_replacing(const std::filesystem::path& target,
                                                 std::string_view content) {
    std::string temp = (target.parent_path() / ".murvik-journal-XXXXXX").native();
    // mkstemp creates the file 0600 and never reuses a name that exists.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));

    auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(err));
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return give_up(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(err));
    }
    return {};
}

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

std::string journal_text(std::string_view label, const std::vector<TranscriptEntry>& entries) {
    std::string out = concat({"# Murvik journal \u2014 ", label, "\n\n"});
    std::string_view previous_date;
    for (const auto& e : entries) {
        const std::string_view date = cut(e.created_at, 0, 10);
        if (date != previous_date) {
            out += concat({"\n## ", date, "\n\n"});
            previous_date = date;
        }
        out += concat({"- **", cut(e.created_at, 11, 16), "** (", e.mode, "/", e.language, ") ",
                       e.text, "\n"});
    }
    return out;
}

std::expected<std::string, std::string>
export_transcript_history(const std::optional<std::string>& day) {
    const std::string label = day ? *day : std::string("all");
    // Checked before anything else, so a refused label has no effect at all.
    if (!is_valid_journal_label(label)) return std::unexpected(std::string(invalid_label_error));

    auto entries = read_all_entries();
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (day) {
        std::erase_if(*entries,
                      [&](const TranscriptEntry& e) { return !e.created_at.starts_with(*day); });
    }
    const std::string content = journal_text(label, *entries);

    const std::filesystem::path documents = documents_dir();
    if (documents.empty()) return std::unexpected(std::string("Documents folder not found"));
    const std::filesystem::path folder = documents / "Murvik";
    if (int err = make_private_folder(documents, folder); err != 0)
        return std::unexpected(concat({"Cannot create export dir: ", os_error_text(err)}));

    const std::filesystem::path file = folder / concat({"murvik-journal-", label, ".md"});
    if (auto w = write_replacing(file, content); !w)
        return std::unexpected(concat({"Export write error: ", w.error()}));
    return lossy_utf8(file.native());
}

} // namespace murvik
