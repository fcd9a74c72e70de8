// The page-to-host transport in front of the dispatcher: message framing and the origin check.
#include "platform/linux/host/bridge_message.hpp"

#include <gtest/gtest.h>

namespace murvik {
namespace {

// is_own_page accepts only the exact scheme and host. A path, query or fragment may follow, and so
// may nothing at all. A longer host, a port, user info, another scheme, an upper-case scheme and
// the empty string are all refused.
TEST(BridgeOrigin, OnlyOurSchemeAndHostCount) {
    struct Case {
        const char* uri;
        bool own;
    };
    for (const Case& c : {
             Case{"murvik://localhost/", true},
             Case{"murvik://localhost/index.html?x=1#y", true},
             Case{"murvik://localhost", true},
             Case{"murvik://localhost.example.com/", false},
             Case{"murvik://localhost:8080/", false},
             Case{"murvik://user@localhost/", false},
             Case{"murvik://other/", false},
             Case{"http://localhost/", false},
             Case{"MURVIK://localhost/", false},
             Case{"about:blank", false},
             Case{"", false},
         }) {
        // Streaming the URI names the failing case, since the loop runs them all in a single test.
        EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
    }
}

TEST(BridgeMessage, ReadsIdCommandAndArguments) {
    BridgeMessage m = parse_bridge_message(R"({"id": 7, "cmd": "get_modes", "args": {"a": [1]}})");
    ASSERT_FALSE(m.error) << *m.error;
    EXPECT_EQ(m.id, 7);
    EXPECT_EQ(m.command, "get_modes");
    // args keeps its nested structure unchanged, and it is compared as an ordered_json record.
    EXPECT_EQ(m.args, nlohmann::ordered_json::parse(R"({"a": [1]})"));
    // Keys keep the order of the text, down to nested records.
    BridgeMessage ordered =
        parse_bridge_message(R"({"id": 2, "cmd": "x", "args": {"z": {"b": 1, "a": 2}, "y": 0}})");
    // Comparing the compact dumped text, rather than the values, is what makes the key order
    // visible: "z" before "y" at the top, and "b" before "a" inside.
    EXPECT_EQ(ordered.args.dump(), R"({"z":{"b":1,"a":2},"y":0})");

    for (const char* text :
         {R"({"id": 8, "cmd": "x"})", R"({"id": 8, "cmd": "x", "args": null})"}) {
        // An absent args and a null args both give an empty object and no error.
        BridgeMessage none = parse_bridge_message(text);
        ASSERT_FALSE(none.error) << text;
        EXPECT_EQ(none.args, nlohmann::json::object()) << text;
    }
}

// A nullopt id means the message is dropped unanswered. An id of 0, -3, 1.5 or "4" counts as no
// id, so the id must be a positive whole number. Once a valid id has been read, every later
// failure carries it, so the page can be sent the rejection.
TEST(BridgeMessage, AnswersWhatItCanAndDropsWhatHasNoId) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> id; // who gets the rejection
    };
    // The args string alone is kMaxBridgeMessageBytes characters long, so the whole text is over
    // the limit. Even so, the id 42 at its front is still recovered.
    const std::string huge =
        R"({"id":42,"cmd":"x","args":{"p":")" + std::string(kMaxBridgeMessageBytes, 'a') + R"("}})";
    for (const Case& c : {
             Case{"not json", std::nullopt},
             Case{"[1, 2]", std::nullopt},
             Case{R"({"cmd": "x"})", std::nullopt},
             Case{R"({"id": 0, "cmd": "x"})", std::nullopt},
             Case{R"({"id": -3, "cmd": "x"})", std::nullopt},
             Case{R"({"id": 1.5, "cmd": "x"})", std::nullopt},
             Case{R"({"id": "4", "cmd": "x"})", std::nullopt},
             Case{R"({"id": 5, "cmd": 1})", 5},
             Case{R"({"id": 6, "cmd": "x", "args": [1]})", 6},
             Case{R"({"id": 9, "cmd": "x", "args": "a"})", 9},
             Case{huge, 42},
             Case{std::string(kMaxBridgeMessageBytes + 1, '['), std::nullopt},
             // The id is read on the way, before the part that fails.
             Case{R"({"id": 10, "cmd": "x", "args": {"t": "a\ud800"}})", 10},
             Case{R"({"id": 11, "cmd": "x", "args": {"n": 1e999}})", 11},
         }) {
        BridgeMessage m = parse_bridge_message(c.text);
        // Only the first 60 characters are printed, because the oversized cases are megabytes
        // long.
        EXPECT_TRUE(m.error) << c.text.substr(0, 60);
        EXPECT_EQ(m.id, c.id) << c.text.substr(0, 60);
    }
}

