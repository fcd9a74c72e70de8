/*
 * Tests how settings are written as pretty file text and as compact JSON, how they are parsed
 * back, and how they are saved to and loaded from the data folder of a fresh temporary home while
 * the API key goes to a credential store. FakeStore stands in for that store. It holds one
 * optional entry, counts each call and can fail any chosen call with a given message, so tests can
 * check what reached the store and that a failing store stops a save before the file changes. Save
 * tests compare the file on disk byte for byte with settings_file_text. Load tests check how file
 * values merge with the stored key, and that damaged, odd or oversized files fall back to the
 * defaults.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>

#include "platform/credential_store.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

// An in-memory credential store that records what was asked of it.
class FakeStore : public CredentialStore {
  public:
    // nullopt means there is no entry at all, which is not the same as an entry that holds an
    // empty string; StoredKeyMergeRules shows that load_settings keeps the file's key in both
    // cases.
    std::optional<std::string> entry;
    // When one of these is set, the matching call returns that text as its error and leaves entry
    // alone, so read, write and remove can each be made to fail on their own.
    std::optional<std::string> fail_read, fail_write, fail_remove;
    // Tests add writes and removes together to prove that a load or a failed save left the store
    // untouched.
    int reads = 0, writes = 0, removes = 0;

    // The call is counted before the failure check, so a failed read is still counted; on success
    // the entry is returned as it is, nullopt included.
    std::expected<std::optional<std::string>, std::string> read() override {
        ++reads;
        if (fail_read) return std::unexpected(*fail_read);
        return entry;
    }
    // Replaces the single entry instead of adding one, so two saves in a row still leave one
    // secret.
    std::expected<void, std::string> write(const std::string& secret) override {
        ++writes;
        if (fail_write) return std::unexpected(*fail_write);
        entry = secret;
        return {};
    }
    // Removing when there is no entry still succeeds and leaves entry as nullopt.
    std::expected<void, std::string> remove() override {
        ++removes;
        if (fail_remove) return std::unexpected(*fail_remove);
        entry.reset();
        return {};
    }
};

// The expected file for default_settings(): two-space indent, a space after each colon, fields in
// a fixed order and no line feed after the closing brace.
constexpr std::string_view kDefaultFile = "{\n"
                                          "  \"language\": \"auto\",\n"
                                          "  \"ui_language\": \"en\",\n"
                                          "  \"mode\": \"dictate\",\n"
                                          "  \"hotkey\": \"Ctrl+Shift+Space\",\n"
                                          "  \"recording_mode\": \"toggle\",\n"
                                          "  \"model\": \"base\",\n"
                                          "  \"gpu_enabled\": true,\n"
                                          "  \"gpu_device\": 0,\n"
                                          "  \"auto_paste\": true,\n"
                                          "  \"theme\": \"system\",\n"
                                          "  \"start_minimized\": false,\n"
                                          "  \"autostart\": false,\n"
                                          "  \"ai_polish_enabled\": false,\n"
                                          "  \"ai_provider\": \"groq\",\n"
                                          "  \"ai_model\": \"llama-3.3-70b-versatile\",\n"
                                          "  \"ai_api_key\": \"\"\n"
                                          "}";

TEST(SettingsText, DefaultFileIsByteExact) {
    const std::string text = settings_file_text(default_settings());
    EXPECT_EQ(text, kDefaultFile);
    // The count is the opening brace, 16 fields and the closing brace, which makes 18 lines joined
    // by 17 line feeds with nothing after the brace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17); // 18 lines, no final LF
}

// The compact form has no spaces or line breaks and, unlike the saved file, carries the real key;
// a negative gpu_device is written as a plain signed integer.
TEST(SettingsText, CompactFormCarriesTheKey) {
    Settings s = default_settings();
    s.gpu_device = -7;
    s.ai_api_key = "sk-live";
    EXPECT_EQ(
        serialize_settings(s),
        R"({"language":"auto","ui_language":"en","mode":"dictate","hotkey":"Ctrl+Shift+Space",)"
        R"("recording_mode":"toggle","model":"base","gpu_enabled":true,"gpu_device":-7,)"
        R"("auto_paste":true,"theme":"system","start_minimized":false,"autostart":false,)"
        R"("ai_polish_enabled":false,"ai_provider":"groq",)"
        R"("ai_model":"llama-3.3-70b-versatile","ai_api_key":"sk-live"})");
}

TEST(SettingsText, MinimalEscapes) {
    Settings s = default_settings();
    s.hotkey = "Ctrl+\"Q\"";
    s.model = "a\nb";
    // The length 14 is given explicitly so the final NUL byte is kept; a plain literal would stop
    // at the \0 and drop it.
    s.language = std::string("\\ / \b\t\f\r \x01\x1f\x7f \0", 14) + "é€😀";
    const std::string text = settings_file_text(s);
    EXPECT_NE(text.find(R"("hotkey": "Ctrl+\"Q\"",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("model": "a\nb",)"), std::string::npos) << text;
    EXPECT_NE(text.find("\"language\": \"\\\\ / \\b\\t\\f\\r \\u0001\\u001f\x7f \\u0000é€😀\","),
              std::string::npos)
        << text;
    // The compact form uses the same escapes, with no space after the colon.
    EXPECT_NE(serialize_settings(s).find(R"("hotkey":"Ctrl+\"Q\"","recording_mode")"),
              std::string::npos);
}

// Every ASCII byte, plus multi-byte characters including U+2028, must survive both text forms;
// parsing with nlohmann::json as well checks that the output is standard JSON and not only
// readable by the program's own parser.
TEST(SettingsText, EveryCharacterRoundTrips) {
    std::string all;
    for (int c = 0; c < 0x80; ++c)
        all += static_cast<char>(c);
    all += "ü€😀\u2028";
    Settings s = default_settings();
    s.hotkey = all;
    s.model = all;
    s.ai_api_key = all;
    auto from_file = settings_from_json(settings_file_text(s));
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(*from_file, s);
    auto from_command = settings_from_json(serialize_settings(s));
    ASSERT_TRUE(from_command) << from_command.error();
    EXPECT_EQ(*from_command, s);
    // An independent parser reads the same values.
    EXPECT_EQ(nlohmann::json::parse(serialize_settings(s))["hotkey"], all);
}

using SettingsFile = testing::TempHome;

// Collects the plain names of the entries directly inside dir, hidden temporary files included, so
// tests can assert exactly what a folder holds.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Loading with no file gives the defaults; it creates the data folder but writes no file and
// neither writes to nor removes from the store.
TEST_F(SettingsFile, NoFileGivesDefaultsAndCreatesOnlyTheFolder) {
    FakeStore store;
    EXPECT_EQ(load_settings(store), default_settings());
    EXPECT_TRUE(fs::is_directory(data_dir()));
    EXPECT_TRUE(files_in(data_dir()).empty());
    EXPECT_EQ(store.writes + store.removes, 0);
}

TEST_F(SettingsFile, WriteTwiceIsByteIdenticalAndPrivate) {
    FakeStore store;
    // Saving twice must give the same bytes. The exact file set afterwards proves that no
    // temporary file is left from either write.
    ASSERT_TRUE(save_settings_file(default_settings(), store));
    const std::string first = read(data_dir() / "settings.json");
    ASSERT_TRUE(save_settings_file(default_settings(), store));
    EXPECT_EQ(read(data_dir() / "settings.json"), first);
    EXPECT_EQ(first, settings_file_text(default_settings()));
    EXPECT_EQ(files_in(data_dir()), std::set<std::string>{"settings.json"}); // no temp file left
    struct stat st {};
    ASSERT_EQ(::stat((data_dir() / "settings.json").c_str(), &st), 0);
    // Masking with 0777 compares only the permission bits, leaving out the file-type bits of
    // st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A leftover named like .settings.json.a1B2c3 is removed by the next save, while
// .settings.json.keep and unrelated files such as the database stay as they are.
TEST_F(SettingsFile, LeftoverOfACutWriteIsRemovedOnTheNextSave) {
    write(data_dir() / ".settings.json.a1B2c3", "{\n  \"language\": \"au");
    write(data_dir() / ".settings.json.keep", "not ours");
    write(data_dir() / "murvik.db", "db");
    FakeStore store;
    ASSERT_TRUE(save_settings_file(default_settings(), store));
    EXPECT_EQ(files_in(data_dir()),
              (std::set<std::string>{".settings.json.keep", "murvik.db", "settings.json"}));
}

// The key goes only to the store: the file holds an empty ai_api_key, and load_settings puts the
// stored key back so the loaded record compares equal to s.
TEST_F(SettingsFile, KeyGoesToTheStoreAndComesBack) {
    FakeStore store;
    Settings s = default_settings();
    s.theme = "dark";
    s.ai_api_key = "sk-secret";
    ASSERT_TRUE(save_settings_file(s, store));
    EXPECT_EQ(s.ai_api_key, "sk-secret"); // the caller's record is not changed
    const std::string text = read(data_dir() / "settings.json");
    // The match includes the closing brace, which shows that the empty key is the last field.
    EXPECT_NE(text.find("\"ai_api_key\": \"\"\n}"), std::string::npos);
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(store.entry, "sk-secret");
    EXPECT_EQ(load_settings(store), s);

    // Saving with an empty key removes the store entry instead of writing an empty one, and the
    // key then loads as empty.
    s.ai_api_key.clear();
    ASSERT_TRUE(save_settings_file(s, store));
    EXPECT_FALSE(store.entry);
    EXPECT_EQ(load_settings(store).ai_api_key, "");
}

TEST_F(SettingsFile, StoredKeyMergeRules) {
    Settings in_file = default_settings();
    in_file.model = "small";
    in_file.ai_api_key = "from-file";
    // The file is written directly, not through save_settings_file, so it keeps its key in the
    // file.
    write(data_dir() / "settings.json", settings_file_text(in_file));

    struct Case {
        const char* name;
        std::optional<std::string> entry;
        bool read_fails;
        std::string expected_key;
    };
    // The stored key wins only when the read succeeds and returns a non-empty entry. A missing
    // entry, an empty entry or a failed read falls back to the file's key, and the other file
    // values load in every case.
    for (const Case& c : {Case{"stored key wins", "from-store", false, "from-store"},
                          Case{"no entry", std::nullopt, false, "from-file"},
                          Case{"empty entry", "", false, "from-file"},
                          Case{"lookup fails", "from-store", true, "from-file"}}) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        store.entry = c.entry;
        if (c.read_fails) store.fail_read = "Secret Service did not answer";
        Settings loaded = load_settings(store);
        EXPECT_EQ(loaded.model, "small");
        EXPECT_EQ(loaded.ai_api_key, c.expected_key);
        // Loading never writes to or removes from the store, even when the key came from the file.
        EXPECT_EQ(store.writes + store.removes, 0);
    }
    EXPECT_EQ(read(data_dir() / "settings.json"), settings_file_text(in_file)); // untouched
}

// A key found only in the file is loaded, and the next save moves it into the store; the rewritten
// file then equals the default text exactly, with an empty key.
TEST_F(SettingsFile, KeyFromAnOldFileMovesIntoTheStoreOnTheNextWrite) {
    Settings old = default_settings();
    old.ai_api_key = "old-key";
    write(data_dir() / "settings.json", settings_file_text(old));
    FakeStore store;
    Settings live = load_settings(store);
    EXPECT_EQ(live.ai_api_key, "old-key");
    ASSERT_TRUE(save_settings_file(live, store));
    EXPECT_EQ(store.entry, "old-key");
    EXPECT_EQ(read(data_dir() / "settings.json"), settings_file_text(default_settings()));
}

// Each damaged text makes load reject the whole file instead of using part of it: empty text, a
// prefix before the object, extra text after it, a missing field and a non-ASCII byte in a value.
// The stored key is still laid over the defaults.
TEST_F(SettingsFile, DamagedFilesGiveTheDefaultsWithTheStoredKey) {
    Settings custom = default_settings();
    custom.language = "fr";
    const std::string good = settings_file_text(custom);
    const std::string without_theme = [&] {
        std::string t = good;
        // The whole theme line goes, indent and line feed included, so the rest stays well-formed
        // JSON and only the field is missing.
        t.erase(t.find("  \"theme\""), std::string_view("  \"theme\": \"system\",\n").size());
        return t;
    }();
    for (const std::string& text : {std::string(), "\xEF\xBB\xBF" + good, good + "\n}",
                                    without_theme, std::string("{\"language\": \"\xC0\"}")}) {
        write(data_dir() / "settings.json", text);
        FakeStore store;
        store.entry = "stored";
        Settings expected = default_settings();
        expected.ai_api_key = "stored";
        EXPECT_EQ(load_settings(store), expected) << text;
    }
    // The same text without the damage keeps its values.
    write(data_dir() / "settings.json", good);
    FakeStore store;
    EXPECT_EQ(load_settings(store).language, "fr");
}

TEST_F(SettingsFile, UnreadableEntryGivesTheDefaults) {
    // A folder in the file's place cannot be read, and load gives the defaults instead of failing.
    fs::create_directories(data_dir() / "settings.json"); // a folder where the file belongs
    FakeStore store;
    EXPECT_EQ(load_settings(store), default_settings());
}

// Only a regular file of sane size is read, and without waiting: anything else in its place
// gives the defaults and stays as it is.
TEST_F(SettingsFile, OnlyARegularFileOfSaneSizeIsRead) {
    Settings custom = default_settings();
    custom.language = "fr";
    const fs::path file = data_dir() / "settings.json";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Each case puts something at the file's name that would block, never end, or exceed the size
    // cap; load must return at once with the defaults plus the stored key.
    for (const Case& c : {
             Case{"a FIFO with no writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
             Case{"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }},
             Case{"a file beyond the cap",
                  [&] {
                      // Valid settings followed by white space: only the size is wrong.
                      write(file, settings_file_text(custom) + std::string(5 << 20, ' '));
                  }},
         }) {
        SCOPED_TRACE(c.name);
        fs::create_directories(data_dir());
        c.make();
        // symlink_status does not follow a link, so comparing the type before and after load shows
        // the FIFO, the link or the file was left as it was.
        const auto type = fs::symlink_status(file).type();
        FakeStore store;
        store.entry = "stored";
        Settings expected = default_settings();
        expected.ai_api_key = "stored";
        EXPECT_EQ(load_settings(store), expected);
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        // The name is cleared between cases because each make() expects it to be free.
        fs::remove(file);
    }
    // A link to a regular file is read through.
    write(home / "dotfiles" / "murvik.json", settings_file_text(custom));
    // A link to a regular file is followed, and its values load.
    fs::create_symlink(home / "dotfiles" / "murvik.json", file);
    FakeStore store;
    EXPECT_EQ(load_settings(store).language, "fr");
}

TEST_F(SettingsFile, ALinkedFileIsWrittenThroughTheLink) {
    const fs::path target = home / "dotfiles" / "murvik.json";
    write(target, settings_file_text(default_settings()));
    fs::create_directories(data_dir());
    // The relative target is resolved from the link's folder: from home/.local/share/Murvik, three
    // levels up reaches home, then dotfiles/murvik.json.
    fs::create_symlink("../../../dotfiles/murvik.json", data_dir() / "settings.json");
    Settings s = default_settings();
    s.theme = "dark";
    FakeStore store;
    ASSERT_TRUE(save_settings_file(s, store));
    // The save writes new text into the target and keeps the link itself in place.
    EXPECT_TRUE(fs::is_symlink(data_dir() / "settings.json"));
    EXPECT_EQ(read(target), settings_file_text(s));
    // The exact set proves that no temporary file is left in the target's folder.
    EXPECT_EQ(files_in(target.parent_path()), std::set<std::string>{"murvik.json"});
    EXPECT_EQ(load_settings(store), s);
}

// A plain file sits where the data folder should be, so save fails while creating the folder,
// before it calls the store.
TEST_F(SettingsFile, FolderErrorComesFirstAndNothingIsWritten) {
    write(data_dir(), "a plain file");
    FakeStore store;
    store.entry = "kept";
    Settings s = default_settings();
    auto saved = save_settings_file(s, store);
    ASSERT_FALSE(saved);
    // The message joins a fixed prefix, the system error text and its errno number.
    EXPECT_EQ(saved.error(), "Cannot create app data dir: File exists (os error 17)");
    EXPECT_EQ(store.entry, "kept");
    EXPECT_EQ(store.removes + store.writes, 0);
    EXPECT_EQ(read(data_dir()), "a plain file");
    // Loading still works, with the defaults and the stored key.
    EXPECT_EQ(load_settings(store).ai_api_key, "kept");
}

// The serializer rejects this hotkey, and the error names the field. No store write and no file
// show that serialization happens before either.
TEST_F(SettingsFile, SerializeErrorBeforeTheStore) {
    FakeStore store;
    Settings s = default_settings();
    s.hotkey = "Ctrl+\xFF";
    s.ai_api_key = "k";
    auto saved = save_settings_file(s, store);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Serialize error: ")) << saved.error();
    EXPECT_NE(saved.error().find("hotkey"), std::string::npos);
    EXPECT_EQ(store.writes, 0);
    EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
}

TEST_F(SettingsFile, StoreFailureLeavesTheFileAlone) {
    // The FakeStore made here lives until the end of the full expression, which is long enough for
    // this first save.
    ASSERT_TRUE(save_settings_file(default_settings(), *std::make_unique<FakeStore>()));
    const std::string before = read(data_dir() / "settings.json");
    Settings s = default_settings();
    s.theme = "light";
    // With a key the failing write is hit, and without one the failing remove is hit; either way
    // the store's text is returned unchanged and the file keeps its earlier bytes.
    for (bool with_key : {true, false}) {
        FakeStore store;
        store.fail_write = "credential store refused";
        store.fail_remove = "credential store refused";
        s.ai_api_key = with_key ? "k" : "";
        auto saved = save_settings_file(s, store);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "credential store refused");
        EXPECT_EQ(read(data_dir() / "settings.json"), before);
    }
}

TEST_F(SettingsFile, WriteErrorCarriesTheSystemText) {
    // A non-empty folder named settings.json cannot be replaced. The save reports the system text,
    // removes its temporary file and leaves the folder and its child alone.
    fs::create_directories(data_dir() / "settings.json" / "child");
    FakeStore store;
    auto saved = save_settings_file(default_settings(), store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Write error: Is a directory (os error 21)");
    EXPECT_EQ(files_in(data_dir()), std::set<std::string>{"settings.json"}); // temp file removed
    EXPECT_TRUE(fs::is_directory(data_dir() / "settings.json" / "child"));
}

TEST_F(SettingsFile, EscapedValuesSurviveTheFile) {
    FakeStore store;
    Settings s = default_settings();
    s.hotkey = "Ctrl+\"";
    s.model = "line\nfeed";
    s.gpu_device = -1;
    ASSERT_TRUE(save_settings_file(s, store));
    EXPECT_EQ(load_settings(store), s);
}

// A save never loses a file the program could not read: it is moved aside first, byte for
// byte, under a name that is not taken, and the hook hears its new path. A readable file is
// replaced as always, and no file means nothing to keep.
TEST_F(SettingsFile, AnUnreadableFileIsKeptBesideTheNewOne) {
    std::vector<fs::path> heard;
    // The hook records each path it is told about, so the test can check both the names and the
    // order.
    on_unreadable_settings_kept([&](const fs::path& p) { heard.push_back(p); });
    const fs::path file = data_dir() / "settings.json";
    Settings s = default_settings();
    s.theme = "dark";
    FakeStore store;

    // The first save finds no file and the second finds a readable one; neither may call the hook
    // or leave an extra file.
    ASSERT_TRUE(save_settings_file(default_settings(), store)); // no file yet
    ASSERT_TRUE(save_settings_file(s, store));                  // a readable one
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(files_in(data_dir()), std::set<std::string>{"settings.json"});

    // An object cut off before its closing brace, so it cannot be parsed.
    const std::string cut = "{\"language\":\"auto\"";
    write(file, cut);
    ASSERT_TRUE(save_settings_file(s, store));
    ASSERT_EQ(heard.size(), 1u);
    // The first copy is named settings.unreadable.json and keeps the damaged bytes exactly.
    EXPECT_EQ(heard[0], data_dir() / "settings.unreadable.json");
    EXPECT_EQ(read(heard[0]), cut);
    EXPECT_EQ(read(file), settings_file_text(s));

    // A second damaged file takes the next free name; the first copy stays as it was.
    fs::remove(file);
    // A FIFO is a second kind of unreadable file. It is moved aside as it is, without being read,
    // so the copy is still a FIFO and takes the -2 name because the first name is taken.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    ASSERT_TRUE(save_settings_file(s, store));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], data_dir() / "settings.unreadable-2.json");
    EXPECT_EQ(fs::symlink_status(heard[1]).type(), fs::file_type::fifo);
    EXPECT_EQ(read(heard[0]), cut);
    EXPECT_EQ(load_settings(store), s);
    // The hook captured heard by reference, so it is cleared before heard goes out of scope and no
    // later save can call it.
    on_unreadable_settings_kept(nullptr);
}

} // namespace
} // namespace murvik
