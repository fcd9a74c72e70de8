// From launch to the first paint of the main window's set-up view (no model) and home view
// (a model on disk), beside a bare WebKitGTK window of the same size showing an empty page.
// Each launch is a fresh process with fresh per-user folders; each figure is the median of
// several launches. The screen is read until the view's mark shows in the window: the
// primary button of the set-up view, the record button of the home view (both dark in the
// light theme that a session without a colour preference gets), the white of the empty page.
// Also the size of the front-end files as embedded. Run inside scripts/with-test-env; with
// MURVIK_PAINT_BENCH_DUMP set to a folder, the window at the moment of each paint is
// written there as a PPM image, to check by eye what was measured.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ui/assets.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 680;
// Each view's mark, in window coordinates: a point that must be dark (the left end of the
// set-up view's primary button, the left half of the record button) beside one that must
// be light (the card or bar around it); for the empty page one point of pure white. A
// window not drawn yet reads black, which neither mark accepts.
struct Mark {
    int dark_x, dark_y, light_x, light_y;
};
constexpr Mark kSetupMark{300, 548, 258, 548};
constexpr Mark kHomeMark{866, 606, 830, 606};
constexpr Mark kBlankMark{480, 340, 480, 340};
constexpr auto kGiveUp = std::chrono::seconds(40);

enum class Kind { Blank, Setup, Home };

struct Paint {
    double shown_ms = 0;   // the window is mapped
    double painted_ms = 0; // the view's mark is on screen
};

int ignore_x_error(Display*, XErrorEvent*) {
    return 0; // windows come and go while they are looked at
}

fs::path fresh_root() {
    const char* base = std::getenv("MURVIK_TEST_ENV_ROOT");
    std::string pattern = (fs::path(base ? base : "/tmp") / "paint-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    fs::path root = pattern;
    for (const char* dir : {"home", "data", "config", "cache", "run"}) fs::create_directories(root / dir);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    return root;
}

void prepare_user(const fs::path& root, Kind kind) {
    if (kind == Kind::Blank) return;
    fs::path folder = root / "data" / "Murvik";
    fs::create_directories(folder / "models");
    std::ofstream(folder / "settings.json")
        << R"({"language":"auto","mode":"dictate","hotkey":"Ctrl+Shift+Space","model":"base",)"
        << R"("auto_paste":true,"theme":"system","start_minimized":false})";
    if (kind == Kind::Home) fs::create_symlink(MURVIK_BENCH_MODEL, folder / "models" / "ggml-base.bin");
}

std::vector<std::string> child_environment(const fs::path& root) {
    std::vector<std::string> env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool have_pulse = false;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
        have_pulse = have_pulse || entry.starts_with("PULSE_SERVER=");
        env.push_back(entry);
    }
    // Under Xvfb the DMA-BUF renderer's frames never reach the screen that is read here;
    // the shared-memory path does, for the bare window and the program alike.
    env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    // The sound server stays where the session started it.
    if (runtime && !have_pulse) env.push_back("PULSE_SERVER=unix:" + std::string(runtime) + "/pulse/native");
    return env;
}

Window find_window(Display* display, pid_t pid) {
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root_return, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success && data) {
            bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            XWindowAttributes attributes;
            if (ours && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.width == kWindowWidth &&
                attributes.height == kWindowHeight) {
                found = children[i];
            }
        }
    }
    if (children) XFree(children);
    return found;
}

// What the screen shows of a part of the window. Read from the root window: the web view
// draws through surfaces of its own that a read of the window itself does not include.
XImage* screen_image(Display* display, Window window, int x, int y, int width, int height) {
    int root_x = 0, root_y = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child))
        return nullptr;
    return XGetImage(display, DefaultRootWindow(display), root_x, root_y, width, height, AllPlanes, ZPixmap);
}

enum class Shade { Dark, Light, White };

// Whether a 5 by 5 block of the screen around a window point is all of one shade. Dark is
// the buttons' blue-black, not the black of a window that has not been drawn.
bool block_is(Display* display, Window window, int cx, int cy, Shade shade) {
    XImage* image = screen_image(display, window, cx - 2, cy - 2, 5, 5);
    if (!image) return false;
    bool all = true;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            bool ok = shade == Shade::White ? (r == 255 && g == 255 && b == 255)
                      : shade == Shade::Light ? (r > 200 && g > 200 && b > 200)
                                              : (r < 90 && g < 90 && b < 110 && b > r && b >= 20);
            all = all && ok;
        }
    }
    XDestroyImage(image);
    return all;
}

bool mark_shown(Display* display, Window window, Kind kind) {
    if (kind == Kind::Blank) return block_is(display, window, kBlankMark.dark_x, kBlankMark.dark_y, Shade::White);
    Mark mark = kind == Kind::Setup ? kSetupMark : kHomeMark;
    return block_is(display, window, mark.dark_x, mark.dark_y, Shade::Dark) &&
           block_is(display, window, mark.light_x, mark.light_y, Shade::Light);
}

