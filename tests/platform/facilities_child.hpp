/*
 * Provides test helpers that run child processes while the GLib default main context is turned.
 * Child spawns a program with its standard output piped and leaves it unreaped. Its run_until loop
 * then alternates main-context dispatch, short reads of that pipe and non-blocking waitpid until a
 * predicate holds or a deadline passes. turn_main_loop_until does the same with the context alone.
 * PrivateXServer starts Xvfb, learns the display number from a pipe and sets DISPLAY.
 */
#pragma once

// Runs helper programs from a test while the test's GLib main context keeps turning, so the
// facility under test can answer them.

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace murvik::test {

class Child {
  public:
    // argv must outlive the spawn call, since args points into its strings. An empty cwd means the
    // child inherits the test's folder; the program is looked up in PATH.
    Child(const std::vector<std::string>& argv, const std::string& cwd = {}) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        GError* error = nullptr;
        // Only standard output gets a pipe. DO_NOT_REAP_CHILD leaves the exit status for reap or
        // the destructor to collect.
        started_ = g_spawn_async_with_pipes(
            cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
            nullptr, &pid_, nullptr, &out_, nullptr, &error);
        if (error) {
            error_ = error->message;
            g_error_free(error);
        }
    }
    // An unreaped child is killed and waited for, so none is left running or as a zombie.
    ~Child() {
        if (started_ && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    const std::string& output() const { return output_; }
    GPid pid() const { return pid_; }

    // Turns the main context and collects output until `done` holds or the time is up.
    template <typename Done> bool run_until(Done done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // The predicate is tested before the deadline, so an already-true condition succeeds even
        // with a zero limit.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Dispatches everything pending without blocking.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            // Waiting up to 10 ms for output paces the loop.
            read_some(10);
            reap();
        }
        return true;
    }

    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
        return run_until([&] { return output_.find(text) != std::string::npos; }, limit);
    }

    // The exit status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds limit) {
        if (!run_until([&] { return exited_; }, limit)) return -1;
        // After the exit, reads with zero timeout until the pipe is empty or closed.
        while (read_some(0)) {
        }
        // A signal death maps to 128 plus the signal, e.g. SIGKILL (9) gives 137.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

    void kill_hard() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        // Marks the child reaped so that reap and the destructor skip it.
        exited_ = true;
    }

  private:
    // Returns true only when bytes were appended. End of file or an error closes the pipe and sets
    // out_ to -1, so later calls return false at once.
    bool read_some(int timeout_ms) {
        if (out_ < 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return false;
        }
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    void reap() {
        if (exited_ || !started_) return;
        // With WNOHANG, waitpid returns 0 while the child still runs.
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    }

    bool started_ = false;
    bool exited_ = false;
    GPid pid_ = 0;
    int out_ = -1;
    int status_ = 0;
    std::string output_;
    std::string error_;
};

// Turns the default main context until `done` holds or the time is up.
template <typename Done> bool turn_main_loop_until(Done done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Sleeps 2 ms only when nothing was dispatched, to avoid a busy spin.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

// An Xvfb of the test's own: grabs and synthetic keys of parallel tests cannot meet.
class PrivateXServer {
  public:
    // Starts the server and points DISPLAY at it; false when no Xvfb can be started.
    bool start() {
        // With -displayfd, Xvfb writes its display number and a newline to the write end.
        int fds[2];
        if (::pipe(fds) != 0) return false;
        // The descriptor number is formatted before the fork; the child inherits the same
        // descriptor.
        const std::string fd_text = std::to_string(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // Both output and errors of Xvfb go to /dev/null.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "640x480x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return false;
        }
        // The parent has closed its write end, so read returns 0 and ends the loop if Xvfb dies
        // before writing.
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits at most 20 s, polling in 100 ms steps.
        while (number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) return false;
        // For example, "1\n" gives ":1".
        display_ = ":" + number.substr(0, number.find('\n'));
        ::setenv("DISPLAY", display_.c_str(), 1);
        return true;
    }
    ~PrivateXServer() {
        // pid_ stays -1 when no fork happened, so there is nothing to stop.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace murvik::test
