/*
 * Runs model downloads against local HTTP, HTTPS and canned servers and checks the whole path: the
 * .tmp partial file beside the model, progress events and their arithmetic, the check that decides
 * whether a body may become the model, the error texts, the redirect and stall rules, and
 * per-model locking. Each DownloadTest gets its own TempDataHome and LocalServer, and handlers
 * count requests so a test can prove that none was made. Most tests end by checking which of the
 * model file and the partial file remain, since a failed download must never leave a model behind.
 */
#include "model/download.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "local_server.hpp"
#include "model/model_file_check.hpp"
#include "temp_data_home.hpp"
#include "whisper_model_body.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode; a file that cannot be opened reads as empty text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds n bytes cycling through a to z, so body_of(28) ends in "zab"; used where the content need
// not be a model.
std::string body_of(std::size_t n) {
    std::string body(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

using test::whisper_model_body;

// Polls until the thread (0: not started yet) sleeps in a futex wait, that is on a lock or
// a condition; false when it has not by the deadline.
bool waits_on_a_lock(const std::atomic<pid_t>& thread) {
    // Gives the other thread up to 20 s, checking every 2 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pid_t tid = thread.load(); tid != 0) {
            std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
            long call = -1;
            // The syscall file begins with the number of the call the thread is blocked in; a
            // running thread shows a word there instead, the read fails and polling goes on.
            if (in >> call && call == SYS_futex) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct Recorder {
    std::vector<DownloadProgress> events;
    // The sink captures this, so the Recorder must outlive every download that uses it; events are
    // copied in the order they arrive.
    DownloadProgressSink sink() {
        return [this](const DownloadProgress& p) { events.push_back(p); };
    }
};

class DownloadTest : public ::testing::Test {
  protected:
    // Declared before server, so the server is destroyed first.
    test::TempDataHome home;
    test::LocalServer server;
    std::atomic<int> requests{0};

    fs::path model_file() const { return home.models() / "ggml-base.bin"; }
    fs::path partial_file() const { return home.models() / "ggml-base.bin.tmp"; }

    // Gives the partial file known text, so a test can tell whether a failure deleted it or left
    // it alone.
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
    // Total 0 always answers 0, received beyond the total caps at 100, UINT64_MAX of 1 must give
    // 100 without overflow, and fractions round down: 1 of 3 is 33, 2 of 3 is 66. The table also
    // fixes 29 of 100 at 28 and 57 of 100 at 56, so any change to the arithmetic must keep these
    // exact answers.
    for (const auto& c : cases)
        EXPECT_EQ(download_percent(c.received, c.total), c.percent)
            << c.received << " of " << c.total;
}

TEST(DownloadProgressJson, KeysInOrder) {
    // The double 1.0 dumps as 1.0, not 1, and the keys come as percent, downloaded_mb, total_mb.
    EXPECT_EQ(to_json(DownloadProgress{56, 0.5, 1.0}).dump(),
              "{\"percent\":56,\"downloaded_mb\":0.5,\"total_mb\":1.0}");
}

TEST_F(DownloadTest, StreamsIntoTheModelFileWithProgress) {
    // 3 MiB plus 17 bytes, so the body does not end on a round size: total_mb is 3145745 /
    // 1048576, about 3.0000162.
    const std::string body = whisper_model_body(3 * 1024 * 1024 + 17);
    server.server.Get("/ggml-base.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(body, "application/octet-stream");
    });
    Recorder rec;
    // The third argument replaces the catalogue address with one on the local server.
    auto path = download_model("base", rec.sink(), server.url("/ggml-base.bin"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, model_file().string());
    EXPECT_EQ(read_file(model_file()), body);
    EXPECT_FALSE(fs::exists(partial_file()));

    ASSERT_FALSE(rec.events.empty());
    double last = 0;
    for (const auto& e : rec.events) {
        // Strictly increasing, so no two events may report the same amount.
        EXPECT_GT(e.downloaded_mb, last);
        last = e.downloaded_mb;
        EXPECT_DOUBLE_EQ(e.total_mb, static_cast<double>(body.size()) / 1048576.0);
    }
    // The final event always reports the whole body, at 100 percent.
    EXPECT_EQ(rec.events.back().percent, 100u);
    EXPECT_EQ(rec.events.back().downloaded_mb, rec.events.back().total_mb);

    // Present now: answered at once, without a request or an event.
    Recorder again;
    auto second = download_model("base", again.sink(), server.url("/ggml-base.bin"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *path);
    // Still 1 from the first call, so the second call made no request.
    EXPECT_EQ(requests.load(), 1);
    EXPECT_TRUE(again.events.empty());
}

TEST_F(DownloadTest, PresentModelIsAnsweredWithoutNetwork) {
    fs::create_directories(home.models());
    std::ofstream(model_file(), std::ios::binary) << whisper_model_body();
    Recorder rec;
    // Nothing listens at this address: any request would fail.
    auto path = download_model("base", rec.sink(), "http://127.0.0.1:1/ggml-base.bin");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, model_file().string());
    // No events either, since nothing was transferred.
    EXPECT_TRUE(rec.events.empty());
}

// A file that is no whole model fails every load: the download fetches it again and moves
// the new file over it, as if nothing had been there.
TEST_F(DownloadTest, DamagedModelFileIsFetchedAgainAndReplaced) {
    const std::string model = whisper_model_body(256 * 1024);
    std::string file_type_99 = model;
    // Byte 44 holds the file type, as a later test notes; 99 is a type the check refuses.
    file_type_99[44] = 99;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> place;
    };
    auto write = [](std::string content) {
        return
            [content](const fs::path& file) { std::ofstream(file, std::ios::binary) << content; };
    };
    const Case cases[] = {
        {"empty", write("")},
        {"cut to a third", write(model.substr(0, model.size() / 3))},
        {"file type 99", write(file_type_99)},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
    };
    server.server.Get("/ggml-base.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(model, "application/octet-stream");
    });
    for (const auto& c : cases) {
        fs::create_directories(home.models());
        // Removes the model installed by the previous case, so each case starts from its own
        // damage only.
        fs::remove(model_file());
        c.place(model_file());
        // Reset per case so the check below proves exactly one fetch for each damaged file.
        requests = 0;
        Recorder rec;
        auto path = download_model("base", rec.sink(), server.url("/ggml-base.bin"));
        ASSERT_TRUE(path.has_value()) << c.what << ": " << path.error();
        EXPECT_EQ(*path, model_file().string()) << c.what;
        EXPECT_EQ(requests.load(), 1) << c.what;
        // For the FIFO case this shows the special file was replaced by a regular file, not
        // written through.
        EXPECT_TRUE(fs::is_regular_file(model_file())) << c.what;
        EXPECT_EQ(read_file(model_file()), model) << c.what;
        EXPECT_FALSE(fs::exists(partial_file())) << c.what;
        ASSERT_FALSE(rec.events.empty()) << c.what;
        EXPECT_EQ(rec.events.back().percent, 100u) << c.what;
    }
}

// A fetch of the replacement that fails leaves the damaged file as it was: the user's
// file is only ever replaced by a whole model.
TEST_F(DownloadTest, FailedReplacementLeavesTheDamagedFile) {
    const std::string model = whisper_model_body();
    // A third of a default-sized model: placed as the damaged file and also served whole-length by
    // /cut.
    const std::string cut = model.substr(0, model.size() / 3);
    server.server.Get("/missing",
                      [&](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.server.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(cut, "application/octet-stream");
    });
    struct Case {
        const char* path;
        std::string error;
    } cases[] = {
        {"/missing", "Download failed with HTTP status 404 Not Found"},
        {"/cut", "Download stream error: the model ends inside "},
    };
    fs::create_directories(home.models());
    std::ofstream(model_file(), std::ios::binary) << cut;
    for (const auto& c : cases) {
        // An empty sink is accepted; nothing is reported.
        auto got = download_model("base", {}, server.url(c.path));
        ASSERT_FALSE(got.has_value()) << c.path;
        // starts_with, because the /cut error goes on to name where inside the model the body
        // ends.
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
        // After each failed replacement the damaged copy is still there byte for byte.
        EXPECT_EQ(read_file(model_file()), cut) << c.path;
        EXPECT_FALSE(fs::exists(partial_file())) << c.path;
    }
}

TEST_F(DownloadTest, WithoutContentLengthPercentAndTotalStayZero) {
    // 5 × 4096 = 20480 bytes, handed out below as five 4096-byte chunks; chunked transfer carries
    // no Content-Length.
    const std::string body = whisper_model_body(5 * 4096);
    server.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
                if (offset < body.size())
                    sink.write(body.data() + offset, std::min<std::size_t>(4096, body.size() - offset));
                else
                    sink.done();
                return true;
            });
    });
    Recorder rec;
    auto path = download_model("base", rec.sink(), server.url("/chunked"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(read_file(model_file()), body);
    ASSERT_FALSE(rec.events.empty());
    for (const auto& e : rec.events) {
        EXPECT_EQ(e.percent, 0u);
        EXPECT_EQ(e.total_mb, 0.0);
    }
    // Only the byte count is known: 20480 / 1048576 = 0.01953125 MB.
    EXPECT_DOUBLE_EQ(rec.events.back().downloaded_mb, static_cast<double>(body.size()) / 1048576.0);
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
    // Atomic because the handler reads it on a server thread while the loop below sets it.
    std::atomic<int> status{0};
    server.server.Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status.load();
        res.set_content("nope", "text/plain");
    });
    for (const auto& c : cases) {
        status = c.status;
        // A fresh stale partial before every case, so each status shows the deletion on its own.
        leave_stale_partial();
        Recorder rec;
        auto path = download_model("base", rec.sink(), server.url("/missing"));
        ASSERT_FALSE(path.has_value());
        // 599 has no standard reason phrase, so the text ends in <unknown status code>.
        EXPECT_EQ(path.error(), c.text);
        EXPECT_FALSE(fs::exists(partial_file()));
        EXPECT_FALSE(fs::exists(model_file()));
        EXPECT_TRUE(rec.events.empty());
    }
}