TEST(BridgeMessage, NestingIsLimitedWhileParsing) {
    // The message object and its args make two levels.
    auto message = [](int levels) {
        // For example, levels = 2 gives {"id": 3, "cmd": "x", "args": {"v": [[]]}}, which is four
        // levels deep in all.
        return R"({"id": 3, "cmd": "x", "args": {"v": )" + std::string(levels, '[') +
               std::string(levels, ']') + "}}";
    };
    // kMaxBridgeNesting - 2 arrays plus the two outer levels reach exactly kMaxBridgeNesting,
    // which is accepted. One more array goes over by one.
    BridgeMessage fits = parse_bridge_message(message(kMaxBridgeNesting - 2));
    EXPECT_FALSE(fits.error) << fits.error.value_or("");
    // A million levels fails with the same text as one level too many. It still keeps id 3, which
    // was read before the deep part.
    for (int levels : {kMaxBridgeNesting - 1, 1000000}) {
        BridgeMessage m = parse_bridge_message(message(levels));
        ASSERT_TRUE(m.error) << levels;
        EXPECT_EQ(*m.error, "Malformed message: nested deeper than 512 levels");
        EXPECT_EQ(m.id, 3);
    }
}

// Each case expects an error that names the repeated key, and the id, if any, that was read before
// the repetition.
TEST(BridgeMessage, KeysGivenTwiceAreRefusedAtAnyDepth) {
    struct Case {
        const char* text;
        const char* key;
        std::optional<std::int64_t> id;
    };
    for (const Case& c : {
             Case{R"({"id":4,"cmd":"get_modes","cmd":"clear_transcript_history"})", "cmd", 4},
             Case{R"({"id":4,"cmd":"x","args":{"mode":"a","mode":"b"}})", "mode", 4},
             Case{R"({"id":4,"cmd":"x","args":{"v":[1,{"k":1,"j":2,"k":3}]}})", "k", 4},
             // The first id is the one answered; the second is never read.
             Case{R"({"id":4,"cmd":"x","id":5})", "id", 4},
             Case{R"({"cmd":"x","args":{},"args":{}})", "args", std::nullopt},
         }) {
        // A repeated key is an error at the top level, inside args, and inside an object held in
        // an array alike.
        BridgeMessage m = parse_bridge_message(c.text);
        ASSERT_TRUE(m.error) << c.text;
        EXPECT_EQ(*m.error, std::string("Malformed message: key \"") + c.key + "\" given twice")
            << c.text;
        EXPECT_EQ(m.id, c.id) << c.text;
    }
    // The same key in sibling or nested objects is no repetition.
    BridgeMessage fine = parse_bridge_message(
        R"({"id":4,"cmd":"x","args":{"a":{"id":1,"a":2},"b":[{"a":1},{"a":2}]}})");
    // Here "id" and "a" appear in several objects, and "a" is even nested inside an object keyed
    // "a". None of them repeats within a single object, so the message is accepted.
    EXPECT_FALSE(fine.error) << fine.error.value_or("");
    // A long key is named by its start only, cut between characters.
    const std::string key = std::string(63, 'k') + "\xC3\xA9" + std::string(1000, 'k');
    BridgeMessage long_key = parse_bridge_message(R"({"id":4,"cmd":"x","args":{")" + key +
                                                  R"(":1,")" + key + R"(":2}})");
    ASSERT_TRUE(long_key.error);
    EXPECT_EQ(*long_key.error,
              "Malformed message: key \"" + std::string(63, 'k') + "\" given twice");
}

// oversized_bridge_message sees only the start of the text and a size description. The description
// is put into the error word for word, and the id 77 is recovered even though the key after it is
// cut off mid-name.
TEST(BridgeMessage, OversizedMessageIsRefusedFromItsStart) {
    BridgeMessage m =
        oversized_bridge_message(R"({"id":77,"cmd":"get_modes","ar)", "104857600 characters");
    EXPECT_EQ(m.id, 77);
    EXPECT_EQ(m.error, "Message too large (104857600 characters; at most 16777216 bytes)");
    // None of these starts yields an id. They are the empty text, an array, and two whose id
    // number runs right up to where the text ends.
    for (const char* start : {"", R"({"cmd":"x","id":3)", R"({"id":123456789012)", "[1,2"}) {
        EXPECT_EQ(oversized_bridge_message(start, "1 bytes").id, std::nullopt) << start;
    }
}

TEST(BridgeMessage, SplitsFacilityCalls) {
    // A "plugin:" prefix in lower case, then the facility name up to '|', then the operation name.
    auto call = split_facility_call("plugin:global-shortcut|register");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->facility, "global-shortcut");
    EXPECT_EQ(call->operation, "register");
    // A plain command name and a prefix with a capital letter both give no value.
    EXPECT_FALSE(split_facility_call("get_settings"));
    EXPECT_FALSE(split_facility_call("Plugin:app|name"));
}

TEST(BridgeMessage, ScriptTextsSurviveInvalidUtf8) {
    // The invalid byte is replaced by the sequence in the expected text, not dropped and not
    // turned into an error. The result is a quoted JSON string.
    EXPECT_EQ(script_json(nlohmann::json(std::string("a\xff"
                                                     "b"))),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(BridgeMessage, AppendedScriptTextIsTheSameText) {
    // The value mixes out-of-order keys, an invalid byte, a null and a fraction, so the appended
    // text is checked on each kind.
    nlohmann::ordered_json value = {{"z", 1}, {"a", {std::string("x\xff"), nullptr, 2.5}}};
    std::string out = "f(";
    // The text is appended after what out already holds, and that prefix is kept.
    append_script_json(out, value);
    EXPECT_EQ(out, "f(" + script_json(value));
}

} // namespace
} // namespace murvik
