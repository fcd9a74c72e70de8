#include "util/owned_fd.hpp"

#include <cerrno>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using murvik::OwnedFd;

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A fresh descriptor to own: the read end of a pipe whose write end is closed at once.
int open_fd() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    ::close(ends[1]);
    return ends[0];
}

TEST(OwnedFd, ClosesWhenItGoes) {
    int fd = open_fd();
    ASSERT_GE(fd, 0);
    { OwnedFd owned(fd); }
    EXPECT_FALSE(is_open(fd));
}

TEST(OwnedFd, ReleaseGivesTheDescriptorUpOpen) {
    int fd = open_fd();
    ASSERT_GE(fd, 0);
    {
        OwnedFd owned(fd);
        EXPECT_EQ(owned.release(), fd);
        EXPECT_FALSE(owned);
        EXPECT_EQ(owned.get(), -1);
    }
    EXPECT_TRUE(is_open(fd));
    ::close(fd);
}

TEST(OwnedFd, MovingHandsOnTheOneOwnership) {
    int first = open_fd();
    int second = open_fd();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        OwnedFd a(first);
        OwnedFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), first);
        EXPECT_TRUE(a.close().has_value()); // a moved-from owner has nothing to close

        OwnedFd c(second);
        c = std::move(b); // the descriptor c held is closed, b's is now c's
        EXPECT_FALSE(is_open(second));
        EXPECT_EQ(c.get(), first);
        EXPECT_TRUE(is_open(first));

        c = std::move(c);
        EXPECT_EQ(c.get(), first);
        EXPECT_TRUE(is_open(first));

        c.reset(first); // taking the same number again keeps it open
        EXPECT_TRUE(is_open(first));
    }
    EXPECT_FALSE(is_open(first));
}

TEST(OwnedFd, ASecondCloseLeavesAReusedNumberAlone) {
    int fd = open_fd();
    ASSERT_GE(fd, 0);
    OwnedFd owned(fd);
    ASSERT_TRUE(owned.close().has_value());
    EXPECT_FALSE(is_open(fd));
    // The lowest free number comes back: a second close must not close the newcomer.
    int newcomer = open_fd();
    ASSERT_EQ(newcomer, fd);
    EXPECT_TRUE(owned.close().has_value());
    EXPECT_TRUE(is_open(newcomer));
    ::close(newcomer);
}

TEST(OwnedFd, CloseReportsTheFailureAndLetsGo) {
    int fd = open_fd();
    ASSERT_GE(fd, 0);
    ::close(fd); // closed behind the owner's back: its close fails
    OwnedFd owned(fd);
    auto closed = owned.close();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), "Bad file descriptor (os error 9)");
    EXPECT_FALSE(owned);
    EXPECT_TRUE(owned.close().has_value());
}

} // namespace
