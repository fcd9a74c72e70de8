#include "platform/single_instance.hpp"

#include "util/format_text.hpp"
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include "util/forward_error.hpp"
#include "util/os_error.hpp"
#include "util/owned_fd.hpp"

namespace fs = std::filesystem;

namespace murvik {
namespace {

// A hand-over is the working folder and the arguments, each ended by a NUL byte.
constexpr std::size_t kMaxMessage = 1 << 20;
// Long enough for a primary that has just taken the lock to listen; a primary that holds
// the lock and does not answer within it is not coming.
constexpr auto kConnectPatience = std::chrono::seconds(3);
constexpr auto kConnectStep = std::chrono::milliseconds(20);

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) {
        return std::unexpected(
            format_text("The single-instance socket path is too long: {}", text));
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
    std::string message = cwd;
    message += '\0';
    for (const std::string& arg : args) {
        message += arg;
        message += '\0';
    }
    return message;
}

bool decode(const std::string& message, std::vector<std::string>& args, std::string& cwd) {
    if (message.empty() || message.back() != '\0') return false;
    std::size_t start = 0;
    bool first = true;
    while (start < message.size()) {
        std::size_t end = message.find('\0', start);
        std::string part = message.substr(start, end - start);
        if (first) {
            cwd = std::move(part);
            first = false;
        } else {
            args.push_back(std::move(part));
        }
        start = end + 1;
    }
    return true;
}

std::expected<void, std::string> send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                format_text("Failed to reach the running instance: {}", os_error_text(errno)));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

struct SingleInstance::Impl {
    std::string name;
    fs::path folder;
    OwnedFd lock;
    OwnedFd listener;
    bool primary = false;
    bool locked = false;         // this process holds the lock
    bool held_elsewhere = false; // another process holds it and took no hand-over
    SecondLaunch on_second_launch;
    GMainContext* context = nullptr;
    guint listener_source = 0;

    struct Connection {
        OwnedFd fd;
        std::string buffer;
        guint source = 0;
    };
    std::map<int, Connection> connections;

    fs::path socket_path() const { return folder / (name + ".sock"); }
    fs::path lock_path() const { return folder / (name + ".lock"); }

    std::expected<void, std::string> open_lock() {
        OwnedFd fd(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            return std::unexpected(
                format_text("Failed to open {}: {}", lock_path().string(), os_error_text(errno)));
        }
        lock = std::move(fd);
        return {};
    }

    // Whether the open lock file is still the one at the lock's path: a primary that ends
    // removes it while holding it, and a lock taken on a removed file guards nothing.
    bool lock_is_current() const {
        struct stat held {};
        struct stat there {};
        return ::fstat(lock.get(), &held) == 0 && ::lstat(lock_path().c_str(), &there) == 0 &&
               held.st_dev == there.st_dev && held.st_ino == there.st_ino;
    }

    // Takes the lock without waiting: true when held, false when another process holds it.
    std::expected<bool, std::string> try_lock() {
        for (;;) {
            if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR) continue;
                if (errno == EWOULDBLOCK) return false;
                return std::unexpected(format_text("Failed to lock {}: {}", lock_path().string(),
                                                   os_error_text(errno)));
            }
            if (lock_is_current()) return true;
            // The file went with the primary that held it: lock the one at the path now.
            if (auto opened = open_lock(); !opened) return forward_error(opened);
        }
    }

    guint watch(int fd, GUnixFDSourceFunc fn) {
        GSource* source =
            g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(source, G_SOURCE_FUNC(fn), this, nullptr);
        guint id = g_source_attach(source, context);
        g_source_unref(source);
        return id;
    }

    void remove_source(guint id) {
        if (GSource* source = g_main_context_find_source_by_id(context, id)) {
            g_source_destroy(source);
        }
    }

    static gboolean on_listener(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        for (;;) {
            int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) break;
            OwnedFd owned(client);
            // Only the same user may bring this instance forward.
            if (!peer_is_us(client)) continue;
            Connection& conn = self->connections[client];
            conn.fd = std::move(owned);
            conn.source = self->watch(client, &Impl::on_client);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_client(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto it = self->connections.find(fd);
        if (it == self->connections.end()) return G_SOURCE_REMOVE;
        Connection& conn = it->second;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                conn.buffer.append(chunk, static_cast<std::size_t>(n));
                if (conn.buffer.size() > kMaxMessage) break; // dropped: not ours to honour
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            // End of the message (or a broken connection).
            if (n == 0 && conn.buffer.size() <= kMaxMessage) {
                std::vector<std::string> args;
                std::string cwd;
                if (decode(conn.buffer, args, cwd) && self->on_second_launch) {
                    try {
                        self->on_second_launch(std::move(args), std::move(cwd));
                    } catch (...) {
                        // A failing handler must not take the main loop down.
                    }
                }
            }
            break;
        }
        // Erasing closes the socket; the source goes with the returned REMOVE.
        self->connections.erase(fd);
        return G_SOURCE_REMOVE;
    }

    std::expected<Outcome, std::string> become_primary() {
        auto addr = socket_address(socket_path());
        if (!addr) return forward_error(addr);
        // We hold the lock, so whatever socket is there belongs to a primary that is gone.
        ::unlink(socket_path().c_str());
        OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd)
            return std::unexpected(format_text("Failed to create the single-instance socket: {}",
                                               os_error_text(errno)));
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
            ::listen(fd.get(), 16) != 0) {
            return std::unexpected(format_text("Failed to listen on {}: {}", socket_path().string(),
                                               os_error_text(errno)));
        }
        listener = std::move(fd);
        primary = true;
        listener_source = watch(listener.get(), &Impl::on_listener);
        return Outcome::primary;
    }

    std::expected<Outcome, std::string> hand_over(const std::string& message) {
        auto addr = socket_address(socket_path());
        if (!addr) return forward_error(addr);
        // The primary may still be starting: it holds the lock before it listens.
        const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
        int last_error = 0;
        for (;;) {
            OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!fd)
                return std::unexpected(
                    format_text("Failed to reach the running instance: {}", os_error_text(errno)));
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
                if (!peer_is_us(fd.get())) {
                    return std::unexpected("The single-instance socket belongs to another user");
                }
                // A primary that never reads must not hold this launch forever.
                timeval send_patience{.tv_sec = 10, .tv_usec = 0};
                ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_patience,
                             sizeof send_patience);
                if (auto sent = send_all(fd.get(), message); !sent)
                    return forward_error(sent);
                ::shutdown(fd.get(), SHUT_WR);
                // Wait until the primary has read everything and closed its end. A primary
                // that is busy for longer still finds the message queued on the socket.
                timeval patience{.tv_sec = 10, .tv_usec = 0};
                ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
                char byte;
                while (::recv(fd.get(), &byte, 1, 0) > 0) {
                }
                return Outcome::handed_over;
            }
            last_error = errno;
            if (std::chrono::steady_clock::now() >= deadline) break;
            // The primary may have ended meanwhile: then the lock is free and this launch takes
            // over.
            auto taken = try_lock();
            if (!taken) return forward_error(taken);
            if (*taken) {
                locked = true;
                return become_primary();
            }
            std::this_thread::sleep_for(kConnectStep);
        }
        return std::unexpected(
            format_text("The running instance does not answer: {}", os_error_text(last_error)));
    }
};

