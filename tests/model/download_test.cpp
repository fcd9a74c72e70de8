#include "model/download.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <vector>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "local_server.hpp"
#include "temp_data_home.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string body_of(std::size_t n) {
    std::string body(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

struct Recorder {
    std::vector<DownloadProgress> events;
    DownloadProgressSink sink() {
        return [this](const DownloadProgress& p) { events.push_back(p); };
    }
};

class DownloadTest : public ::testing::Test {
  protected:
    test::TempDataHome home;
    test::LocalServer server;
    std::atomic<int> requests{0};

    fs::path model_file() const { return home.models() / "ggml-base.bin"; }
    fs::path partial_file() const { return home.models() / "ggml-base.bin.tmp"; }

    void leave_stale_partial() {
        fs::create_directories(home.models());
        std::ofstream(partial_file()) << "left over from an earlier attempt";
    }
};

TEST(DownloadPercent, Arithmetic) {
    struct Case {
        std::uint64_t received, total;
        std::uint32_t percent;
    } cases[] = {
        {0, 0, 0},     {12345, 0, 0}, {0, 100, 0},          {29, 100, 28},
        {57, 100, 56}, {50, 100, 50}, {100, 100, 100},      {250, 100, 100},
        {1, 3, 33},    {2, 3, 66},    {UINT64_MAX, 1, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download_percent(c.received, c.total), c.percent)
            << c.received << " of " << c.total;
}

TEST(DownloadProgressJson, KeysInOrder) {
    EXPECT_EQ(to_json(DownloadProgress{56, 0.5, 1.0}).dump(),
              "{\"percent\":56,\"downloaded_mb\":0.5,\"total_mb\":1.0}");
}

TEST_F(DownloadTest, StreamsIntoTheModelFileWithProgress) {
    const std::string body = body_of(3 * 1024 * 1024 + 17);
    server.server.Get("/ggml-base.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(body, "application/octet-stream");
    });
    Recorder rec;
    auto path = download_model("base", rec.sink(), server.url("/ggml-base.bin"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, model_file().string());
    EXPECT_EQ(read_file(model_file()), body);
    EXPECT_FALSE(fs::exists(partial_file()));

    ASSERT_FALSE(rec.events.empty());
    double last = 0;
    for (const auto& e : rec.events) {
        EXPECT_GT(e.downloaded_mb, last);
        last = e.downloaded_mb;
        EXPECT_DOUBLE_EQ(e.total_mb, static_cast<double>(body.size()) / 1048576.0);
    }
    EXPECT_EQ(rec.events.back().percent, 100u);
    EXPECT_EQ(rec.events.back().downloaded_mb, rec.events.back().total_mb);

    // Present now: answered at once, without a request or an event.
    Recorder again;
    auto second = download_model("base", again.sink(), server.url("/ggml-base.bin"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *path);
    EXPECT_EQ(requests.load(), 1);
    EXPECT_TRUE(again.events.empty());
}

TEST_F(DownloadTest, PresentFileIsAnsweredWithoutNetwork) {
    fs::create_directories(home.models());
    std::ofstream(model_file()).close(); // size and content are not examined
    Recorder rec;
    // Nothing listens at this address: any request would fail.
    auto path = download_model("base", rec.sink(), "http://127.0.0.1:1/ggml-base.bin");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, model_file().string());
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(DownloadTest, WithoutContentLengthPercentAndTotalStayZero) {
    server.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [n = 0](std::size_t, httplib::DataSink& sink) mutable {
                                             if (n++ < 5) {
                                                 std::string piece(4096, 'x');
                                                 sink.write(piece.data(), piece.size());
                                             } else {
                                                 sink.done();
                                             }
                                             return true;
                                         });
    });
    Recorder rec;
    auto path = download_model("base", rec.sink(), server.url("/chunked"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(fs::file_size(model_file()), 5u * 4096u);
    ASSERT_FALSE(rec.events.empty());
    for (const auto& e : rec.events) {
        EXPECT_EQ(e.percent, 0u);
        EXPECT_EQ(e.total_mb, 0.0);
    }
    EXPECT_DOUBLE_EQ(rec.events.back().downloaded_mb, 5 * 4096 / 1048576.0);
}

TEST_F(DownloadTest, ErrorStatusDeletesStalePartialFile) {
    struct Case {
        int status;
        const char* text;
    } cases[] = {
        {404, "Download failed with HTTP status 404 Not Found"},
        {503, "Download failed with HTTP status 503 Service Unavailable"},
        {599, "Download failed with HTTP status 599 <unknown status code>"},
    };
    std::atomic<int> status{0};
    server.server.Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status.load();
        res.set_content("nope", "text/plain");
    });
    for (const auto& c : cases) {
        status = c.status;
        leave_stale_partial();
        Recorder rec;
        auto path = download_model("base", rec.sink(), server.url("/missing"));
        ASSERT_FALSE(path.has_value());
        EXPECT_EQ(path.error(), c.text);
        EXPECT_FALSE(fs::exists(partial_file()));
        EXPECT_FALSE(fs::exists(model_file()));
        EXPECT_TRUE(rec.events.empty());
    }
}

