/*
 * Table-driven checks of settings_from_json, both in its text form and in the form that takes an
 * already parsed ordered JSON value. Rows start from full_entries and build variants with without,
 * with, object and array. Each row gives either a fragment of the expected error or a change to
 * full_record that the decoded Settings must then equal. The same rows run through both forms,
 * minus those whose rule only text can show, and two further tests cover deep unknown values and
 * the defaults.
 */
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.hpp"

namespace murvik {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every key with a value that differs from its default, so a fallback is visible.
Entries full_entries() {
    // The order matters: array(n) takes values in this order, and array(16) must decode to
    // full_record, so the order follows the positional fields of Settings.
    return {{"language", R"("de")"},         {"ui_language", R"("tr")"},
            {"mode", R"("code")"},           {"hotkey", R"("Alt+D")"},
            {"recording_mode", R"("hold")"}, {"model", R"("small")"},
            {"gpu_enabled", "false"},        {"gpu_device", "2"},
            {"auto_paste", "false"},         {"theme", R"("dark")"},
            {"start_minimized", "true"},     {"autostart", "true"},
            {"ai_polish_enabled", "true"},   {"ai_provider", R"("openai")"},
            {"ai_model", R"("gpt-x")"},      {"ai_api_key", R"("sk-1")"}};
}

// The same values as full_entries, given positionally in field order.
Settings full_record() {
    return {"de",  "tr",   "code", "Alt+D", "hold", "small",  false,   2,
            false, "dark", true,   true,    true,   "openai", "gpt-x", "sk-1"};
}

std::string object(const Entries& entries) {
    // Values are written verbatim, so rows can insert raw and even invalid JSON. The size check
    // skips the comma before the first entry, when only "{" is there.
    std::string out = "{";
    for (const auto& [k, v] : entries)
        out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
    return out + "}";
}

// Drops every entry whose key is listed; listed keys that are not present change nothing.
Entries without(std::initializer_list<std::string> keys) {
    Entries e = full_entries();
    std::erase_if(e, [&](const auto& kv) {
        return std::find(keys.begin(), keys.end(), kv.first) != keys.end();
    });
    return e;
}

// Replaces a value in place, keeping its position; a key that is not present leaves the entries as
// they were.
Entries with(const std::string& key, const std::string& value) {
    Entries e = full_entries();
    for (auto& kv : e)
        if (kv.first == key) kv.second = value;
    return e;
}

// Takes values in field order and wraps after 16, so array(17) ends with a second "de" for
// language.
std::string array(std::size_t n) {
    const Entries e = full_entries();
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? "," : "") + e[i % e.size()].second;
    return out + "]";
}

struct Row {
    const char* name;
    std::string text;
    // Either the error (a part of its text) or how the decoded record differs from the full one.
    std::optional<std::string> error;
    std::function<void(Settings&)> expect = [](Settings&) {};
};

