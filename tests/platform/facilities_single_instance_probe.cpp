// A launch of a program guarded by SingleInstance, for the tests.
// Usage: probe FOLDER EXPECTED [ARG...]. Prints "handed_over" and exits 0 after a hand-over;
// as the primary prints "primary", then one "launch" line per later launch (cwd and the
// arguments, separated by '|'), and exits 0 after EXPECTED launches (-1: never).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <glib.h>

#include "platform/single_instance.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int expected = std::atoi(argv[2]);
    int received = 0;
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> owned_loop(
        g_main_loop_new(nullptr, FALSE), &g_main_loop_unref);
    GMainLoop* loop = owned_loop.get();
    murvik::SingleInstance instance("com.murvik.murvik", argv[1]);
    auto outcome = instance.acquire(
        [&](std::vector<std::string> args, std::string cwd) {
            std::string line = "launch " + cwd;
            for (const auto& a : args)
                line += "|" + a;
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            if (++received == expected) g_main_loop_quit(loop);
        },
        murvik::launch_arguments(argc, argv), murvik::current_folder());
    if (!outcome) {
        std::printf("error %s\n", outcome.error().c_str());
        return 1;
    }
    if (*outcome == murvik::SingleInstance::Outcome::handed_over) {
        std::printf("handed_over\n");
        return 0;
    }
    std::printf("primary\n");
    std::fflush(stdout);
    if (expected != 0) g_main_loop_run(loop);
    return 0;
}
