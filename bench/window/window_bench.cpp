// The program's windows as the user meets them, measured against references in the same
// run, back to back in every iteration so that a load change on the shared machine hits
// both alike; the counters are medians of the per-iteration ratios.
// - BM_LaunchToMapped: launch to the main window mapped with the base model configured (a
//   generated base-sized model) against a launch without a model.
// - BM_IdlePss: proportional set size of all the program's processes at idle against a
//   one-window WebKitGTK browser on a blank page (murvik_blank_browser).
// - BM_LaunchMainLoopStall: with a generated model of the largest catalogue entry's size
//   class (1.5 GB, 24 layers), the longest the main loop leaves a read of the tray item's
//   D-Bus properties unanswered, from the item's first answer until the model has loaded;
//   beside it the longest wait for the bus daemon's own answer, read in turn, which is what
//   a loaded machine costs any read (a stall of the program shows as a gap between the two).
// - BM_LaunchToShortcut: launch to a working shortcut (the model loaded and the shortcut
//   grabbed) with that model, against loading the same model alone in this process.
// Needs an X display and a session bus: run inside scripts/with-test-env. The large model is
// generated on the first run (scripts/gen-ggml-model.py, about a minute).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>
#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "audio/whisper_engine.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

fs::path g_root;
int g_run = 0;

// The program under test: the one of this build, or another build's (MURVIK_BENCH_PROGRAM),
// to compare two builds on the same references.
const char* program() {
    static const char* chosen = [] {
        const char* other = std::getenv("MURVIK_BENCH_PROGRAM");
        return other && *other ? other : MURVIK_BENCH_PROGRAM;
    }();
    return chosen;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double seconds(clock_type::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One launched program: its own folders, stdout collected, killed with its process group.
struct Launch {
    pid_t pid = -1;
    int out = -1;
    std::string output;
    fs::path home;

    ~Launch() { stop(); }

    void stop() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (out >= 0) ::close(out);
        out = -1;
        std::error_code ec;
        if (!home.empty()) fs::remove_all(home, ec);
    }

    // Reads what the program wrote so far without blocking.
    void drain() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return;
            output.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::size_t count(std::string_view line) const {
        std::size_t n = 0;
        for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1))
            ++n;
        return n;
    }
};

// Starts `program` with fresh per-user folders; `model` links the generated base model in.
void start(Launch& launch, const char* program, bool with_settings, bool model,
           const char* model_file = MURVIK_BENCH_MODEL) {
    launch.home = g_root / ("run-" + std::to_string(g_run++));
    const fs::path data = launch.home / "data";
    fs::create_directories(data / "Murvik" / "models");
    for (const char* d : {"home", "config", "cache", "run"})
        fs::create_directories(launch.home / d);
    fs::permissions(launch.home / "run", fs::perms::owner_all);
    if (with_settings) {
        std::ofstream(data / "Murvik" / "settings.json")
            << R"({"language":"auto","mode":"dictate","hotkey":"Ctrl+Shift+Space",)"
            << R"("model":"base","auto_paste":true,"theme":"system","start_minimized":false})";
    }
    if (model) fs::create_symlink(model_file, data / "Murvik" / "models" / "ggml-base.bin");

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") ||
            v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("XDG_CACHE_HOME=") ||
            v.starts_with("XDG_RUNTIME_DIR="))
            continue;
        env.emplace_back(v);
    }
    env.push_back("HOME=" + (launch.home / "home").string());
    env.push_back("XDG_DATA_HOME=" + data.string());
    env.push_back("XDG_CONFIG_HOME=" + (launch.home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (launch.home / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (launch.home / "run").string());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    launch.pid = ::fork();
    if (launch.pid == 0) {
        ::setpgid(0, 0);
        ::dup2(fds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execle(program, program, nullptr, envp.data());
        ::_exit(127);
    }
    ::setpgid(launch.pid, launch.pid);
    ::close(fds[1]);
    launch.out = fds[0];
    ::fcntl(launch.out, F_SETFL, O_NONBLOCK);
}

std::optional<long> cardinal(Display* d, Window w, const char* name) {
    Atom atom = XInternAtom(d, name, False), type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::optional<long> value;
    if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1)
        value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return value;
}

std::string role_of(Display* d, Window w) {
    Atom atom = XInternAtom(d, "WM_WINDOW_ROLE", False), type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string role;
    if (XGetWindowProperty(d, w, atom, 0, 64, False, XA_STRING, &type, &format, &n, &after,
                           &data) == Success &&
        data)
        role.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return role;
}

// Waits until a window of `pid` with the role "main" is mapped, or until `line` shows up
// in its output when `line` is given; false on a timeout or an early exit.
bool wait_for(Display* d, Launch& launch, bool for_map, std::string_view line, double limit) {
    const auto deadline = clock_type::now() + std::chrono::duration<double>(limit);
    while (clock_type::now() < deadline) {
        launch.drain();
        if (!for_map && launch.count(line) > 0) return true;
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (for_map && ev.type == MapNotify) {
                const Window w = ev.xmap.window;
                if (cardinal(d, w, "_NET_WM_PID") == launch.pid && role_of(d, w) == "main")
                    return true;
            }
        }
        if (::waitpid(launch.pid, nullptr, WNOHANG) == launch.pid) {
            launch.pid = -1;
            return false;
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {launch.out, POLLIN, 0}};
        ::poll(fds, 2, 20);
    }
    return false;
}

