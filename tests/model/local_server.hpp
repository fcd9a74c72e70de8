#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <httplib.h>

namespace murvik::test {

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
        // stop() is a no-op until the loop runs, so wait for it.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

} // namespace murvik::test