TEST_F(DownloadTest, StatusTextComesFromOurTableNotTheServer) {
    test::CannedServer canned("HTTP/1.1 404 Gone Fishing\r\nContent-Length: 0\r\n\r\n");
    auto path = download_model("base", {}, canned.url());
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "Download failed with HTTP status 404 Not Found");
}

TEST_F(DownloadTest, NoResponseLeavesStalePartialFileAlone) {
    leave_stale_partial();
    // Bind a port, then close it, so nothing listens there.
    int dead_port;
    {
        test::LocalServer gone;
        dead_port = gone.port();
    }
    auto path = download_model("base", {}, "http://127.0.0.1:" + std::to_string(dead_port) + "/x");
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Download request failed: ")) << path.error();
    EXPECT_GT(path.error().size(), std::string("Download request failed: ").size());
    EXPECT_EQ(read_file(partial_file()), "left over from an earlier attempt");
}

// Both a broken connection and a clean close before the announced length: a short file
// must never become the model.
TEST_F(DownloadTest, BodyCutMidwayIsAStreamErrorAndLeavesNothing) {
    server.server.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1024 * 1024, "application/octet-stream",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset >= 256 * 1024) return false; // drop the connection
                                     std::string piece(64 * 1024, 'y');
                                     sink.write(piece.data(), piece.size());
                                     return true;
                                 });
    });
    leave_stale_partial();
    Recorder rec;
    auto path = download_model("base", rec.sink(), server.url("/cut"));
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Download stream error: ")) << path.error();
    EXPECT_GT(path.error().size(), std::string("Download stream error: ").size());
    EXPECT_FALSE(fs::exists(partial_file()));
    EXPECT_FALSE(fs::exists(model_file()));
    ASSERT_FALSE(rec.events.empty());
    EXPECT_LT(rec.events.back().percent, 100u);
}

TEST_F(DownloadTest, FollowsUpToTenRedirects) {
    server.server.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0)
            res.set_content("model bytes", "application/octet-stream");
        else if (n % 2)
            res.set_redirect("/hop/" + std::to_string(n - 1), 302); // relative
        else
            res.set_redirect(server.url("/hop/" + std::to_string(n - 1)), 301);
    });
    auto path = download_model("base", {}, server.url("/hop/10"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(read_file(model_file()), "model bytes");

    auto too_many = download_model("small", {}, server.url("/hop/11"));
    ASSERT_FALSE(too_many.has_value());
    EXPECT_TRUE(too_many.error().starts_with("Download request failed: ")) << too_many.error();
    EXPECT_FALSE(fs::exists(home.models() / "ggml-small.bin"));
    EXPECT_FALSE(fs::exists(home.models() / "ggml-small.bin.tmp"));
}

TEST_F(DownloadTest, UnknownModelAndFailingFolder) {
    server.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("x", "application/octet-stream");
    });
    auto unknown = download_model("Base", {}, server.url("/x"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Unknown model: Base");

    std::ofstream(home.root() / "data").close(); // a file where the data folder belongs
    auto broken = download_model("base", {}, server.url("/x"));
    ASSERT_FALSE(broken.has_value());
    EXPECT_FALSE(broken.error().starts_with("Download"));
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(DownloadTest, PartialFileThatCannotBeCreated) {
    server.server.Get("/m", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("abc", "application/octet-stream");
    });
    // A folder in the partial file's place cannot be opened for writing.
    fs::create_directories(partial_file());
    auto path = download_model("base", {}, server.url("/m"));
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Cannot create temp file: ")) << path.error();
    EXPECT_TRUE(path.error().ends_with(")")) << path.error(); // "(os error N)"
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(DownloadTest, WriteFailureDeletesThePartialFile) {
    server.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body_of(1024 * 1024), "application/octet-stream");
    });
    // A file size limit makes the writes fail part-way, as a full disk would.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto path = download_model("base", {}, server.url("/big"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "File write error: File too large (os error 27)");
    EXPECT_FALSE(fs::exists(partial_file()));
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(DownloadTest, ConcurrentDownloadsOfOneModelShareOneRequest) {
    std::mutex m;
    std::condition_variable cv;
    bool started = false, release = false;
    const std::string body = body_of(200 * 1024);
    server.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        {
            std::unique_lock lock(m);
            started = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        res.set_content(body, "application/octet-stream");
    });
    auto first = std::async(std::launch::async,
                            [&] { return download_model("base", {}, server.url("/slow")); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started; });
    }
    auto second = std::async(std::launch::async,
                             [&] { return download_model("base", {}, server.url("/slow")); });
    // Give the second call time to reach the model's lock before the body flows.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(read_file(model_file()), body);
}

TEST_F(DownloadTest, DifferentModelsDownloadSideBySide) {
    server.server.Get(R"(/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(body_of(64 * 1024) + req.matches[1].str(), "application/octet-stream");
    });
    auto a = std::async(std::launch::async,
                        [&] { return download_model("base", {}, server.url("/base")); });
    auto b = std::async(std::launch::async,
                        [&] { return download_model("small", {}, server.url("/small")); });
    ASSERT_TRUE(a.get().has_value());
    ASSERT_TRUE(b.get().has_value());
    EXPECT_TRUE(read_file(model_file()).ends_with("base"));
    EXPECT_TRUE(read_file(home.models() / "ggml-small.bin").ends_with("small"));
}

} // namespace
} // namespace murvik