Display* display() {
    static Display* d = [] {
        Display* opened = XOpenDisplay(nullptr);
        if (opened) XSelectInput(opened, DefaultRootWindow(opened), SubstructureNotifyMask);
        return opened;
    }();
    return d;
}

// Launch to the main window mapped, in seconds; with the model, also waits for the load.
std::optional<double> launch_to_mapped(bool model, double* to_loaded, std::size_t* loads) {
    Display* d = display();
    while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
    }
    Launch launch;
    const auto t0 = clock_type::now();
    start(launch, program(), true, model);
    if (!wait_for(d, launch, true, {}, 60)) return std::nullopt;
    const double mapped = seconds(clock_type::now() - t0);
    if (model) {
        if (!wait_for(d, launch, false, "[murvik] model 'base' loaded", 60)) return std::nullopt;
        *to_loaded = seconds(clock_type::now() - t0);
        *loads = launch.count("[murvik] model 'base' loaded");
    }
    return mapped;
}

void BM_LaunchToMapped(benchmark::State& state) {
    if (!display()) {
        state.SkipWithError("needs an X display");
        return;
    }
    std::vector<double> ratio, with_model, without, loaded;
    std::size_t most_loads = 0;
    for (auto _ : state) {
        double to_loaded = 0;
        std::size_t loads = 0;
        auto a = launch_to_mapped(true, &to_loaded, &loads);
        auto b = launch_to_mapped(false, nullptr, nullptr);
        if (!a || !b) {
            state.SkipWithError("a launch did not map its main window (or load its model)");
            return;
        }
        with_model.push_back(*a * 1e3);
        without.push_back(*b * 1e3);
        loaded.push_back(to_loaded * 1e3);
        ratio.push_back(*a / *b);
        most_loads = std::max(most_loads, loads);
    }
    state.counters["configured_over_no_model"] = median(ratio);
    state.counters["mapped_ms_configured"] = median(with_model);
    state.counters["mapped_ms_no_model"] = median(without);
    state.counters["model_loaded_ms"] = median(loaded);
    state.counters["load_lines_per_launch"] = static_cast<double>(most_loads);
}
BENCHMARK(BM_LaunchToMapped)->Iterations(7)->Unit(benchmark::kMillisecond);

// The process and its descendants.
std::vector<pid_t> tree_of(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* e = ::readdir(dir)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            char st;
            int ppid;
            if (std::sscanf(text.c_str() + close + 1, " %c %d", &st, &ppid) == 2)
                parent_of.emplace_back(pid, ppid);
        }
        ::closedir(dir);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, ppid] : parent_of)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

// Total Pss of the tree in MiB, and its process count.
std::pair<double, std::size_t> pss_of(pid_t root) {
    double kb = 0;
    std::size_t processes = 0;
    for (pid_t pid : tree_of(root)) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        bool counted = false;
        while (std::getline(in, line)) {
            if (line.starts_with("Pss:")) {
                kb += std::atof(line.c_str() + 4);
                counted = true;
                break;
            }
        }
        processes += counted;
    }
    return {kb / 1024.0, processes};
}

