#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murvik {

// One file of the embedded front end as compiled into the executable: Brotli-compressed.
struct StoredAsset {
    std::string_view path; // request path, beginning with "/"
    std::span<const unsigned char> compressed;
    std::size_t decoded_size = 0;
};

// A file decoded for serving.
struct Asset {
    std::string bytes;
    std::string content_type;
};

// The compiled table (read-only data, built at compile time).
std::span<const StoredAsset> stored_assets();

// Looks a request path up exactly ("/index.html", "/assets/index-….js") and decodes it.
std::optional<Asset> find_asset(std::string_view path);

// The file at the path, or the page "/index.html" for a path that the table lacks.
Asset asset_or_index(std::string_view path);

// Every request path of the table.
std::vector<std::string_view> asset_paths();

// The content type by the file's extension.
std::string_view asset_content_type(std::string_view path);

} // namespace murvik
