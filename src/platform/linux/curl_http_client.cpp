/*
 * Runs HTTP GET and JSON POST requests through one libcurl easy handle per HttpClient, following
 * redirects itself so each hop can be checked against a RedirectPolicy. create configures the
 * handle once and wires header_cb and write_cb to the Impl. Each request sets per-call options and
 * handler pointers inside a CallScope, then calls Impl::transfer, which loops over hops. The
 * callbacks report back through shared Impl fields (redirect_to, stopped, head_delivered, failure)
 * that transfer reads after each curl_easy_perform. A handler exception is caught in the callback
 * and rethrown from transfer once curl has returned.
 */
#include "platform/http_client.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "util/ascii.hpp"
#include "util/forward_error.hpp"

namespace murvik {

namespace {

struct ReasonPhrase {
    long code;
    const char* text;
};

// Searched linearly by http_status_text; codes absent here still get a text, only without a
// phrase.
constexpr std::array kReasonPhrases = std::to_array<ReasonPhrase>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

// Counts redirects followed, not requests: the loop in transfer refuses the eleventh Location.
constexpr int kMaxRedirects = 10;

// curl_global_init must run before any handle is made and is not itself safe to call from several
// threads at once, so every create goes through one call_once.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string that libcurl allocated, such as one from curl_url_get, and hands it back with
// curl_free.
struct CurlString {
    char* p = nullptr;
    ~CurlString() { curl_free(p); }
};

using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

struct Origin {
    std::string scheme, host, port;
};

std::optional<Origin> origin_of(const std::string& url) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    Origin o;
    for (auto [part, out, flags] :
         {std::tuple{CURLUPART_SCHEME, &o.scheme, 0u}, std::tuple{CURLUPART_HOST, &o.host, 0u},
          std::tuple{CURLUPART_PORT, &o.port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
        CurlString s;
        if (curl_url_get(u.get(), part, &s.p, flags) != CURLUE_OK || !s.p) return {};
        *out = ascii_lowered(s.p);
    }
    return o;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return {};
    CurlString s;
    if (curl_url_get(u.get(), CURLUPART_URL, &s.p, 0) != CURLUE_OK || !s.p) return {};
    return std::string(s.p);
}

// Accepts only token characters (letters, digits and the listed symbols); an empty name is
// refused, so "X-Id" passes and "X Id" or "X:Id" fail.
bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    return std::ranges::all_of(name, [](char c) {
        return is_ascii_alnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Visible characters, blanks, tabs and bytes above 0x7F; no line breaks or other controls.
bool valid_header_value(std::string_view value) {
    return std::ranges::all_of(
        value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header lines reach header_cb with their CRLF still on, so the tail also drops CR and LF; the
// front only needs blanks and tabs cut after the colon.
std::string_view trim_header(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() &&
           (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return v;
}

} // namespace

// Returns the code with its phrase, e.g. 404 gives "404 Not Found" and 299 gives "299 <unknown
// status code>".
std::string http_status_text(long status) {
    for (const auto& r : kReasonPhrases)
        if (r.code == status) return std::to_string(status) + " " + r.text;
    return std::to_string(status) + " <unknown status code>";
}

bool redirect_allowed(RedirectPolicy policy, const std::string& from, const std::string& to) {
    auto target = origin_of(to);
    if (!target || (target->scheme != "http" && target->scheme != "https")) return false;
    if (policy == RedirectPolicy::any) return true;
    if (policy == RedirectPolicy::https_only) return target->scheme == "https";
    auto source = origin_of(from);
    return source && source->scheme == target->scheme && source->host == target->host &&
           source->port == target->port;
}

// Lives on the heap behind HttpClient so the pointer given to libcurl as callback data stays fixed
// when the client is moved.
struct HttpClient::Impl {
    std::unique_ptr<CURL, CurlDeleter> curl;
    HttpClientOptions options;
    // libcurl writes its detailed message for a failed perform here; transfer clears it before
    // each hop so a stale message never shows.
    char errbuf[CURL_ERROR_SIZE] = {};

    // State of one transfer, read by the callbacks.
    const HeadHandler* on_head = nullptr;
    const PieceHandler* on_piece = nullptr;
    // The URL of the hop in progress; header_cb resolves a relative Location against it.
    std::string current_url;
    std::string location;
    // Set by header_cb when a redirect head ends: the resolved target, or an empty string when the
    // Location could not be resolved.
    std::optional<std::string> redirect_to;
    // Once true, header_cb ignores further lines, and transfer reports a later failure as a stream
    // error rather than a request error.
    bool head_delivered = false;
    bool stopped = false;
    // An exception thrown by a handler, kept because it must not unwind through libcurl's C
    // frames.
    std::exception_ptr failure;

    // Clears what one call handed to the handle, also when a handler threw.
    struct CallScope {
        Impl& impl;
        ~CallScope() {
            impl.on_head = nullptr;
            impl.on_piece = nullptr;
            curl_easy_setopt(impl.curl.get(), CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(impl.curl.get(), CURLOPT_POSTFIELDS, nullptr);
        }
    };

    // Prefers the buffer's specific text and falls back to libcurl's generic text for the code.
    std::string curl_message(CURLcode rc) const {
        return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }

    // Sees each header line of the response one at a time. It must return len to go on; returning
    // 0 makes libcurl abort the transfer, which is how redirects, refusals by on_head and handler
    // exceptions end a hop.
    static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t len = size * n;
        std::string_view line(data, len);
        // Lines after the final head are trailers of a chunked body; they must not
        // look like a second head.
        if (self->head_delivered) return len;
        try {
            // A status line opens a new head, so a Location seen in an earlier interim head is
            // forgotten.
            if (line.starts_with("HTTP/")) {
                self->location.clear();
            } else if (ascii_starts_with_ci(line, "location:")) {
                // Skips the nine characters of "location:"; the match above ignores case, so
                // "Location:" works too.
                self->location = trim_header(line.substr(9));
            } else if (trim_header(line).empty()) {
                long status = 0;
                curl_easy_getinfo(self->curl.get(), CURLINFO_RESPONSE_CODE, &status);
                if (status < 200) return len; // an interim 1xx head; the real one follows
                if (is_redirect(status) && !self->location.empty()) {
                    // Stop here: the redirect's own body is of no use.
                    self->redirect_to = resolve_location(self->current_url, self->location);
                    // An empty target still marks the hop as a redirect, so transfer can report an
                    // invalid location instead of a plain curl error.
                    if (!self->redirect_to) self->redirect_to = std::string();
                    return 0;
                }
                HttpHead head;
                head.status = status;
                curl_off_t length = -1;
                // libcurl gives -1 when no length was announced, which leaves content_length
                // empty.
                if (curl_easy_getinfo(self->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                      &length) == CURLE_OK &&
                    length >= 0)
                    head.content_length = static_cast<std::uint64_t>(length);
                self->head_delivered = true;
                // A handler that returns false stops the transfer; an empty std::function counts
                // as accepting.
                if (self->on_head && *self->on_head && !(*self->on_head)(head)) {
                    self->stopped = true;
                    return 0;
                }
            }
            return len;
        } catch (...) {
            self->failure = std::current_exception();
            return 0;
        }
    }

    // Passes each body piece to on_piece; returning CURL_WRITEFUNC_ERROR instead of len makes
    // libcurl end the transfer with a write error.
    static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t len = size * n;
        try {
            if (self->on_piece && *self->on_piece &&
                !(*self->on_piece)(std::span<const char>(data, len))) {
                self->stopped = true;
                return CURL_WRITEFUNC_ERROR;
            }
            return len;
        } catch (...) {
            self->failure = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }

    // Runs the request already set up on the handle, following redirects by hand so
    // that the policy sees every target.
    std::expected<long, HttpError> transfer(const std::string& url, bool is_post) {
        CURL* h = curl.get();
        current_url = url;
        // One deadline covers all hops, so redirects cannot stretch the total beyond
        // total_timeout.
        const auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
        // Each pass runs one hop; the per-hop state is reset first because the callbacks from the
        // previous hop left it set.
        for (int redirects = 0;; ++redirects) {
            location.clear();
            redirect_to.reset();
            head_delivered = false;
            stopped = false;
            errbuf[0] = '\0';
            curl_easy_setopt(h, CURLOPT_URL, current_url.c_str());
            if (options.total_timeout.count() > 0) {
                // The remaining time becomes the hop's timeout, e.g. with 30 s total and 12 s used
                // by a redirect, the next hop gets 18000 ms.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return std::unexpected(
                        HttpError{HttpError::Kind::request, "Operation timed out"});
                curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
            }
            CURLcode rc = curl_easy_perform(h);
            // Checked before anything else, because the abort a handler exception caused also
            // shows up as a curl error.
            if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
            // A stop requested by a handler wins over the curl error it produced.
            if (stopped) return std::unexpected(HttpError{HttpError::Kind::stopped, {}});
            // Checked before rc, since ending a redirect head aborts the perform and rc then holds
            // a write error.
            if (redirect_to) {
                if (redirect_to->empty())
                    return std::unexpected(
                        HttpError{HttpError::Kind::request, "Invalid redirect location"});
                // With redirects counting from 0, ten Locations are followed and the eleventh is
                // refused.
                if (redirects >= kMaxRedirects)
                    return std::unexpected(
                        HttpError{HttpError::Kind::request, "Maximum (10) redirects followed"});
                if (!redirect_allowed(options.redirects, current_url, *redirect_to))
                    return std::unexpected(
                        HttpError{HttpError::Kind::request,
                                  options.redirects == RedirectPolicy::https_only
                                      ? "Redirect refused: not https"
                                      : "Redirect refused: not the same origin or not HTTP"});
                // Reads the code of the redirect head that ended this hop.
                long status = 0;
                curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
                // As browsers do: 303, and 301/302 after a POST, continue as a GET.
                if (is_post && status != 307 && status != 308) {
                    // Setting HTTPGET also turns off the POST settings, and is_post stays false,
                    // so later hops remain GETs.
                    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
                    is_post = false;
                }
                current_url = std::move(*redirect_to);
                continue;
            }
            if (rc != CURLE_OK) {
                // Before any head, the request itself failed; after the head was delivered, the
                // failure came while reading the body.
                auto kind = head_delivered ? HttpError::Kind::stream : HttpError::Kind::request;
                return std::unexpected(HttpError{kind, curl_message(rc)});
            }
            long status = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            return status;
        }
    }
};

// Construction goes through create, which has already set up the handle and callbacks.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
    global_init_once();
    auto impl = std::make_unique<Impl>();
    // Holds the handle from here on, so every early return below frees it.
    impl->curl.reset(curl_easy_init());
    if (!impl->curl) return std::unexpected(std::string("cannot create an HTTP handle"));
    impl->options = options;
    CURL* h = impl->curl.get();
    CURLcode rc = CURLE_OK;
    // Applies options in order and stops applying after the first failure, so rc names the first
    // option libcurl rejected.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, impl->errbuf);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A proxy tunnel's own "200 Connection established" head is not the response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, 256L * 1024L);
    set(CURLOPT_HEADERFUNCTION, &Impl::header_cb);
    set(CURLOPT_HEADERDATA, impl.get());
    set(CURLOPT_WRITEFUNCTION, &Impl::write_cb);
    set(CURLOPT_WRITEDATA, impl.get());
    // A zero or negative timeout leaves libcurl's own default in place; the same holds for the
    // stall timeout below.
    if (options.connect_timeout.count() > 0)
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (options.stall_timeout.count() > 0) {
        // Less than a byte a second over the whole span counts as nothing received.
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    }
    // Clearing CAPATH makes the given file the only source of trusted certificates.
    if (!options.ca_file.empty()) {
        set(CURLOPT_CAINFO, options.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return HttpClient(std::move(impl));
}

std::expected<void, HttpError> HttpClient::get_streamed(const std::string& url,
                                                        const HeadHandler& on_head,
                                                        const PieceHandler& on_piece) {
    auto& d = *impl_;
    // A previous post_json leaves the handle in POST mode, so each GET sets it back first.
    curl_easy_setopt(d.curl.get(), CURLOPT_HTTPGET, 1L);
    // The scope ends before the head check below, so the handle's pointers to the handlers are
    // gone by then.
    auto status = [&] {
        Impl::CallScope scope{d};
        d.on_head = &on_head;
        d.on_piece = &on_piece;
        return d.transfer(url, false);
    }();
    // forward_error passes the HttpError of status on as this function's error.
    if (!status) return forward_error(status);
    if (!d.head_delivered) {
        // Not reached for HTTP, where every response has a head; kept for safety.
        HttpHead head{*status, std::nullopt};
        d.head_delivered = true;
        if (on_head && !on_head(head))
            return std::unexpected(HttpError{HttpError::Kind::stopped, {}});
    }
    return {};
}

std::expected<HttpResponse, HttpError> HttpClient::post_json(const std::string& url,
                                                             const std::vector<HttpHeader>& headers,
                                                             const std::string& body) {
    auto& d = *impl_;
    CURL* h = d.curl.get();
    // Freed by its owner on every return, including the early refusal of a bad header.
    SlistPtr list;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    // "Expect:" with no value removes the Expect header libcurl would otherwise add to a POST.
    bool ok = append("Content-Type: application/json") && append("Expect:");
    for (const auto& header : headers) {
        if (!valid_header_name(header.name) || !valid_header_value(header.value))
            return std::unexpected(HttpError{HttpError::Kind::request,
                                             "invalid value for header \"" + header.name + "\""});
        // libcurl sends "Name;" as a header with an empty value, whereas "Name:" with nothing
        // after it would remove the header.
        ok = ok &&
             append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (!ok) return std::unexpected(HttpError{HttpError::Kind::request, "out of memory"});

    HttpResponse response;
    const std::size_t bound = d.options.max_body_bytes;
    bool too_large = false;
    // An answer over the bound is refused by its announced length before any of it is read,
    // or at the first piece that passes the bound, so that no more of it is ever held.
    HeadHandler on_head = [&](const HttpHead& head) {
        too_large = bound > 0 && head.content_length && *head.content_length > bound;
        return !too_large;
    };
    PieceHandler on_piece = [&](std::span<const char> piece) {
        // body never exceeds bound, so the subtraction cannot wrap; e.g. bound 100 with 90 held
        // refuses a 20-byte piece, since 20 > 10.
        too_large = bound > 0 && piece.size() > bound - response.body.size();
        if (too_large) return false;
        response.body.append(piece.data(), piece.size());
        return true;
    };
    auto status = [&] {
        // The scope unhooks the header list and the body before they go away.
        Impl::CallScope scope{d};
        // The list and body stay owned here; CallScope clears these options before list and body
        // are destroyed.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        d.on_head = &on_head;
        d.on_piece = &on_piece;
        return d.transfer(url, true);
    }();
    // Checked before status, because a size refusal reaches transfer as a stop and would otherwise
    // be reported as stopped; the partial body is dropped.
    if (too_large) {
        response.body = std::string();
        return std::unexpected(
            HttpError{HttpError::Kind::too_large,
                      "the answer is larger than " + std::to_string(bound) + " bytes"});
    }
    if (!status) return forward_error(status);
    response.status = *status;
    return response;
}

} // namespace murvik
