/*
 * Checks the embedded UI asset table against the build's ui/dist folder. Every built file must be
 * in the table with identical bytes and the right content type, and large assets must be stored
 * compressed. Lookups must be exact, with any unknown path answered by the index page. The page
 * and the icons must keep a fixed tag structure. Small helpers read files, map extensions to
 * types, split a page into normalized tags, check hashed asset names and read attribute values.
 */
#include "ui/assets.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using murvik::asset_or_index;
using murvik::asset_paths;
using murvik::find_asset;

namespace {

// The built UI files, inside the build directory named by MURVIK_BINARY_DIR.
const fs::path kDist = fs::path(MURVIK_BINARY_DIR) / "ui" / "dist";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string expected_type(const std::string& path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".svg")) return "image/svg+xml";
    // Any unexpected extension maps to "?", so its type check fails.
    return "?";
}

TEST(Assets, TableHoldsEveryBuiltFileWithItsFullBytesAndType) {
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
        if (entry.is_regular_file())
            on_disk.insert("/" + entry.path().lexically_relative(kDist).generic_string());
    }
    std::set<std::string> in_table;
    for (auto path : asset_paths())
        in_table.emplace(path);
    EXPECT_EQ(in_table, on_disk);

    // One page, one script, one style sheet and the five icons.
    ASSERT_EQ(in_table.size(), 8u);
    for (const char* icon : {"insights", "snippets", "style", "calendar", "dictionary"}) {
        EXPECT_TRUE(in_table.contains(std::string("/icons/icon-") + icon + ".svg")) << icon;
    }
    EXPECT_EQ(std::ranges::count_if(in_table, [](auto& p) { return p.ends_with(".js"); }), 1);
    EXPECT_EQ(std::ranges::count_if(in_table, [](auto& p) { return p.ends_with(".css"); }), 1);

    for (const auto& path : in_table) {
        auto asset = find_asset(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->bytes, read_file(kDist / path.substr(1))) << path;
        EXPECT_EQ(asset->content_type, expected_type(path)) << path;
    }
    // Stored compressed, not raw.
    for (const auto& stored : murvik::stored_assets()) {
        // Only assets over 1000 bytes are checked, since a very small file may not shrink when
        // compressed.
        if (stored.decoded_size > 1000) {
            EXPECT_LT(stored.compressed.size(), stored.decoded_size) << stored.path;
        }
    }
}

TEST(Assets, LookupIsExactAndUnknownPathsGetThePage) {
    const std::string index = read_file(kDist / "index.html");
    // Each path differs from a real asset by case, a query, a trailing or missing slash or a
    // dot-dot segment, and the lookup normalizes none of them.
    for (const char* path : {"/nope.js", "/", "", "index.html", "/INDEX.HTML", "/index.html?x=1",
                             "/icons/", "/icons/icon-style.svg/", "/../index.html"}) {
        EXPECT_FALSE(find_asset(path)) << path;
        auto asset = asset_or_index(path);
        EXPECT_EQ(asset.bytes, index) << path;
        EXPECT_EQ(asset.content_type, "text/html; charset=utf-8") << path;
    }
    EXPECT_EQ(asset_or_index("/icons/icon-style.svg").content_type, "image/svg+xml");
}

// Every tag of a page in order, white space folded and "/>" written ">".
std::vector<std::string> tags_of(const std::string& page, std::string* text_between) {
    std::vector<std::string> tags;
    std::size_t at = 0;
    while ((at = page.find('<', at)) != std::string::npos) {
        std::size_t end = page.find('>', at);
        if (end == std::string::npos) break;
        std::string tag;
        for (char c : page.substr(at, end - at + 1)) {
            bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            // Leading white space is dropped and runs of white space become one space, so "<meta\n
            // charset>" becomes "<meta charset>".
            if (space && (tag.empty() || tag.back() == ' ')) continue;
            tag += space ? ' ' : c;
        }
        // " />" is checked first so "<br />" becomes "<br>" and not "<br >".
        if (tag.ends_with(" />")) tag.replace(tag.size() - 3, 3, ">");
        if (tag.ends_with("/>")) tag.replace(tag.size() - 2, 2, ">");
        tags.push_back(tag);
        at = end + 1;
    }
    if (text_between) {
        // Collects the characters outside any tag, without white space, so the caller can tell
        // whether a page holds any text or inline code.
        std::string text;
        bool inside = false;
        for (char c : page) {
            if (c == '<')
                inside = true;
            else if (c == '>')
                inside = false;
            else if (!inside && c != ' ' && c != '\n' && c != '\t' && c != '\r')
                text += c;
        }
        *text_between = text;
    }
    return tags;
}

