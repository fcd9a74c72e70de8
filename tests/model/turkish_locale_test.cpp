// The HTTP client under the process locale that GTK sets from the environment. In
// tr_TR.UTF-8 the C library's tolower leaves "I" as it is, so protocol text compared
// through <cctype> misses "LOCATION:" and "API.EXAMPLE".
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "local_server.hpp"
#include "model/download.hpp"
#include "platform/http_client.hpp"
#include "polish/polish.hpp"
#include "temp_data_home.hpp"
#include "whisper_model_body.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLocale = "tr_TR.UTF-8";

// Sets the process locale from LC_ALL as gtk_init does. Where the system has no Turkish
// locale, one is compiled into a folder of our own and found through LOCPATH.
class TurkishLocale : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("LC_ALL", kLocale, 1);
        if (std::setlocale(LC_ALL, "") != nullptr) return;

        std::string dir = (fs::temp_directory_path() / "murvik-locale-XXXXXX").string();
        if (!mkdtemp(dir.data())) {
            unavailable_ = "no folder for the compiled locale";
            return;
        }
        locale_dir_ = dir;
        // localedef answers 1 for mere warnings about the locale's sources; what counts is
        // whether the locale loads afterwards.
        const std::string command = "localedef -c -i tr_TR -f UTF-8 '" + dir + "/" + kLocale +
                                    "' >'" + dir + "/localedef.log' 2>&1";
        const int status = std::system(command.c_str());
        setenv("LOCPATH", dir.c_str(), 1);
        if (std::setlocale(LC_ALL, "") == nullptr) {
            std::ifstream log(dir + "/localedef.log");
            std::ostringstream text;
            text << log.rdbuf();
            unavailable_ =
                "neither the system's " + std::string(kLocale) +
                " nor one made by localedef (status " + std::to_string(status) +
                ") loads; the locales package provides both. localedef said: " + text.str();
        }
    }
    static void TearDownTestSuite() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LC_ALL");
        unsetenv("LOCPATH");
        std::error_code ec;
        if (!locale_dir_.empty()) fs::remove_all(locale_dir_, ec);
    }
    void SetUp() override {
        if (!unavailable_.empty()) GTEST_SKIP() << "Turkish locale unavailable: " << unavailable_;
        // Without the Turkish rule in force these tests would prove nothing. Called through a
        // pointer: g++ knows tolower as a builtin and folds a comparison of its result as if
        // in the C locale.
        int (*volatile lower)(int) = std::tolower;
        ASSERT_EQ(lower('I'), 'I') << "the locale in force is " << std::setlocale(LC_ALL, nullptr);
    }

    static inline std::string unavailable_;
    static inline fs::path locale_dir_;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The header name as servers write it varies; HTTP says any case is the same name.
constexpr const char* kLocationSpellings[] = {"LOCATION", "Location", "lOcAtIoN"};

TEST_F(TurkishLocale, DownloadFollowsALocationInAnyCase) {
    test::TempDataHome home;
    test::TlsServer tls(home.root());
    ASSERT_TRUE(tls.ready());
    const std::string body = test::whisper_model_body(1000);
    const char* spelling = nullptr;
    tls.server.Get("/hub/ggml-base.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header(spelling, tls.url("/cdn/ggml-base.bin"));
    });
    tls.server.Get("/cdn/ggml-base.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    const DownloadTransport trusted{std::chrono::seconds(10), std::chrono::seconds(30),
                                    tls.ca_file()};
    for (const char* name : kLocationSpellings) {
        spelling = name;
        auto path = download_model("base", {}, tls.url("/hub/ggml-base.bin"), trusted);
        ASSERT_TRUE(path.has_value()) << name << ": " << path.error();
        EXPECT_EQ(read_file(*path), body) << name;
        fs::remove(*path);
    }
}

TEST_F(TurkishLocale, AiRequestFollowsALocationInAnyCase) {
    test::LocalServer server;
    const char* spelling = nullptr;
    std::string moved_body;
    server.server.Post("/v1/chat/completions",
                       [&](const httplib::Request&, httplib::Response& res) {
                           res.status = 307;
                           res.set_header(spelling, "/v2/chat/completions");
                       });
    server.server.Post(
        "/v2/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
            moved_body = req.body;
            res.set_content(R"({"choices":[{"message":{"content":"OK"}}]})", "application/json");
        });
    PolishEndpoints endpoints;
    endpoints.openai_base = server.url("/v1");
    for (const char* name : kLocationSpellings) {
        spelling = name;
        moved_body.clear();
        auto answer = test_ai_polish("openai", "sk-1", "gpt-x", endpoints);
        ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error();
        EXPECT_EQ(*answer, "OK") << name;
        EXPECT_NE(moved_body.find("\"content\":\"ping\""), std::string::npos)
            << name << ": " << moved_body;
    }
}

// The hosts of a redirect's two ends are compared without case, also with an I in them.
TEST_F(TurkishLocale, SameOriginComparesHostsInAscii) {
    const auto same = [](const char* from, const char* to) {
        return redirect_allowed(RedirectPolicy::same_origin, from, to);
    };
    EXPECT_TRUE(same("https://api.example/v1", "https://API.EXAMPLE/v2"));
    EXPECT_TRUE(same("https://API.EXAMPLE/v1", "https://api.example:443/v2"));
    EXPECT_FALSE(same("https://api.example/v1", "https://APIS.EXAMPLE/v2"));
}

} // namespace
} // namespace murvik
