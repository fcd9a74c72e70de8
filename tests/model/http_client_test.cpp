/*
 * Exercises the HTTP client against servers started inside the test program. The status-text
 * helper and the redirect policy are checked as pure functions over tables of cases. Streamed
 * GETs, POST redirects, an overall time bound and TLS verification then run against loopback
 * servers from local_server.hpp. A streamed request reports through two callbacks: a head handler,
 * called once before any body piece, whose false return ends the transfer as stopped, and a piece
 * handler. Each case makes its own client with HttpClient::create, whose result, like each
 * request's, holds either a value or an error with a kind and a message.
 */
#include "platform/http_client.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "local_server.hpp"
#include "temp_data_home.hpp"

namespace murvik {
namespace {

// A code without a standard phrase, such as 299, 599 or 0, still gets a text, "<code> <unknown
// status code>", rather than failing.
TEST(HttpStatusText, StandardPhrasesAndUnknownCodes) {
    struct Case {
        long code;
        const char* text;
    } cases[] = {
        {200, "200 OK"},
        {203, "203 Non-Authoritative Information"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {418, "418 I'm a teapot"},
        {429, "429 Too Many Requests"},
        {502, "502 Bad Gateway"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_status_text(c.code), c.text);
}

TEST(RedirectAllowed, PolicyTable) {
    using P = RedirectPolicy;
    struct Case {
        P policy;
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {P::any, "https://a.example/x", "https://cdn.example/y", true},
        {P::any, "https://a.example/x", "http://cdn.example/y", true},
        {P::any, "https://a.example/x", "file:///etc/passwd", false},
        {P::any, "https://a.example/x", "ftp://a.example/y", false},
        {P::same_origin, "https://api.example/v1", "https://api.example/v2/x?y", true},
        {P::same_origin, "https://api.example/v1", "https://API.example:443/v2", true},
        {P::same_origin, "https://api.example/v1", "http://api.example/v1", false},
        {P::same_origin, "https://api.example/v1", "https://api.example:8443/v1", false},
        {P::same_origin, "https://api.example/v1", "https://evil.example/v1", false},
        {P::same_origin, "https://api.example/v1", "https://api.example.evil.example/v1", false},
        {P::same_origin, "http://127.0.0.1:5000/a", "http://localhost:5000/a", false},
    };
    // The streamed pair names the failing case, since EXPECT_EQ alone would print only two
    // booleans.
    for (const auto& c : cases)
        EXPECT_EQ(redirect_allowed(c.policy, c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

// Covers both ways a body can arrive. The sized response carries a Content-Length, which
// content_length must equal. The chunked one carries none, so content_length must be std::nullopt.
TEST(HttpClient, StreamedGetHandsOverHeadAndPieces) {
    test::LocalServer server;
    // This is 1048579 bytes. Comparing the appended pieces with it checks that no piece is lost or
    // reordered, whatever piece size the client hands over.
    const std::string body(1024 * 1024 + 3, 'q');
    server.server.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    server.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain",
                                         [n = 0](std::size_t, httplib::DataSink& sink) mutable {
                                             if (n++ < 3)
                                                 sink.write("abc", 3);
                                             else
                                                 sink.done();
                                             return true;
                                         });
    });
    struct Case {
        const char* path;
        std::optional<std::uint64_t> length;
        std::string body;
    } cases[] = {{"/sized", body.size(), body}, {"/chunked", std::nullopt, "abcabcabc"}};
    for (const auto& c : cases) {
        // A new client per case keeps the two cases independent.
        auto client = HttpClient::create();
        ASSERT_TRUE(client.has_value());
        std::optional<HttpHead> head;
        std::string received;
        auto r = client->get_streamed(
            server.url(c.path),
            [&](const HttpHead& h) {
                // Storing the head lets the piece handler check that the head came first, and lets
                // this check catch a second head.
                EXPECT_FALSE(head.has_value()) << "one head only";
                head = h;
                return true;
            },
            [&](std::span<const char> piece) {
                EXPECT_TRUE(head.has_value()) << "head before pieces";
                received.append(piece.data(), piece.size());
                return true;
            });
        // Text streamed into a failed assertion is built only on failure, so r.error() is read
        // only when r holds an error.
        ASSERT_TRUE(r.has_value()) << r.error().message;
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->content_length, c.length) << c.path;
        EXPECT_EQ(received, c.body);
    }
}

// The raw server sends an interim 100 Continue head before the final one, and a trailer after the
// last chunk. Neither may reach the head handler as a second head.
TEST(HttpClient, TrailersAndInterimHeadsAreNoSecondHead) {
    setenv("no_proxy", "127.0.0.1", 1);
    // One 5-byte chunk "hello" is followed by the zero-length last chunk and the trailer field
    // X-Sum, so the body must be exactly "hello".
    test::CannedServer server(
        "HTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
        "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n");
    auto client = HttpClient::create();
    ASSERT_TRUE(client.has_value());
    int heads = 0;
    std::string body;
    auto r = client->get_streamed(
        server.url(),
        [&](const HttpHead& h) {
            ++heads;
            // An interim head would carry status 100, so seeing only 200 shows that the handler
            // got the final head alone.
            EXPECT_EQ(h.status, 200);
            return true;
        },
        [&](std::span<const char> piece) {
            body.append(piece.data(), piece.size());
            return true;
        });
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(body, "hello");
}

// The head handler accepts only status 200. For this 404 the transfer ends with Kind::stopped, and
// the piece handler never runs even though the server sends "gone".
TEST(HttpClient, HandlerCanStopTheTransfer) {
    test::LocalServer server;
    server.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("gone", "text/plain");
    });
    auto client = HttpClient::create();
    ASSERT_TRUE(client.has_value());
    bool piece = false;
    auto r = client->get_streamed(
        server.url("/x"), [](const HttpHead& h) { return h.status == 200; },
        [&](std::span<const char>) { return piece = true; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::stopped);
    EXPECT_FALSE(piece);
}

// A 301, 302 or 303 redirect turns the POST into a GET without a body. A 307 or 308 redirect
// repeats the POST with the same body. Every target is on the same origin, so same_origin allows
// each redirect.
TEST(HttpClient, PostRedirectsKeepOrDropTheBodyAsBrowsersDo) {
    test::LocalServer server;
    std::string last_method, last_body;
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        last_method = req.method;
        last_body = req.body;
        res.set_content("{}", "application/json");
    };
    server.server.Post("/target", record);
    // The GET route is needed because 301 to 303 arrive at /target as GET.
    server.server.Get("/target", record);
    for (int status : {301, 302, 303, 307, 308})
        server.server.Post("/r" + std::to_string(status),
                           [status](const httplib::Request&, httplib::Response& res) {
                               res.set_redirect("/target", status);
                           });
    struct Case {
        int status;
        const char* method;
        const char* body;
    } cases[] = {{301, "GET", ""},
                 {302, "GET", ""},
                 {303, "GET", ""},
                 {307, "POST", "{\"a\":1}"},
                 {308, "POST", "{\"a\":1}"}};
    for (const auto& c : cases) {
        // The options are positional: the redirect policy, two durations, then a CA file, all left
        // empty here except the policy.
        auto client = HttpClient::create({RedirectPolicy::same_origin, {}, {}, {}});
        ASSERT_TRUE(client.has_value());
        auto r = client->post_json(server.url("/r" + std::to_string(c.status)), {}, "{\"a\":1}");
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "{}");
        EXPECT_EQ(last_method, c.method) << c.status;
        EXPECT_EQ(last_body, c.body) << c.status;
    }
}

