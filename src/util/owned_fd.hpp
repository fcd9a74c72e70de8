#pragma once

#include <expected>
#include <string>
#include <utility>

namespace murvik {

// An open file descriptor with one owner: closed when the owner goes, handed on by moving.
class OwnedFd {
  public:
    OwnedFd() noexcept = default;
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the held descriptor, if any, without looking at the outcome, and holds `fd`.
    void reset(int fd = -1) noexcept;

    // Closes now, so that a failure of the close itself is seen (a write the kernel had
    // not yet reported). Nothing held is nothing to close. The descriptor is gone afterwards
    // either way.
    std::expected<void, std::string> close();

  private:
    int fd_ = -1;
};

} // namespace murvik