std::vector<Row> rows() {
    // Errors are matched as substrings, so a row may give only part of a message. The rows show
    // how text is checked. A byte-order mark, comments, a trailing comma, any trailing byte,
    // invalid UTF-8 and lone surrogates are all refused. Optional keys take defaults, while theme,
    // language, start_minimized and mode are required, and a missing key is reported in table
    // order. A duplicate counts after escapes are decoded, and gpu_device must be a 32-bit
    // integer.
    const std::string full = object(full_entries());
    return {
        {"full object", full, {}},
        {"white space around", " \t\r\n" + full + "\n\r\t ", {}},
        {"empty text", "", "invalid JSON"},
        {"only white space", " \n", "invalid JSON"},
        {"byte-order mark", "\xEF\xBB\xBF" + full, "byte-order mark"},
        {"line comment", "// settings\n" + full, "invalid JSON"},
        {"block comment", "{/* x */" + full.substr(1), "invalid JSON"},
        {"trailing comma", full.substr(0, full.size() - 1) + ",}", "invalid JSON"},
        {"text after the object", full + "x", "invalid JSON"},
        {"second object", full + full, "invalid JSON"},
        {"form feed after the object", full + "\f", "invalid JSON"},
        {"NUL after the object", full + std::string(1, '\0'), "invalid JSON"},
        {"NUL and text after the object", full + std::string(1, '\0') + "{x", "invalid JSON"},
        {"no-break space before", "\xC2\xA0" + full, "invalid JSON"},
        {"not UTF-8", object(with("hotkey", "\"Ctrl+\xFF\"")), "invalid JSON"},
        {"lone surrogate escape", object(with("hotkey", R"("\ud800")")), "invalid JSON"},
        {"lacks ui_language",
         object(without({"ui_language"})),
         {},
         [](Settings& s) { s.ui_language = "en"; }},
        {"lacks gpu_enabled",
         object(without({"gpu_enabled"})),
         {},
         [](Settings& s) { s.gpu_enabled = true; }},
        {"lacks every optional key",
         object(without({"ui_language", "recording_mode", "gpu_enabled", "gpu_device", "autostart",
                         "ai_polish_enabled", "ai_provider", "ai_model", "ai_api_key"})),
         {},
         [](Settings& s) {
             // The two text fields are taken from default_settings. The others are written out and
             // equal the defaults checked in the last test.
             const Settings d = default_settings();
             s.ui_language = d.ui_language;
             s.recording_mode = d.recording_mode;
             s.gpu_enabled = true;
             s.gpu_device = 0;
             s.autostart = false;
             s.ai_polish_enabled = false;
             s.ai_provider = "groq";
             s.ai_model = "llama-3.3-70b-versatile";
             s.ai_api_key = "";
         }},
        {"lacks theme", object(without({"theme"})), "missing field `theme`"},
        {"lacks theme and language: the first in table order",
         object(without({"theme", "language"})), "missing field `language`"},
        {"lacks start_minimized", object(without({"start_minimized"})),
         "missing field `start_minimized`"},
        {"unknown key with nested value",
         R"({"foo":{"a":[1,{"mode":null}],"b":{}},)" + full.substr(1),
         {}},
        {"unknown key after the record", full.substr(0, full.size() - 1) + R"(,"bar":[[]]})", {}},
        {"key compared case-sensitively",
         object(without({"mode"})).replace(1, 0, R"("Mode":"email",)"), "missing field `mode`"},
        {"mode twice", full.substr(0, full.size() - 1) + R"(,"mode":"email"})",
         "duplicate field `mode`"},
        {"escaped key counts as the same key",
         full.substr(0, full.size() - 1) + R"(,"mo\u0064e":"email"})", "duplicate field `mode`"},
        {"escaped key decodes",
         object(without({"mode"})).replace(1, 0, R"("m\u006fde":"email",)"),
         {},
         [](Settings& s) { s.mode = "email"; }},
        {"first error in text order wins", R"({"language":1,"mode":"a","mode":"b"})",
         "invalid type for `language`"},
        {"gpu_device -1",
         object(with("gpu_device", "-1")),
         {},
         [](Settings& s) { s.gpu_device = -1; }},
        {"gpu_device lowest",
         object(with("gpu_device", "-2147483648")),
         {},
         [](Settings& s) { s.gpu_device = -2147483648; }},
        {"gpu_device highest",
         object(with("gpu_device", "2147483647")),
         {},
         [](Settings& s) { s.gpu_device = 2147483647; }},
        {"gpu_device -0",
         object(with("gpu_device", "-0")),
         {},
         [](Settings& s) { s.gpu_device = 0; }},
        {"gpu_device 2147483648", object(with("gpu_device", "2147483648")),
         "invalid value for `gpu_device`: 2147483648"},
        {"gpu_device -2147483649", object(with("gpu_device", "-2147483649")),
         "invalid value for `gpu_device`"},
        {"gpu_device 4294967296", object(with("gpu_device", "4294967296")),
         "invalid value for `gpu_device`"},
        {"gpu_device beyond 64 bits", object(with("gpu_device", "18446744073709551617")),
         "invalid type for `gpu_device`"},
        {"gpu_device 1.0", object(with("gpu_device", "1.0")), "invalid type for `gpu_device`"},
        {"gpu_device 1e0", object(with("gpu_device", "1e0")), "invalid type for `gpu_device`"},
        {"gpu_device as a string", object(with("gpu_device", R"("1")")),
         "invalid type for `gpu_device`: found a string"},
        {"ai_api_key null", object(with("ai_api_key", "null")),
         "invalid type for `ai_api_key`: found null, expected a string"},
        {"boolean as a string", object(with("auto_paste", R"("true")")),
         "invalid type for `auto_paste`"},
        {"boolean as a number", object(with("gpu_enabled", "1")), "invalid type for `gpu_enabled`"},
        {"text as an object", object(with("theme", "{}")), "invalid type for `theme`"},
        {"text as an array", object(with("model", "[]")), "invalid type for `model`"},
        {"top-level string", R"("settings")", "expected a settings object or array"},
        {"top-level null", "null", "expected a settings object or array"},
        {"array of 16", array(16), {}},
        {"array of 11",
         array(11),
         {},
         [](Settings& s) {
             // Eleven elements fill every field through start_minimized, and autostart and the AI
             // fields after it take defaults; ten are too few.
             s.autostart = false;
             s.ai_polish_enabled = false;
             s.ai_provider = "groq";
             s.ai_model = "llama-3.3-70b-versatile";
             s.ai_api_key = "";
         }},
        {"array of 10", array(10), "invalid length 10, expected a record of 16 elements"},
        {"empty array", "[]", "invalid length 0"},
        {"array of 17", array(17), "invalid length 17"},
        {"array of 18 with a container", array(16).replace(array(16).size() - 1, 1, ",{},[1]]"),
         "invalid length 18"},
        {"array element of the wrong type", R"(["de","tr",3])", "invalid type for `mode`"},
        {"array element object", R"(["de",{}])", "invalid type for `ui_language`"},
    };
}

