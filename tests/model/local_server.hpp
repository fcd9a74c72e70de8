#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace murvik::test {

// Waits until the server's loop runs (stop() does nothing before), for a bounded time: a
// loop that never starts ends the test program rather than hanging it.
inline void wait_until_running(const httplib::Server& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A real HTTP server on 127.0.0.1 at an ephemeral port, serving from its own thread.
class LocalServer {
  public:
    LocalServer() {
        // The tests talk to loopback only, whatever proxy the environment names.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) std::abort();
        // The socket already listens, so a client may connect before this thread runs.
        thread_ = std::thread([this] { server.listen_after_bind(); });
        wait_until_running(server);
    }
    ~LocalServer() {
        server.stop();
        thread_.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    httplib::Server server;

  private:
    int port_ = 0;
    std::thread thread_;
};

// Answers one connection with fixed bytes, for responses a ready-made server will not
// produce.
class CannedServer {
  public:
    explicit CannedServer(std::string response) : response_(std::move(response)) {
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            if (write(c, response_.data(), response_.size()) < 0) {
            }
            close(c);
        });
    }
    ~CannedServer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    std::string response_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// An HTTPS server on 127.0.0.1 with a throw-away self-signed certificate.
class TlsServer {
  public:
    explicit TlsServer(const std::filesystem::path& dir)
        : cert_((dir / "cert.pem").string()), key_((dir / "key.pem").string()),
          generated_(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                                  "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                  key_ + "' -out '" + cert_ + "' 2>/dev/null")
                                     .c_str()) == 0),
          server(cert_.c_str(), key_.c_str()) {
        if (!generated_ || !server.is_valid()) return;
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        wait_until_running(server);
    }
    ~TlsServer() {
        if (thread_.joinable()) {
            server.stop();
            thread_.join();
        }
    }
    bool ready() const { return port_ > 0; }
    const std::string& ca_file() const { return cert_; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    std::string cert_, key_;
    bool generated_;

  public:
    httplib::SSLServer server;

  private:
    int port_ = 0;
    std::thread thread_;
};

} // namespace murvik::test