// The window as the screen shows it, into MURVIK_PAINT_BENCH_DUMP when that is set.
void dump_window(Display* display, Window window, Kind kind) {
    const char* folder = std::getenv("MURVIK_PAINT_BENCH_DUMP");
    if (!folder) return;
    XImage* image = screen_image(display, window, 0, 0, kWindowWidth, kWindowHeight);
    if (!image) return;
    static int count = 0;
    const char* names[] = {"blank", "setup", "home"};
    std::ofstream out(fs::path(folder) / (std::string(names[static_cast<int>(kind)]) + "-" +
                                          std::to_string(++count) + ".ppm"),
                      std::ios::binary);
    out << "P6\n" << kWindowWidth << " " << kWindowHeight << "\n255\n";
    for (int y = 0; y < kWindowHeight; ++y) {
        for (int x = 0; x < kWindowWidth; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            char rgb[3] = {static_cast<char>((pixel >> 16) & 0xff), static_cast<char>((pixel >> 8) & 0xff),
                           static_cast<char>(pixel & 0xff)};
            out.write(rgb, 3);
        }
    }
    XDestroyImage(image);
}

double ms_since(Clock::time_point start, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - start).count();
}

std::expected<Paint, std::string> launch_once(Display* display, Kind kind) {
    fs::path root = fresh_root();
    if (root.empty()) return std::unexpected("no temporary folder");
    prepare_user(root, kind);
    std::vector<std::string> env = child_environment(root);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = kind == Kind::Blank ? MURVIK_BENCH_BLANK : MURVIK_BENCH_PROGRAM;
    char* argv[] = {program.data(), nullptr};

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    Clock::time_point start = Clock::now();
    int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected("cannot start " + program);

    std::expected<Paint, std::string> result = std::unexpected("the window did not appear");
    Paint paint;
    Window window = 0;
    while (!window && Clock::now() - start < kGiveUp) {
        window = find_window(display, pid);
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (window) {
        paint.shown_ms = ms_since(start, Clock::now());
        result = std::unexpected("the view's mark did not show");
        while (Clock::now() - start < kGiveUp) {
            if (mark_shown(display, window, kind)) {
                paint.painted_ms = ms_since(start, Clock::now());
                dump_window(display, window, kind);
                result = paint;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (!result) dump_window(display, window, kind);
    }
    int status = 0;
    bool alive = waitpid(pid, &status, WNOHANG) == 0;
    if (!alive && result) result = std::unexpected("the program ended by itself");
    kill(-pid, SIGTERM);
    waitpid(pid, &status, 0);
    fs::remove_all(root);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One iteration is kLaunches launches; its time is their median.
constexpr int kLaunches = 7;

void window_paint(benchmark::State& state, Kind kind) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("needs a display: run inside scripts/with-test-env");
        return;
    }
    XSetErrorHandler(ignore_x_error);
    for (auto _ : state) {
        std::vector<double> painted, shown;
        for (int i = 0; i < kLaunches; ++i) {
            auto paint = launch_once(display, kind);
            if (!paint) {
                std::fprintf(stderr, "window_paint: %s\n", paint.error().c_str());
                state.SkipWithError(paint.error().c_str());
                break;
            }
            painted.push_back(paint->painted_ms);
            shown.push_back(paint->shown_ms);
        }
        if (painted.size() != kLaunches) break;
        state.SetIterationTime(median(painted) / 1000.0);
        state.counters["launches"] = kLaunches;
        state.counters["painted_min_ms"] = *std::min_element(painted.begin(), painted.end());
        state.counters["painted_max_ms"] = *std::max_element(painted.begin(), painted.end());
        state.counters["shown_median_ms"] = median(shown);
    }
    XCloseDisplay(display);
}

void BM_FrontEndFiles(benchmark::State& state) {
    double raw = 0, compressed = 0, script = 0, style = 0;
    for (auto _ : state) {
        raw = compressed = script = style = 0;
        for (const auto& asset : murvik::stored_assets()) {
            raw += static_cast<double>(asset.decoded_size);
            compressed += static_cast<double>(asset.compressed.size());
            if (asset.path.ends_with(".js")) script += static_cast<double>(asset.decoded_size);
            if (asset.path.ends_with(".css")) style += static_cast<double>(asset.decoded_size);
        }
        benchmark::DoNotOptimize(raw);
    }
    state.counters["files"] = static_cast<double>(murvik::stored_assets().size());
    state.counters["raw_bytes"] = raw;
    state.counters["brotli_bytes"] = compressed;
    state.counters["script_bytes"] = script;
    state.counters["style_bytes"] = style;
}

} // namespace

BENCHMARK_CAPTURE(window_paint, blank_webkit_window, Kind::Blank)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window_paint, setup_view_no_model, Kind::Setup)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window_paint, home_view_model_on_disk, Kind::Home)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontEndFiles);
BENCHMARK_MAIN();