TEST_F(DownloadTest, StatusTextComesFromOurTableNotTheServer) {
    // The raw response carries a made-up reason phrase after 404; the error ignores it and uses
    // the standard phrase.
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
        // The port is read while gone is alive; once gone is destroyed the port no longer listens.
        dead_port = gone.port();
    }
    auto path = download_model("base", {}, "http://127.0.0.1:" + std::to_string(dead_port) + "/x");
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().starts_with("Download request failed: ")) << path.error();
    EXPECT_GT(path.error().size(), std::string("Download request failed: ").size());
    // Unlike an error status, a failed connection leaves the stale partial file exactly as it was.
    EXPECT_EQ(read_file(partial_file()), "left over from an earlier attempt");
}

// Both a broken connection and a clean close before the announced length: a short file
// must never become the model.
TEST_F(DownloadTest, BodyCutMidwayIsAStreamErrorAndLeavesNothing) {
    server.server.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        // Announces 1 MiB, sends four 64 KiB pieces, 256 KiB in all, then drops the connection.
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
    // Events were sent for the bytes that did arrive, none at 100: 256 KiB of 1 MiB is 25 percent.
    EXPECT_LT(rec.events.back().percent, 100u);
}

// Redirects lead to https on any host (the hub hands files out from a CDN), never to
// plain http.
TEST_F(DownloadTest, FollowsUpToTenRedirectsOverHttpsOnly) {
    test::TlsServer tls(home.root());
    ASSERT_TRUE(tls.ready());
    const std::string body = whisper_model_body(1000);
    // Hop n redirects to n-1 until hop 0 serves the body; odd hops send a relative Location with
    // 302 and even hops an absolute https one with 301, so both forms are followed.
    tls.server.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0)
            res.set_content(body, "application/octet-stream");
        else if (n % 2)
            res.set_redirect("/hop/" + std::to_string(n - 1), 302); // relative
        else
            res.set_redirect(tls.url("/hop/" + std::to_string(n - 1)), 301);
    });
    tls.server.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.url("/plain"), 302);
    });
    server.server.Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(body, "application/octet-stream");
    });
    server.server.Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.url("/plain"), 307);
    });
    // Carries tls.ca_file(), so the test server's certificate verifies.
    const DownloadTransport trusted{std::chrono::seconds(10), std::chrono::seconds(30),
                                    tls.ca_file()};

    // From /hop/10 to /hop/0 is ten redirects, the most allowed, and it succeeds.
    auto path = download_model("base", {}, tls.url("/hop/10"), trusted);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(read_file(model_file()), body);

    struct Case {
        const char* what;
        std::string url;
        std::string error;
    };
    const Case refused[] = {
        {"eleven hops", tls.url("/hop/11"), "Download request failed: Maximum (10) redirects followed"},
        {"https to http", tls.url("/down"), "Download request failed: Redirect refused: not https"},
        {"http to http", server.url("/to-plain"),
         "Download request failed: Redirect refused: not https"},
    };
    for (const auto& c : refused) {
        // The refused cases ask for small, because base is already installed and would be answered
        // without any request.
        auto got = download_model("small", {}, c.url, trusted);
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
        EXPECT_FALSE(fs::exists(home.models() / "ggml-small.bin")) << c.what;
        EXPECT_FALSE(fs::exists(home.models() / "ggml-small.bin.tmp")) << c.what;
    }
    EXPECT_EQ(requests.load(), 0) << "nothing may be fetched over plain http after a redirect";
}