// "/assets/index-<hash><ext>", the hash made of the build's file-name characters.
bool is_hashed_asset(std::string_view path, std::string_view ext) {
    constexpr std::string_view prefix = "/assets/index-";
    if (!path.starts_with(prefix) || !path.ends_with(ext)) return false;
    // The hash is what lies between the prefix and the extension: "/assets/index-Ab_9.js" with
    // ".js" gives "Ab_9".
    std::string_view hash = path.substr(prefix.size(), path.size() - prefix.size() - ext.size());
    return !hash.empty() && std::ranges::all_of(hash, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

std::string attribute(const std::string& tag, const std::string& name) {
    std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return {};
    // This skips the space, the name, the equals sign and the opening quote, so for "src" that is
    // 3 + 3 = 6 characters; a missing attribute gives an empty string.
    at += name.size() + 3;
    return tag.substr(at, tag.find('"', at) - at);
}

} // namespace

TEST(Assets, PageHasTheFixedStructureInDocumentOrder) {
    const std::string page = find_asset("/index.html").value().bytes;
    std::string text;
    const std::vector<std::string> tags = tags_of(page, &text);
    // Nothing between the tags but the title: no inline script or style.
    EXPECT_EQ(text, "Murvik");

    // The "*" tags are placeholders that are only compared for equality; the real tags are checked
    // below once their hashed paths are read.
    const std::string script = "<script type=\"module\" crossorigin src=\"*\">";
    const std::string style = "<link rel=\"stylesheet\" crossorigin href=\"*\">";
    const std::vector<std::string> expected = {
        "<!doctype html>",
        R"(<html lang="en">)",
        "<head>",
        R"(<meta charset="UTF-8">)",
        R"(<meta name="viewport" content="width=device-width, initial-scale=1.0">)",
        R"(<meta name="theme-color" content="#040508">)",
        "<title>",
        "</title>",
        R"(<link rel="preconnect" href="https://fonts.googleapis.com">)",
        R"(<link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>)",
        R"(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Instrument+Sans:)"
        R"(wght@400;500;600;700&family=Instrument+Serif:ital@0;1&family=JetBrains+Mono:)"
        R"(wght@400;500;600&display=swap">)",
        script,
        "</script>",
        style,
        "</head>",
        "<body>",
        R"(<div id="app">)",
        "</div>",
        "</body>",
        "</html>",
    };
    // The count is checked first so that the index loop compares tags one for one.
    ASSERT_EQ(tags.size(), expected.size()) << page;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (expected[i] == script) {
            const std::string src = attribute(tags[i], "src");
            EXPECT_TRUE(is_hashed_asset(src, ".js")) << tags[i];
            // Rebuilding the tag from its own src makes sure that no other attribute was added.
            EXPECT_EQ(tags[i], "<script type=\"module\" crossorigin src=\"" + src + "\">");
            // The script that the page names is in the table.
            EXPECT_EQ(find_asset(src).value().content_type, "text/javascript");
        } else if (expected[i] == style) {
            const std::string href = attribute(tags[i], "href");
            EXPECT_TRUE(is_hashed_asset(href, ".css")) << tags[i];
            EXPECT_EQ(tags[i], "<link rel=\"stylesheet\" crossorigin href=\"" + href + "\">");
            EXPECT_EQ(find_asset(href).value().content_type, "text/css");
        } else {
            EXPECT_EQ(tags[i], expected[i]);
        }
    }
}

// Each icon must open with an svg root that has a 48 by 48 viewBox and fill none, followed by a 48
// by 48 rounded rect, and must close with </svg>.
TEST(Assets, IconsAreSquareCreamTilesOnANoneFilledRoot) {
    int icons = 0;
    for (auto path : asset_paths()) {
        if (!path.starts_with("/icons/")) continue;
        ++icons;
        const std::vector<std::string> tags = tags_of(find_asset(path).value().bytes, nullptr);
        ASSERT_GE(tags.size(), 3u) << path;
        EXPECT_TRUE(tags[0].starts_with("<svg ")) << path;
        EXPECT_EQ(attribute(tags[0], "viewBox"), "0 0 48 48") << path;
        EXPECT_EQ(attribute(tags[0], "fill"), "none") << path;
        EXPECT_EQ(tags[1], R"(<rect width="48" height="48" rx="12" fill="#f4efe6">)") << path;
        EXPECT_EQ(tags.back(), "</svg>") << path;
    }
    // Five icons, matching the five names checked in the table test.
    EXPECT_EQ(icons, 5);
}
