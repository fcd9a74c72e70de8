/*
 * Checks that os_error_text renders an errno value, or an error_code, as its system message
 * followed by "(os error N)".
 */
#include "util/os_error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

TEST(OsError, MessageAndNumber) {
    EXPECT_EQ(murvik::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(murvik::os_error_text(std::error_code(EACCES, std::generic_category())),
              "Permission denied (os error 13)");
}
