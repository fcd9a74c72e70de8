#include "model/download.hpp"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "model/catalogue.hpp"
#include "model/model_file_check.hpp"
#include "platform/http_client.hpp"
#include "settings/folders.hpp"
#include "util/forward_error.hpp"
#include "util/os_error.hpp"
#include "util/unicode.hpp"

namespace murvik {

namespace {

namespace fs = std::filesystem;

class OwnedFd {
  public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    // Closes now and reports the close's own failure (errno), 0 when fine.
    int close() {
        int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_;
};

// Writes all of `data`, or answers the errno of the failing write.
int write_all(int fd, std::span<const char> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// One lock per destination: a second download of the same model waits for the first
// instead of writing into the same partial file.
std::shared_ptr<std::mutex> lock_for(const fs::path& destination) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& slot = locks[destination.string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

constexpr double kMiB = 1.0 / 1048576.0;
constexpr std::uint64_t kWritebackStep = 8u << 20;

std::expected<std::string, std::string> fetch(const fs::path& destination, const std::string& url,
                                              const DownloadProgressSink& on_progress,
                                              const DownloadTransport& transport) {
    const fs::path partial = fs::path(destination).concat(".tmp");

    HttpClientOptions options;
    // The hub hands files out through a CDN on other hosts; never over plain http.
    options.redirects = RedirectPolicy::https_only;
    options.connect_timeout = transport.connect_timeout;
    options.stall_timeout = transport.stall_timeout;
    options.ca_file = transport.ca_file;
    auto client = HttpClient::create(options);
    if (!client) return std::unexpected("Download request failed: " + client.error());

    OwnedFd file;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    std::uint64_t flushed = 0;
    std::optional<std::string> failure; // set by a handler that stops the transfer

    auto on_head = [&](const HttpHead& head) {
        if (head.status < 200 || head.status > 299) {
            failure = "Download failed with HTTP status " + http_status_text(head.status);
            return false;
        }
        total = head.content_length.value_or(0);
        int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            failure = "Cannot create temp file: " + os_error_text(errno);
            return false;
        }
        file.reset(fd);
        return true;
    };
    auto on_piece = [&](std::span<const char> piece) {
        if (int err = write_all(file.get(), piece); err != 0) {
            failure = "File write error: " + os_error_text(err);
            return false;
        }
        received += piece.size();
        // Start the disk writes as the body arrives, so the final fsync has little left.
        if (received - flushed >= kWritebackStep) {
            ::sync_file_range(file.get(), static_cast<off_t>(flushed),
                              static_cast<off_t>(received - flushed), SYNC_FILE_RANGE_WRITE);
            flushed = received;
        }
        if (on_progress) {
            DownloadProgress progress{download_percent(received, total),
                                      static_cast<double>(received) * kMiB,
                                      static_cast<double>(total) * kMiB};
            try {
                on_progress(progress);
            } catch (...) {
                // A window that cannot be told does not stop the download.
            }
        }
        return true;
    };

    auto result = client->get_streamed(url, on_head, on_piece);
    if (!result) {
        const auto& error = result.error();
        if (error.kind == HttpError::Kind::request)
            return std::unexpected("Download request failed: " + error.message);
        file.close();
        remove_quietly(partial);
        if (error.kind == HttpError::Kind::stream)
            return std::unexpected("Download stream error: " + error.message);
        return std::unexpected(failure.value_or("Download stream error: stopped"));
    }

    // Flush to the disk before the rename, so a crash never leaves a model file whose
    // content did not make it.
    int err = ::fsync(file.get()) != 0 ? errno : 0;
    if (int close_err = file.close(); err == 0) err = close_err;
    if (err != 0) {
        remove_quietly(partial);
        return std::unexpected("File write error: " + os_error_text(err));
    }
    // A body without a length that ends early looks like a complete one to the client, and
    // a damaged file installed as the model would fail every load after it.
    if (auto whole = check_whisper_model_file(partial); !whole) {
        remove_quietly(partial);
        if (whole.error().kind == ModelFileProblem::Kind::cut_short)
            return std::unexpected("Download stream error: " + whole.error().what);
        return std::unexpected("Invalid model file " + destination.filename().string() + ": " +
                               whole.error().what);
    }
    std::error_code ec;
    fs::rename(partial, destination, ec);
    if (ec) {
        remove_quietly(partial);
        return std::unexpected("Cannot finalize model file: " + os_error_text(ec));
    }
    if (int dir = ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return lossy_utf8(destination.string());
}

std::expected<std::string, std::string> download(const std::string& name,
                                                 const DownloadProgressSink& on_progress,
                                                 const std::string* url_override,
                                                 const DownloadTransport& transport) {
    auto info = find_model(name);
    if (!info) return forward_error(info);
    auto dir = models_dir();
    if (!dir) return forward_error(dir);
    const fs::path destination = *dir / (*info)->filename;

    auto model_lock = lock_for(destination);
    std::lock_guard lock(*model_lock);
    std::error_code ec;
    if ((void)fs::status(destination, ec); !ec) return lossy_utf8(destination.string());
    return fetch(destination, url_override ? *url_override : (*info)->url, on_progress, transport);
}

} // namespace

nlohmann::ordered_json to_json(const DownloadProgress& progress) {
    nlohmann::ordered_json j;
    j["percent"] = progress.percent;
    j["downloaded_mb"] = progress.downloaded_mb;
    j["total_mb"] = progress.total_mb;
    return j;
}

std::uint32_t download_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 0;
    double scaled = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t whole = scaled <= 0      ? 0
                          : scaled >= kMax ? std::numeric_limits<std::uint32_t>::max()
                                           : static_cast<std::uint32_t>(scaled);
    return std::min<std::uint32_t>(whole, 100);
}

std::expected<std::string, std::string> download_model(const std::string& name,
                                                       const DownloadProgressSink& on_progress) {
    return download(name, on_progress, nullptr, DownloadTransport{});
}

std::expected<std::string, std::string> download_model(const std::string& name,
                                                       const DownloadProgressSink& on_progress,
                                                       const std::string& url,
                                                       const DownloadTransport& transport) {
    return download(name, on_progress, &url, transport);
}

} // namespace murvik
