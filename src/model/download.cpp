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
#include "util/owned_fd.hpp"
#include "util/unicode.hpp"

namespace murvik {

namespace {

namespace fs = std::filesystem;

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

// The client of one download. The hub hands files out through a CDN on other hosts;
// never over plain http.
std::expected<HttpClient, std::string> download_client(const DownloadTransport& transport) {
    HttpClientOptions options;
    options.redirects = RedirectPolicy::https_only;
    options.connect_timeout = transport.connect_timeout;
    options.stall_timeout = transport.stall_timeout;
    options.ca_file = transport.ca_file;
    auto client = HttpClient::create(options);
    if (!client) return std::unexpected("Download request failed: " + client.error());
    return client;
}

// "<filename>.tmp" of one download: opened once the head says a body comes, written piece
// by piece as it arrives, and moved over the model file only when it holds a whole model.
class PartialFile {
  public:
    PartialFile(const fs::path& destination, const DownloadProgressSink& on_progress)
        : destination_(destination), path_(fs::path(destination).concat(".tmp")),
          on_progress_(on_progress) {}

    // The answer to the response head: an error text stops the transfer.
    std::optional<std::string> open(const HttpHead& head) {
        if (head.status < 200 || head.status > 299)
            return "Download failed with HTTP status " + http_status_text(head.status);
        total_ = head.content_length.value_or(0);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return "Cannot create temp file: " + os_error_text(errno);
        file_.reset(fd);
        return std::nullopt;
    }

    // Writes one piece of the body and reports the progress; an error text stops the
    // transfer.
    std::optional<std::string> append(std::span<const char> piece) {
        if (int err = write_all(file_.get(), piece); err != 0)
            return "File write error: " + os_error_text(err);
        received_ += piece.size();
        // Start the disk writes as the body arrives, so the final fsync has little left.
        if (received_ - flushed_ >= kWritebackStep) {
            ::sync_file_range(file_.get(), static_cast<off_t>(flushed_),
                              static_cast<off_t>(received_ - flushed_), SYNC_FILE_RANGE_WRITE);
            flushed_ = received_;
        }
        report_progress();
        return std::nullopt;
    }

    // Drops what arrived, after a failure once the head came (also one left by an earlier
    // attempt).
    void discard() {
        file_.reset();
        remove_quietly(path_);
    }

    // Once the body has ended: on the disk, whole, and in the model file's place.
    std::expected<std::string, std::string> install() {
        if (auto written = flush_and_close(); !written) return forward_error(written);
        if (auto whole = check_whole(); !whole) return forward_error(whole);
        return move_into_place();
    }

  private:
    void report_progress() const {
        if (!on_progress_) return;
        DownloadProgress progress{download_percent(received_, total_),
                                  static_cast<double>(received_) * kMiB,
                                  static_cast<double>(total_) * kMiB};
        try {
            on_progress_(progress);
        } catch (...) {
            // A window that cannot be told does not stop the download.
        }
    }

    // Flushed to the disk before the rename, so a crash never leaves a model file whose
    // content did not make it.
    std::expected<void, std::string> flush_and_close() {
        const int synced = ::fsync(file_.get()) == 0 ? 0 : errno;
        auto closed = file_.close();
        if (synced == 0 && closed) return {};
        remove_quietly(path_);
        return std::unexpected("File write error: " +
                               (synced != 0 ? os_error_text(synced) : closed.error()));
    }

    // A body without a length that ends early looks like a complete one to the client, and
    // a damaged file installed as the model would fail every load after it.
    std::expected<void, std::string> check_whole() const {
        auto whole = check_whisper_model_file(path_);
        if (whole) return {};
        remove_quietly(path_);
        if (whole.error().kind == ModelFileProblem::Kind::cut_short)
            return std::unexpected("Download stream error: " + whole.error().what);
        return std::unexpected("Invalid model file " + destination_.filename().string() + ": " +
                               whole.error().what);
    }

    // Replaces whatever the model file's name held, then makes the rename itself durable.
    std::expected<std::string, std::string> move_into_place() const {
        std::error_code ec;
        fs::rename(path_, destination_, ec);
        if (ec) {
            remove_quietly(path_);
            return std::unexpected("Cannot finalize model file: " + os_error_text(ec));
        }
        if (OwnedFd dir(
                ::open(destination_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            dir)
            ::fsync(dir.get());
        return lossy_utf8(destination_.string());
    }

    const fs::path& destination_;
    const fs::path path_;
    const DownloadProgressSink& on_progress_;
    OwnedFd file_;
    std::uint64_t total_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t flushed_ = 0;
};

std::expected<std::string, std::string> fetch(const fs::path& destination, const std::string& url,
                                              const DownloadProgressSink& on_progress,
                                              const DownloadTransport& transport) {
    auto client = download_client(transport);
    if (!client) return forward_error(client);

    PartialFile partial(destination, on_progress);
    std::optional<std::string> failure; // set by a handler that stops the transfer
    auto result = client->get_streamed(
        url,
        [&](const HttpHead& head) {
            failure = partial.open(head);
            return !failure;
        },
        [&](std::span<const char> piece) {
            failure = partial.append(piece);
            return !failure;
        });
    if (!result) {
        const auto& error = result.error();
        // Nothing came back: a partial file left by an earlier attempt stays as it was.
        if (error.kind == HttpError::Kind::request)
            return std::unexpected("Download request failed: " + error.message);
        partial.discard();
        if (error.kind == HttpError::Kind::stream)
            return std::unexpected("Download stream error: " + error.message);
        return std::unexpected(failure.value_or("Download stream error: stopped"));
    }
    return partial.install();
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
    // Only a whole model counts as there: a damaged file (cut short, say) fails every load,
    // so it is fetched again and replaced. The check reads the file; this runs on the
    // download's own worker.
    if (check_whisper_model_file(destination)) return lossy_utf8(destination.string());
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
