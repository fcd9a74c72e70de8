/*
 * Runs a shell command through popen and returns everything it wrote to standard output; the
 * result is empty if the command cannot start, and its exit status is discarded.
 */
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace murvik::testing {

// The standard output of a shell command.
inline std::string run_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (!pipe) return out;
    std::array<char, 512> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get()))
        out.append(buf.data(), n);
    return out;
}

} // namespace murvik::testing