SingleInstance::SingleInstance(std::string name, fs::path folder)
    : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->folder = std::move(folder);
}

SingleInstance::~SingleInstance() {
    Impl& d = *impl_;
    for (auto& [fd, conn] : d.connections)
        d.remove_source(conn.source);
    d.connections.clear();
    if (d.listener_source) d.remove_source(d.listener_source);
    if (d.primary) {
        // Remove the socket while still holding the lock, so no successor's socket goes.
        ::unlink(d.socket_path().c_str());
        d.listener.reset();
    }
    d.lock.reset();
    if (d.context) g_main_context_unref(d.context);
}

bool SingleInstance::held_elsewhere() const {
    return impl_->held_elsewhere;
}

fs::path SingleInstance::socket_path() const {
    return impl_->socket_path();
}
fs::path SingleInstance::lock_path() const {
    return impl_->lock_path();
}

std::expected<fs::path, std::string> SingleInstance::default_folder(const std::string& name) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && fs::path(runtime).is_absolute()) {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            return fs::path(runtime);
    }
    // A private folder in /tmp: ours, a real folder, closed to everybody else.
    fs::path folder = format_text("/tmp/{}-{}", name, ::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(
            format_text("Failed to create {}: {}", folder.string(), os_error_text(errno)));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return std::unexpected(
            format_text("Failed to read {}: {}", folder.string(), os_error_text(errno)));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        return std::unexpected(
            format_text("{} is not a private folder of this user", folder.string()));
    }
    return folder;
}

std::expected<SingleInstance::Outcome, std::string>
SingleInstance::acquire(SecondLaunch on_second_launch, std::vector<std::string> args,
                        std::string cwd) {
    Impl& d = *impl_;
    if (d.lock) return std::unexpected("The single-instance lock was already acquired");
    if (d.folder.empty()) {
        auto folder = default_folder(d.name);
        if (!folder) return forward_error(folder);
        d.folder = *folder;
    }
    if (auto opened = d.open_lock(); !opened) return forward_error(opened);
    d.on_second_launch = std::move(on_second_launch);
    d.context = g_main_context_ref_thread_default();

    auto taken = d.try_lock();
    if (!taken) {
        d.lock.reset();
        return forward_error(taken);
    }
    if (!*taken) {
        auto handed = d.hand_over(encode(args, cwd));
        d.held_elsewhere = !handed && !d.locked;
        return handed;
    }
    d.locked = true;
    return d.become_primary();
}

void SingleInstance::release() {
    Impl& d = *impl_;
    if (!d.primary || !d.locked) return;
    // Socket first: a launch that still finds the lock file held then finds no socket of ours
    // and waits for the lock, which it gets with the fresh file it opens.
    ::unlink(d.socket_path().c_str());
    if (d.lock_is_current()) ::unlink(d.lock_path().c_str());
    d.primary = false;
}

std::vector<std::string> launch_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

std::string current_folder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

} // namespace murvik
