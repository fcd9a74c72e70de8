#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murvik {

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long status);

struct HttpHeader {
    std::string name;
    std::string value;
};

// The head of the final response, after redirects.
struct HttpHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Which redirects a client follows (never more than 10 in a row).
enum class RedirectPolicy {
    // Any http or https target, as a browser would.
    any,
    // Only a target with the same scheme, host and port: a request that carries a
    // secret never hands it to another host or over a weaker connection.
    same_origin,
    // Only an https target, on any host: what arrives is never downgraded to plain http.
    https_only,
};

struct HttpClientOptions {
    RedirectPolicy redirects = RedirectPolicy::any;
    // Zero means no bound.
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds total_timeout{0};
    // Trust only this PEM file's certificates instead of the system's (tests with a
    // local TLS server); empty means the system's store.
    std::string ca_file;
    // A transfer that receives nothing for this long ends; zero means no bound.
    std::chrono::seconds stall_timeout{0};
    // post_json reads at most this many bytes of an answer and ends the transfer as soon as
    // a longer one shows (by its Content-Length or as it arrives); zero means no bound.
    std::size_t max_body_bytes = 0;
};

// Whether a redirect from `from` to `to` (both absolute) may be followed under `policy`.
bool redirect_allowed(RedirectPolicy policy, const std::string& from, const std::string& to);

struct HttpError {
    enum class Kind {
        // No final response head arrived (resolution, connection, TLS, redirects, a bad
        // request such as an invalid header value).
        request,
        // The head arrived, then the body broke off.
        stream,
        // A handler asked to stop.
        stopped,
        // The answer is longer than max_body_bytes; what came of it was dropped.
        too_large,
    };
    Kind kind;
    std::string message;
};

// One libcurl easy handle: each download and each AI request builds its own. Proxies
// come from the usual environment variables. Not shareable between threads.
class HttpClient {
  public:
    static std::expected<HttpClient, std::string> create(HttpClientOptions options = {});
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Return false to stop the transfer (the call then ends with Kind::stopped).
    using HeadHandler = std::function<bool(const HttpHead&)>;
    using PieceHandler = std::function<bool(std::span<const char>)>;

    // GET with the body handed over piece by piece as it arrives; the head handler runs
    // once, before the first piece, for the final response.
    std::expected<void, HttpError> get_streamed(const std::string& url, const HeadHandler& on_head,
                                                const PieceHandler& on_piece);

    // POST of a JSON body with "Content-Type: application/json" and the given headers;
    // reads the whole answer. Header values with control characters are refused before
    // anything is sent.
    std::expected<HttpResponse, HttpError> post_json(const std::string& url,
                                                     const std::vector<HttpHeader>& headers,
                                                     const std::string& body);

  private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace murvik