// Once mapped, samples every 500 ms until three samples in a row agree within 1 %.
std::optional<std::pair<double, std::size_t>> idle_pss(const char* program, bool murvik) {
    Display* d = display();
    while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
    }
    Launch launch;
    start(launch, program, murvik, false);
    if (!wait_for(d, launch, true, {}, 60)) return std::nullopt;
    std::vector<double> samples;
    std::pair<double, std::size_t> last{};
    for (int i = 0; i < 60; ++i) {
        ::usleep(500'000);
        launch.drain();
        last = pss_of(launch.pid);
        samples.push_back(last.first);
        if (samples.size() >= 3) {
            const auto tail = samples.end() - 3;
            const auto [lo, hi] = std::minmax_element(tail, samples.end());
            if (*hi - *lo < 0.01 * *hi) return last;
        }
    }
    return last;
}

void BM_IdlePss(benchmark::State& state) {
    if (!display()) {
        state.SkipWithError("needs an X display");
        return;
    }
    std::vector<double> ratio, ours, theirs;
    std::size_t our_processes = 0, their_processes = 0;
    for (auto _ : state) {
        auto a = idle_pss(program(), true);
        auto b = idle_pss(MURVIK_BENCH_BROWSER, false);
        if (!a || !b) {
            state.SkipWithError("a program did not map its window");
            return;
        }
        ours.push_back(a->first);
        theirs.push_back(b->first);
        ratio.push_back(a->first / b->first);
        our_processes = a->second;
        their_processes = b->second;
    }
    state.counters["ours_over_blank_browser"] = median(ratio);
    state.counters["ours_pss_mb"] = median(ours);
    state.counters["browser_pss_mb"] = median(theirs);
    state.counters["our_processes"] = static_cast<double>(our_processes);
    state.counters["browser_processes"] = static_cast<double>(their_processes);
}
BENCHMARK(BM_IdlePss)->Iterations(5)->Unit(benchmark::kMillisecond);

// The 1.5 GB model, generated once into the build tree.
const char* large_model() {
    static const bool ready = [] {
        if (fs::exists(MURVIK_BENCH_LARGE_MODEL)) return true;
        fs::create_directories(fs::path(MURVIK_BENCH_LARGE_MODEL).parent_path());
        const std::string command = std::string("python3 '") + MURVIK_BENCH_MODEL_GENERATOR +
                                    "' '" + MURVIK_BENCH_LARGE_MODEL + "' --size medium";
        return std::system(command.c_str()) == 0 && fs::exists(MURVIK_BENCH_LARGE_MODEL);
    }();
    return ready ? MURVIK_BENCH_LARGE_MODEL : nullptr;
}

// Reads every property of the program's tray item over and over, from a thread of its own,
// noting how long each read waited for its answer: the program answers it on its main loop.
class TrayPinger {
  public:
    TrayPinger(pid_t pid, clock_type::time_point since)
        : name_("org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1"), since_(since),
          thread_([this] { run(); }) {}
    ~TrayPinger() { stop(); }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The longest wait among the answered reads, in ms, and how many were answered.
    std::pair<double, std::size_t> longest() {
        std::lock_guard lock(mutex_);
        return {longest_ms_, answered_};
    }
    // The longest wait of the bus daemon's own answers, read in turn with the item's: what
    // the machine and the bus alone cost a read (the reference).
    double longest_of_bus() {
        std::lock_guard lock(mutex_);
        return bus_longest_ms_;
    }
    // When the longest read and the first answered one were sent, in ms since `since`.
    std::pair<double, double> when() {
        std::lock_guard lock(mutex_);
        return {longest_at_ms_, first_at_ms_};
    }

  private:
    void run() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return;
        while (!stopping_) {
            const auto sent = clock_type::now();
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                bus, name_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"), nullptr,
                G_DBUS_CALL_FLAGS_NO_AUTO_START, 120000, nullptr, &error);
            const double ms = seconds(clock_type::now() - sent) * 1e3;
            if (reply) {
                g_variant_unref(reply);
                const double at = seconds(sent - since_) * 1e3;
                std::lock_guard lock(mutex_);
                if (answered_ == 0) first_at_ms_ = at;
                if (ms > longest_ms_) {
                    longest_ms_ = ms;
                    longest_at_ms_ = at;
                }
                ++answered_;
            }
            if (error) g_error_free(error); // the item is not on the bus yet
            ::usleep(5'000);
            const auto asked = clock_type::now();
            GVariant* id = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 120000, nullptr, nullptr);
            if (id) {
                g_variant_unref(id);
                const double waited = seconds(clock_type::now() - asked) * 1e3;
                std::lock_guard lock(mutex_);
                if (answered_ > 0) bus_longest_ms_ = std::max(bus_longest_ms_, waited);
            }
            ::usleep(5'000);
        }
        g_object_unref(bus);
    }

    std::string name_;
    clock_type::time_point since_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    double longest_ms_ = 0;
    double longest_at_ms_ = 0;
    double bus_longest_ms_ = 0;
    double first_at_ms_ = 0;
    std::size_t answered_ = 0;
    std::thread thread_;
};