// A server that stops sending ends the download within the stall bound, before or
// after the head, and leaves no file behind.
TEST_F(DownloadTest, StalledServerEndsTheDownload) {
    // Shared with the server's handlers, which may still run after this test's body.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        void wait() {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return open; });
        }
        void release() {
            {
                std::lock_guard lock(m);
                open = true;
            }
            cv.notify_all();
        }
    };
    // Shared ownership keeps the gate alive for handlers still blocked after the test body
    // returns.
    auto gate = std::make_shared<Gate>();
    struct Releaser {
        std::shared_ptr<Gate> gate;
        // Opens the gate on every exit from the test, a failed ASSERT included, so blocked
        // handlers finish and the server can stop.
        ~Releaser() { gate->release(); }
    } releaser{gate};
    auto body = std::make_shared<const std::string>(whisper_model_body(256 * 1024));
    // Blocks before any part of the response, head included, is sent.
    server.server.Get("/no-head", [gate, body](const httplib::Request&, httplib::Response& res) {
        gate->wait();
        res.set_content(*body, "application/octet-stream");
    });
    server.server.Get("/mid-body", [gate, body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [gate, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first call sends 64 KiB; the next call blocks until the
                                     // gate opens and then drops the connection.
                                     if (offset > 0) {
                                         gate->wait();
                                         return false;
                                     }
                                     sink.write(body->data(), 64 * 1024);
                                     return true;
                                 });
    });
    // Its one-second second bound is the stall limit both cases exceed.
    const DownloadTransport quick{std::chrono::seconds(5), std::chrono::seconds(1), {}};
    struct Case {
        const char* path;
        const char* prefix;
    };
    const Case cases[] = {
        {"/no-head", "Download request failed: "},
        {"/mid-body", "Download stream error: "},
    };
    for (const auto& c : cases) {
        leave_stale_partial();
        auto got = download_model("base", {}, server.url(c.path), quick);
        ASSERT_FALSE(got.has_value()) << c.path;
        EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
        // Both kinds of stall must say "too slow", whatever their prefix.
        EXPECT_NE(got.error().find("too slow"), std::string::npos) << got.error();
        EXPECT_FALSE(fs::exists(model_file())) << c.path;
    }
    // Checked after the loop, so it covers the last case, /mid-body, which started with a fresh
    // stale partial.
    EXPECT_FALSE(fs::exists(partial_file())) << "a stall after the head removes the partial file";
}

