#pragma once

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

// Fetches the catalogue model `name` into the models folder through "<filename>.tmp" and
// answers the model file's full path (also when it was already there: then nothing is
// requested and no progress is reported). Blocks the calling thread. A second call for a
// model whose download is running waits for it.
std::expected<std::string, std::string> download_model(const std::string& name,
                                                       const DownloadProgressSink& on_progress);

// The same, from `url` instead of the catalogue's address (tests use a local server).
std::expected<std::string, std::string> download_model(const std::string& name,
                                                       const DownloadProgressSink& on_progress,
                                                       const std::string& url);

} // namespace murvik
