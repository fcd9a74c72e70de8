#pragma once

// Shared helpers of the speech engine tests: the generated fixtures and an output
// capture at the file-descriptor level (the engine writes with C stdio).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace murvik::test {

inline std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(MURVIK_ENGINE_FIXTURES) / name;
}

// The tiny model, biased to stop after a few tokens.
inline std::filesystem::path tiny_model() {
    return MURVIK_ENGINE_TINY_MODEL;
}

// The smallest model the loader takes (one head, one layer, 64 wide), biased the same way.
inline std::filesystem::path micro_model() {
    return MURVIK_ENGINE_MICRO_MODEL;
}

// Raw 32-bit float samples.
inline std::vector<float> read_f32(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Collects what is written to one file descriptor while it lives.
class CaptureFd {
  public:
    explicit CaptureFd(int fd) : fd_(fd) {
        std::fflush(nullptr);
        file_ = std::tmpfile();
        saved_ = ::dup(fd_);
        ::dup2(::fileno(file_), fd_);
    }
    ~CaptureFd() {
        restore();
        std::fclose(file_);
    }
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;

    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            out.push_back(static_cast<char>(c));
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    int saved_ = -1;
    std::FILE* file_;
};

} // namespace murvik::test
