#pragma once

#include <expected>
#include <utility>

namespace murvik {

// The error of a failed result, to hand on unchanged from a function whose value differs:
// `if (!r) return forward_error(r);`. It copies from an lvalue; pass std::move(r) to move.
template <typename Result> auto forward_error(Result&& failed) {
    return std::unexpected(std::forward<Result>(failed).error());
}

} // namespace murvik