void BM_LaunchMainLoopStall(benchmark::State& state) {
    const char* model = large_model();
    if (!display() || !model) {
        state.SkipWithError(!model ? "the large model could not be generated" : "needs an X display");
        return;
    }
    std::vector<double> stalls, loaded, bus;
    double worst = 0;
    std::size_t fewest_answers = SIZE_MAX;
    for (auto _ : state) {
        Launch launch;
        const auto t0 = clock_type::now();
        start(launch, program(), true, true, model);
        TrayPinger pinger(launch.pid, t0);
        if (!wait_for(display(), launch, false, "[murvik] model 'base' loaded", 120)) {
            state.SkipWithError("the program did not load its model");
            return;
        }
        loaded.push_back(seconds(clock_type::now() - t0) * 1e3);
        ::usleep(500'000); // and a moment after the load
        pinger.stop();
        auto [longest, answers] = pinger.longest();
        auto [longest_at, first_at] = pinger.when();
        std::fprintf(stderr, "launch: tray first answered at %.0f ms; longest wait %.0f ms, sent at %.0f ms; model loaded at %.0f ms\n",
                     first_at, longest, longest_at, loaded.back());
        stalls.push_back(longest);
        bus.push_back(pinger.longest_of_bus());
        worst = std::max(worst, longest);
        fewest_answers = std::min(fewest_answers, answers);
    }
    state.counters["longest_stall_ms_median"] = median(stalls);
    state.counters["bus_daemon_longest_ms_median"] = median(bus);
    state.counters["longest_stall_ms_worst"] = worst;
    state.counters["model_loaded_ms"] = median(loaded);
    state.counters["tray_answers_fewest"] = static_cast<double>(fewest_answers);
}
BENCHMARK(BM_LaunchMainLoopStall)->Iterations(3)->Unit(benchmark::kMillisecond);

// True when another client holds Ctrl+Shift+Space: our own grab of it is refused. Our grab,
// when it is not refused, is let go at once.
bool shortcut_taken(Display* d) {
    static bool refused = false;
    refused = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    const KeyCode space = XKeysymToKeycode(d, XK_space);
    const Window root = DefaultRootWindow(d);
    XGrabKey(d, space, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (!refused) XUngrabKey(d, space, ControlMask | ShiftMask, root);
    XSync(d, False);
    XSetErrorHandler(previous);
    return refused;
}

void BM_LaunchToShortcut(benchmark::State& state) {
    const char* model = large_model();
    if (!display() || !model) {
        state.SkipWithError(!model ? "the large model could not be generated" : "needs an X display");
        return;
    }
    std::vector<double> ratio, alone, working;
    for (auto _ : state) {
        // The reference: the same model with the same (default) GPU choice, in this process.
        auto t = clock_type::now();
        {
            auto loaded = murvik::create_whisper_context(model, true, 0);
            if (!loaded) {
                state.SkipWithError(loaded.error().c_str());
                return;
            }
        }
        alone.push_back(seconds(clock_type::now() - t) * 1e3);

        Launch launch;
        const auto t0 = clock_type::now();
        start(launch, program(), true, true, model);
        if (!wait_for(display(), launch, false, "[murvik] model 'base' loaded", 120)) {
            state.SkipWithError("the program did not load its model");
            return;
        }
        // The page grabs the shortcut once the model is there; looked for only from then on,
        // so the probe's own grabs cannot get in the way of the program's.
        const auto deadline = clock_type::now() + std::chrono::seconds(30);
        while (!shortcut_taken(display())) {
            if (clock_type::now() > deadline) {
                state.SkipWithError("the program did not grab its shortcut");
                return;
            }
            ::usleep(5'000);
        }
        working.push_back(seconds(clock_type::now() - t0) * 1e3);
        ratio.push_back(working.back() / alone.back());
    }
    state.counters["shortcut_over_load_alone"] = median(ratio);
    state.counters["launch_to_shortcut_ms"] = median(working);
    state.counters["model_load_alone_ms"] = median(alone);
}
BENCHMARK(BM_LaunchToShortcut)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/murvik-window-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    g_root = tmpl;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