// A body without a length that ends early looks whole to the client, and a damaged file
// installed as the model would fail every load after it: only a whole model that the engine
// can load becomes the model file.
TEST_F(DownloadTest, OnlyAWholeModelIsInstalled) {
    // A default-sized model, whose layout the offsets below follow.
    const std::string model = whisper_model_body();
    // Offsets inside the layout of whisper_model_body.
    const std::size_t vocabulary = 4 + 11 * 4 + 8 + 80 * 201 * 4;
    // Twenty bytes before the third tensor's name; cutting at +7 ends the body inside that record.
    const std::size_t third_tensor = model.find("encoder.conv1.bias") - 4 * 5;
    // Writes value as four little-endian bytes at offset at; 99 at 44 becomes the bytes 99, 0, 0,
    // 0.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        std::string out = model;
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        return out;
    };
    const std::string invalid = "Invalid model file ggml-base.bin: ";
    struct Case {
        const char* what;
        std::string body;
        std::string error; // empty: installed
    };
    // Bytes after the last tensor are read as the start of another record, so five extra bytes
    // fail as the record of tensor 51.
    const Case cases[] = {
        {"whole", model, ""},
        {"500 bytes of something else", body_of(500), invalid + "not a ggml Whisper model"},
        {"file type 99", patched(44, 99), invalid + "its file type 99 is not one the engine can load"},
        {"mel filters of 2^30 bins", patched(52, 1u << 30),
         invalid + "its mel filters are 80 x 1073741824, where the engine needs 80 x 201"},
        {"100000 audio layers", patched(20, 100000),
         invalid + "its audio layer count 100000 is outside what the engine accepts (1 to 64)"},
        {"cut in the header", model.substr(0, 20), "Download stream error: the model ends inside its header"},
        {"cut in the vocabulary", model.substr(0, vocabulary + 2),
         "Download stream error: the model ends inside its vocabulary"},
        {"cut in a tensor record", model.substr(0, third_tensor + 7),
         "Download stream error: the model ends inside the record of tensor 3"},
        {"cut in the last tensor", model.substr(0, model.size() - 1),
         "Download stream error: the model ends inside tensor 50 (decoder.ln.bias)"},
        {"bytes after the last tensor", model + "abcde",
         "Download stream error: the model ends inside the record of tensor 51"},
    };
    for (const auto& c : cases) {
        // No Content-Length and Connection: close, so the body ends when the server closes: a cut
        // body looks whole to the client and only the model check can catch it.
        test::CannedServer canned("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + c.body);
        auto got = download_model("base", {}, canned.url());
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
            EXPECT_EQ(read_file(model_file()), c.body) << c.what;
            // Removed so the next case is not answered at once from an installed model.
            fs::remove(model_file());
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
        EXPECT_FALSE(fs::exists(model_file())) << c.what;
        EXPECT_FALSE(fs::exists(partial_file())) << c.what;
    }
}

