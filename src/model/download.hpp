#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace murvik {

// The payload of "download-progress".
struct DownloadProgress {
    std::uint32_t percent = 0;
    double downloaded_mb = 0;
    double total_mb = 0;
};

nlohmann::ordered_json to_json(const DownloadProgress& progress);

// Whole percent of `received` out of `total`, 0 while the total is unknown (0), never
// above 100.
std::uint32_t download_percent(std::uint64_t received, std::uint64_t total);

// Called once per received piece of the body, on the downloading thread.
using DownloadProgressSink = std::function<void(const DownloadProgress&)>;

// How a download meets its server. A server that stops sending must not hold a download
// (and the user waiting for it) for ever; tests shorten the bounds and trust a local CA.
struct DownloadTransport {
    std::chrono::milliseconds connect_timeout{15'000};
    // A transfer that receives nothing for this long ends; whole seconds.
    std::chrono::seconds stall_timeout{30};
    // A PEM file of certificates to trust instead of the system's; empty for the system's.
    std::string ca_file;
};

// Fetches the catalogue model `name` into the models folder through "<filename>.tmp" and
// answers the model file's full path (also when a whole model was already there: then
// nothing is requested and no progress is reported; a damaged one is fetched again and
// replaced). Blocks the calling thread, and reads a present file to check it. A second
// call for a model whose download is running waits for it. Redirects are followed to
// https only, and the file is moved into place only when it is a whole Whisper model.
std::expected<std::string, std::string> download_model(const std::string& name,
                                                       const DownloadProgressSink& on_progress);

// The same, from `url` instead of the catalogue's address (tests use a local server).
std::expected<std::string, std::string> download_model(const std::string& name,
                                                       const DownloadProgressSink& on_progress,
                                                       const std::string& url,
                                                       const DownloadTransport& transport = {});

} // namespace murvik
