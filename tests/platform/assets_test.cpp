/*
 * Checks the embedded UI asset table against the files built into ui/dist under the build
 * directory. Every file must be present with the same bytes and the content type for its
 * extension, and larger entries must be stored compressed. Lookup must be exact, with every other
 * path falling back to the index page. The page must have a fixed tag sequence, and every icon a
 * fixed SVG frame.
 */
#include "platform/assets.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using murvik::asset_or_index;
using murvik::asset_paths;
using murvik::find_asset;

namespace {

// MURVIK_BINARY_DIR is a macro the build defines, so the test reads the same output folder the
// table was made from.
const fs::path kDist = fs::path(MURVIK_BINARY_DIR) / "ui" / "dist";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Any other extension yields "?", so a file of an unexpected type fails the type comparison.
std::string expected_type(const std::string& path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".svg")) return "image/svg+xml";
    return "?";
}

} // namespace

// Table keys are the path relative to dist with forward slashes and a leading "/", e.g.
// dist/icons/icon-style.svg becomes "/icons/icon-style.svg"; the two sets must match exactly.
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
        // Only entries over 1000 decoded bytes must shrink, since compressing a tiny file can make
        // it larger.
        if (stored.decoded_size > 1000) {
            EXPECT_LT(stored.compressed.size(), stored.decoded_size) << stored.path;
        }
    }
}

TEST(Assets, LookupIsExactAndUnknownPathsGetThePage) {
    const std::string index = read_file(kDist / "index.html");
    // Lookup does no normalising: case, query strings, trailing slashes, dot segments, a missing
    // leading slash, the empty path and the root all miss. Each miss gets the index page typed as
    // HTML.
    for (const char* path : {"/nope.js", "/", "", "index.html", "/INDEX.HTML", "/index.html?x=1",
                             "/icons/", "/icons/icon-style.svg/", "/../index.html"}) {
        EXPECT_FALSE(find_asset(path)) << path;
        auto asset = asset_or_index(path);
        EXPECT_EQ(asset.bytes, index) << path;
        EXPECT_EQ(asset.content_type, "text/html; charset=utf-8") << path;
    }
    // A known path still gets its own asset and type, not the page.
    EXPECT_EQ(asset_or_index("/icons/icon-style.svg").content_type, "image/svg+xml");
}

TEST(Assets, PageHasTheFixedStructureInDocumentOrder) {
    const std::string page = find_asset("/index.html").value().bytes;
    // Every tag of the page, in order, whitespace folded.
    std::vector<std::string> tags;
    std::regex tag_re(R"(<[^>]*>)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), tag_re);
         it != std::sregex_iterator(); ++it) {
        std::string tag = std::regex_replace(it->str(), std::regex(R"(\s+)"), " ");
        // Self-closing "/>" with or without a space becomes ">", so "<meta ... />" and "<meta
        // ...>" compare the same.
        tag = std::regex_replace(tag, std::regex(R"( ?/>$)"), ">");
        tags.push_back(tag);
    }
    // Tags compare literally, apart from the build's hashed file names.
    auto lit = [](const std::string& text) {
        // Escapes every regex metacharacter so a literal tag matches only itself; the script and
        // style entries stay raw patterns to allow the hashed names.
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    const std::vector<std::string> expected = {
        lit("<!doctype html>"),
        lit(R"(<html lang="en">)"),
        lit("<head>"),
        lit(R"(<meta charset="UTF-8">)"),
        lit(R"(<meta name="viewport" content="width=device-width, initial-scale=1.0">)"),
        lit(R"(<meta name="theme-color" content="#040508">)"),
        lit("<title>"),
        lit("</title>"),
        lit(R"(<link rel="preconnect" href="https://fonts.googleapis.com">)"),
        lit(R"(<link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>)"),
        lit(R"(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Instrument+Sans:)"
            R"(wght@400;500;600;700&family=Instrument+Serif:ital@0;1&family=JetBrains+Mono:)"
            R"(wght@400;500;600&display=swap">)"),
        R"(<script type="module" crossorigin src="/assets/index-[A-Za-z0-9_-]+\.js">)",
        lit("</script>"),
        R"(<link rel="stylesheet" crossorigin href="/assets/index-[A-Za-z0-9_-]+\.css">)",
        lit("</head>"),
        lit("<body>"),
        lit(R"(<div id="app">)"),
        lit("</div>"),
        lit("</body>"),
        lit("</html>"),
    };
    ASSERT_EQ(tags.size(), expected.size()) << page;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_TRUE(std::regex_match(tags[i], std::regex(expected[i]))) << tags[i];
    }
    // Nothing between the tags but the title and white space: no inline script or style.
    std::string text = std::regex_replace(page, tag_re, "");
    // Once tags and white space are gone, only the title text "Murvik" may remain.
    EXPECT_EQ(std::regex_replace(text, std::regex(R"(\s+)"), ""), "Murvik");

    // The script and the style sheet that the page names are in the table.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
    EXPECT_EQ(find_asset(m[1].str()).value().content_type, "text/javascript");
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(href="(/assets/[^"]+\.css)")re")));
    EXPECT_EQ(find_asset(m[1].str()).value().content_type, "text/css");
}

TEST(Assets, IconsAreSquareCreamTilesOnANoneFilledRoot) {
    for (auto path : asset_paths()) {
        if (!path.starts_with("/icons/")) continue;
        const std::string svg = find_asset(path).value().bytes;
        // std::regex_search with ^ anchors at the start of the file, so each SVG must begin
        // directly with the <svg tag, whose attributes include the 48 by 48 viewBox and
        // fill="none".
        EXPECT_TRUE(std::regex_search(
            svg, std::regex(R"(^<svg [^>]*viewBox="0 0 48 48"[^>]* fill="none"[^>]*>)")))
            << path;
        // The first child after the root tag must be a full-size 48 by 48 tile with corner radius
        // 12 and fill #f4efe6.
        EXPECT_TRUE(std::regex_search(
            svg,
            std::regex(R"(^<svg[^>]*>\s*<rect width="48" height="48" rx="12" fill="#f4efe6"/>)")))
            << path;
    }
}
