/*
 * Runs a helper program during startup to learn early whether Vulkan sees no GPU.
 * start_vulkan_gpu_look runs once per process: it finds the helper next to the executable or under
 * its libexec folder and spawns it with stdout on a pipe. vulkan_gpu_known_absent later reads the
 * one-line answer under a mutex, with a 3-second limit. VulkanGpuLook owns the child's pid and the
 * pipe's read end; end() kills and reaps the child and closes the pipe, and the first answer is
 * cached. Setting GGML_VK_VISIBLE_DEVICES skips the look entirely.
 */
#include "audio/vulkan_gpu_look.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace murvik {

namespace {

// The helper answers in some 30 ms; a machine busy enough to take longer than this is
// better served by the engine's own look than by more waiting.
constexpr std::chrono::milliseconds kProgramLookLimit{3000};

std::once_flag g_start_once;
std::mutex g_look_mutex;
std::unique_ptr<VulkanGpuLook> g_look;

} // namespace

std::unique_ptr<VulkanGpuLook> VulkanGpuLook::start(const std::filesystem::path& helper) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of other children; the write end reaches the helper only
    // through the dup2 onto its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // None of the program's own descriptors (the instance lock among them) go along.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string path = helper.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The write end is closed here whatever the spawn result, so once the helper exits a read sees
    // end of file instead of blocking.
    if (spawned != 0) {
        ::close(fds[0]);
        return nullptr;
    }
    return std::unique_ptr<VulkanGpuLook>(new VulkanGpuLook(pid, fds[0]));
}

VulkanGpuLook::~VulkanGpuLook() {
    end();
}

void VulkanGpuLook::end() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

bool VulkanGpuLook::found_none(std::chrono::milliseconds limit) {
    if (none_) return *none_;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    std::string text;
    bool answered = false;
    // Stops at a newline, at 32 bytes, at the deadline, or on end of file or a read error; EINTR
    // retries with the remaining time recomputed.
    while (!answered && text.size() < 32) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) break;
        pollfd ready{out_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[32];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        answered = text.find('\n') != std::string::npos;
    }
    int status = -1;
    if (answered) {
        // It leaves as soon as it has answered.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    end();
    // Only a clean exit with exactly "0\n" counts as none; a timeout, a crash or any other text
    // gives false, and the result is kept for later calls.
    none_ = answered && WIFEXITED(status) && WEXITSTATUS(status) == 0 && text == "0\n";
    return *none_;
}

std::optional<std::filesystem::path> vulkan_gpu_look_helper() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const std::filesystem::path folder = program.parent_path();
    for (const auto& candidate : {folder / "murvik-vulkan-probe",
                                  folder / MURVIK_LIBEXEC_FROM_BIN / "murvik-vulkan-probe"}) {
        // The first executable candidate wins; when neither is executable, no look is started.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

void start_vulkan_gpu_look() {
    std::call_once(g_start_once, [] {
        // With the variable set, no helper runs and vulkan_gpu_known_absent answers false.
        if (std::getenv("GGML_VK_VISIBLE_DEVICES") != nullptr) return;
        auto helper = vulkan_gpu_look_helper();
        if (!helper) return;
        auto look = VulkanGpuLook::start(*helper);
        std::lock_guard lock(g_look_mutex);
        g_look = std::move(look);
    });
}

bool vulkan_gpu_known_absent() {
    std::lock_guard lock(g_look_mutex);
    // The first call may wait up to 3 seconds for the helper while holding the lock; later calls
    // return the cached answer.
    return g_look && g_look->found_none(kProgramLookLimit);
}

} // namespace murvik