// The handler blocks until release is set, and release is set only after post_json has returned.
// So the request can end only through one of the client's own time bounds.
TEST(HttpClient, OverallBoundEndsASlowRequest) {
    test::LocalServer server;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    server.server.Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        res.set_content("{}", "application/json");
    });
    auto client = HttpClient::create({RedirectPolicy::same_origin,
                                      std::chrono::milliseconds(1000),
                                      std::chrono::milliseconds(200),
                                      {}});
    ASSERT_TRUE(client.has_value());
    auto r = client->post_json(server.url("/slow"), {}, "{}");
    {
        // Setting release after the call lets the blocked handler finish, so the LocalServer
        // destructor's stop and join do not wait forever.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::request);
    // The substring "imed out" matches both "Timed out" and "timed out".
    EXPECT_NE(r.error().message.find("imed out"), std::string::npos) << r.error().message;
}

// Three requests use a throw-away certificate. When ca_file trusts it, a same-origin 308 reaches
// /ok with the Authorization header intact. A 307 from https to plain http is refused. Without
// ca_file, verification fails.
TEST(HttpClient, HttpsIsVerifiedAndNeverDowngradedWithASecret) {
    test::TempDataHome home;
    test::LocalServer plain;
    test::TlsServer tls(home.root());
    ASSERT_TRUE(tls.ready());
    int plain_requests = 0;
    // The pattern ".*" matches every path, so any request that reaches the plain server is
    // counted.
    plain.server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++plain_requests;
        res.set_content("{}", "application/json");
    });
    tls.server.Post("/ok", [](const httplib::Request& req, httplib::Response& res) {
        // Echoing Authorization shows in the body whether the header survived the redirect.
        res.set_content(req.get_header_value("Authorization"), "text/plain");
    });
    tls.server.Post("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url("/stolen"), 307);
    });
    tls.server.Post("/same", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/ok", 308);
    });

    // The fourth option names the server's own certificate file as the CA to trust.
    HttpClientOptions trusted{RedirectPolicy::same_origin, {}, {}, tls.ca_file()};
    const std::vector<HttpHeader> auth = {{"Authorization", "Bearer secret"}};
    {
        auto client = HttpClient::create(trusted);
        ASSERT_TRUE(client.has_value());
        auto r = client->post_json(tls.url("/same"), auth, "{}");
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "Bearer secret");
    }
    {
        auto client = HttpClient::create(trusted);
        auto r = client->post_json(tls.url("/down"), auth, "{}");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, HttpError::Kind::request);
    }
    // A count of zero shows the refusal came before any request reached the plain server, so the
    // bearer secret never went over plain HTTP.
    EXPECT_EQ(plain_requests, 0);
    {
        // The system store does not know the throw-away certificate.
        auto client = HttpClient::create({RedirectPolicy::same_origin, {}, {}, {}});
        auto r = client->post_json(tls.url("/ok"), auth, "{}");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, HttpError::Kind::request);
        EXPECT_FALSE(r.error().message.empty());
    }
}

} // namespace
} // namespace murvik