// With a length the client knows the body is whole; the check still refuses a damaged one.
TEST_F(DownloadTest, DamagedModelWithItsFullLengthIsNotInstalled) {
    std::string body = whisper_model_body();
    body[44] = 99; // the file type
    server.server.Get("/ggml-small.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    Recorder rec;
    auto got = download_model("small", rec.sink(), server.url("/ggml-small.bin"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              "Invalid model file ggml-small.bin: its file type 99 is not one the engine can load");
    ASSERT_FALSE(rec.events.empty());
    // The whole body arrived, so progress reached 100 before the check refused it.
    EXPECT_EQ(rec.events.back().percent, 100u);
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
    // An unknown name fails before any request.
    EXPECT_EQ(unknown.error(), "Unknown model: Base");

    std::ofstream(home.root() / "data").close(); // a file where the data folder belongs
    auto broken = download_model("base", {}, server.url("/x"));
    ASSERT_FALSE(broken.has_value());
    // Creating the folder fails before any request, so the error is not one of the Download errors
    // and the handler count stays 0.
    EXPECT_FALSE(broken.error().starts_with("Download"));
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(DownloadTest, PartialFileThatCannotBeCreated) {
    server.server.Get("/m", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("abc", "application/octet-stream");
    });
    // A folder in the partial file's place cannot be opened for writing.
    fs::create_directories(partial_file());
    // Opening the partial file fails before the model file is touched.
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
    // SIGXFSZ is ignored, so going past the limit makes the write fail with an error instead of
    // ending the process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 100 KiB, a tenth of the 1 MiB body.
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto path = download_model("base", {}, server.url("/big"));
    // Limit and handler are restored before any ASSERT, so a failure cannot leave them set for
    // later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(path.has_value());
    // 27 is EFBIG on Linux, the errno of a write past RLIMIT_FSIZE.
    EXPECT_EQ(path.error(), "File write error: File too large (os error 27)");
    EXPECT_FALSE(fs::exists(partial_file()));
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(DownloadTest, ConcurrentDownloadsOfOneModelShareOneRequest) {
    std::mutex m;
    std::condition_variable cv;
    bool started = false, release = false;
    const std::string body = whisper_model_body(200 * 1024);
    // Counts the request, signals that it has started, then holds the response until release is
    // set.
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
        // The first call is inside its request before the second call starts.
        cv.wait(lock, [&] { return started; });
    }
    std::atomic<pid_t> second_thread{0};
    auto second = std::async(std::launch::async, [&] {
        // Records its own thread id so waits_on_a_lock can watch it.
        second_thread = ::gettid();
        return download_model("base", {}, server.url("/slow"));
    });
    // The body flows only once the second call waits on the model's lock.
    ASSERT_TRUE(waits_on_a_lock(second_thread)) << "the second call never waited";
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    // The second call finds the model the first installed, so both answer the same path from one
    // request.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(read_file(model_file()), body);
}

TEST_F(DownloadTest, DifferentModelsDownloadSideBySide) {
    server.server.Get(R"(/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
        // The second argument is the first letter of the path, b or s, so the two bodies differ
        // and any mix-up shows.
        res.set_content(whisper_model_body(64 * 1024, req.matches[1].str()[0]),
                        "application/octet-stream");
    });
    auto a = std::async(std::launch::async,
                        [&] { return download_model("base", {}, server.url("/base")); });
    auto b = std::async(std::launch::async,
                        [&] { return download_model("small", {}, server.url("/small")); });
    ASSERT_TRUE(a.get().has_value());
    ASSERT_TRUE(b.get().has_value());
    // Each file holds its own body, so running side by side did not mix the two downloads.
    EXPECT_EQ(read_file(model_file()), whisper_model_body(64 * 1024, 'b'));
    EXPECT_EQ(read_file(home.models() / "ggml-small.bin"), whisper_model_body(64 * 1024, 's'));
}

} // namespace
} // namespace murvik
