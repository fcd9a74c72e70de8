#include "util/forward_error.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace murvik {
namespace {

// A shared error shows whether it was copied (two owners) or moved (the source is empty).
TEST(ForwardError, CopiesFromAnLvalueAndMovesFromAnRvalue) {
    auto error = std::make_shared<int>(7);
    std::expected<int, std::shared_ptr<int>> failed = std::unexpected(error);

    std::expected<std::string, std::shared_ptr<int>> copied = forward_error(failed);
    EXPECT_EQ(copied.error(), error);
    EXPECT_EQ(failed.error(), error) << "an lvalue keeps its error";
    const auto& read_only = failed;
    std::expected<double, std::shared_ptr<int>> from_const = forward_error(read_only);
    EXPECT_EQ(from_const.error(), error);
    EXPECT_EQ(error.use_count(), 4);

    std::expected<void, std::shared_ptr<int>> moved = forward_error(std::move(failed));
    EXPECT_EQ(moved.error(), error);
    EXPECT_EQ(failed.error(), nullptr) << "an rvalue gives its error up";
    EXPECT_EQ(error.use_count(), 4);
}

} // namespace
} // namespace murvik
