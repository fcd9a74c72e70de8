#include "util/owned_fd.hpp"

#include <cerrno>

#include <unistd.h>

#include "util/os_error.hpp"

namespace murvik {
namespace {

// Linux releases the number even when close fails, EINTR included: closing again could close
// a descriptor another thread has just been given, so no close is ever repeated, and an
// interrupted close has still closed.
int close_once(int fd) {
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

} // namespace

void OwnedFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) close_once(fd_);
    fd_ = fd;
}

std::expected<void, std::string> OwnedFd::close() {
    const int fd = release();
    if (fd < 0) return {};
    if (int err = close_once(fd); err != 0) return std::unexpected(os_error_text(err));
    return {};
}

} // namespace murvik