TEST(SettingsDecode, EveryRowOfTheTable) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Passing a string_view selects the text overload rather than the one taking a parsed
        // value.
        auto decoded = settings_from_json(std::string_view(row.text));
        if (row.error) {
            ASSERT_FALSE(decoded) << row.text;
            EXPECT_NE(decoded.error().find(*row.error), std::string::npos) << decoded.error();
        } else {
            ASSERT_TRUE(decoded) << decoded.error() << "\n" << row.text;
            Settings expected = full_record();
            row.expect(expected);
            EXPECT_EQ(*decoded, expected) << row.text;
        }
    }
}

// The command surface hands over a parsed value; the same rules hold there.
TEST(SettingsDecode, ParsedValueFollowsTheSameRules) {
    for (const Row& row : rows()) {
        // With allow_exceptions false, bad text gives a discarded value instead of a throw.
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(row.text, nullptr, false);
        if (value.is_discarded()) continue; // only well-formed JSON reaches a command
        // The parser keeps one of two duplicate keys, so those rows cannot be told apart here.
        if (row.error && row.error->starts_with("duplicate")) continue;
        // Text-level rules (mark, comments, trailing text) belong to the text decoder.
        if (row.error && (row.error->find("JSON") != std::string::npos ||
                          row.error->find("byte-order") != std::string::npos))
            continue;
        SCOPED_TRACE(row.name);
        auto decoded = settings_from_json(value);
        if (row.error) {
            ASSERT_FALSE(decoded) << row.text;
            EXPECT_NE(decoded.error().find(*row.error), std::string::npos) << decoded.error();
        } else {
            ASSERT_TRUE(decoded) << decoded.error();
            Settings expected = full_record();
            row.expect(expected);
            EXPECT_EQ(*decoded, expected);
        }
    }
}

// A file may nest as deep as it likes. A command's value comes parsed, and only as deep as
// the page's bridge lets a message nest (512 levels, the message's own included); its deep
// key comes last here, as an ordered object copies the entries it has as it grows, and a copy
// recurses as deep as the value.
TEST(SettingsDecode, DeeplyNestedUnknownValueIsSkippedInBothForms) {
    const std::string full = object(full_entries());
    auto deep = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Here 200000 levels come as the first key of the text, and they must be skipped without
    // failing.
    const std::string text = R"({"foo":)" + deep(200'000) + "," + full.substr(1);
    auto from_text = settings_from_json(std::string_view(text));
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, full_record());
    // 500 levels inside the object make 501, within the bridge's bound of 512.
    const std::string value = full.substr(0, full.size() - 1) + R"(,"foo":)" + deep(500) + "}";
    auto from_value = settings_from_json(nlohmann::ordered_json::parse(value));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, full_record());
}

TEST(SettingsDecode, DefaultsAreTheTableDefaults) {
    const Settings d = default_settings();
    // These are the values that rows with missing keys fall back to, given positionally in field
    // order, for example gpu_enabled true, gpu_device 0 and provider groq.
    EXPECT_EQ(
        d, Settings({"auto", "en", "dictate", "Ctrl+Shift+Space", "toggle", "base", true, 0, true,
                     "system", false, false, false, "groq", "llama-3.3-70b-versatile", ""}));
}

} // namespace
} // namespace murvik
