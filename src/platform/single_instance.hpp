#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murvik {

// One running instance per user. The first process to take the lock becomes the primary and
// listens on a Unix socket; a later launch hands its arguments and working folder to it and
// should then exit with status 0 before it builds any window.
class SingleInstance {
  public:
    enum class Outcome { primary, handed_over };
    // Called on the main loop's thread of the primary, once per later launch.
    using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

    // The socket and lock live in `folder`, named after `name`. The default folder is
    // $XDG_RUNTIME_DIR, else a private folder /tmp/<name>-<uid>.
    explicit SingleInstance(std::string name, std::filesystem::path folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the primary, attaching the listener to the thread-default GLib main context of
    // the caller, or hands `args` and `cwd` to the running primary. A socket left behind by a
    // primary that died is taken over.
    std::expected<Outcome, std::string> acquire(SecondLaunch on_second_launch,
                                                std::vector<std::string> args, std::string cwd);

    // After a failed acquire: whether another process holds the lock (so an instance runs)
    // and the hand-over to it failed. False when the lock itself could not be taken.
    bool held_elsewhere() const;

    // For a primary that is about to end: removes the socket and the lock file, while the
    // lock is still held, so the runtime folder is left as it was found. A launch that comes
    // meanwhile takes a fresh lock file and becomes the primary itself.
    void release();

    std::filesystem::path socket_path() const;
    std::filesystem::path lock_path() const;

    // The folder used when none is given; an error when no safe folder can be had.
    static std::expected<std::filesystem::path, std::string>
    default_folder(const std::string& name);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The launch's own arguments and working folder, as handed over.
std::vector<std::string> launch_arguments(int argc, char** argv);
std::string current_folder();

} // namespace murvik
