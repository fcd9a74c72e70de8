/*
 * Serves the front-end files compiled into the executable. A request path is matched exactly
 * against the stored table, its Brotli data is decompressed into a buffer of the recorded size,
 * and a content type is chosen from the file's extension. Paths the table lacks fall back to
 * /index.html, so client-side routes still get the page.
 */
#include "ui/assets.hpp"

#include <cstdint>

#include <brotli/decode.h>

namespace murvik {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The buffer is sized to decoded_size up front. Decompression that fails, or that yields a
// different byte count than recorded, gives no asset rather than a truncated one.
std::optional<Asset> decode(const StoredAsset& stored) {
    std::string bytes(stored.decoded_size, '\0');
    std::size_t decoded = bytes.size();
    auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
    if (BrotliDecoderDecompress(stored.compressed.size(), stored.compressed.data(), &decoded,
                                out) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != stored.decoded_size) {
        return std::nullopt;
    }
    return Asset{std::move(bytes), std::string(asset_content_type(stored.path))};
}

} // namespace

// Suffixes are checked in this order and compared case-sensitively, so "/app.JS" gets the
// octet-stream default.
std::string_view asset_content_type(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".png")) return "image/png";
    if (ends_with(path, ".json")) return "application/json";
    if (ends_with(path, ".woff2")) return "font/woff2";
    return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
    for (const StoredAsset& stored : stored_assets()) {
        // The first exact match is decompressed on every call, and if it fails to decode the
        // lookup returns nothing instead of searching further.
        if (stored.path == path) return decode(stored);
    }
    return std::nullopt;
}

Asset asset_or_index(std::string_view path) {
    if (auto asset = find_asset(path)) return std::move(*asset);
    if (auto index = find_asset("/index.html")) return std::move(*index);
    // With no index in the table, the fallback is an empty body that still carries the HTML type.
    return Asset{{}, std::string(asset_content_type("/index.html"))};
}

std::vector<std::string_view> asset_paths() {
    std::vector<std::string_view> paths;
    for (const StoredAsset& stored : stored_assets())
        paths.push_back(stored.path);
    return paths;
}

} // namespace murvik
