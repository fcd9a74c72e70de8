#pragma once

#include <memory>

namespace murvik {

// A C library's handle with one owner, freed by the library's own function:
// `UniqueHandle<cairo_t, cairo_destroy>`. An empty owner frees nothing.
template <auto Free> struct FreeWith {
    template <class T> void operator()(T* p) const { Free(p); }
};
template <class T, auto Free> using UniqueHandle = std::unique_ptr<T, FreeWith<Free>>;

} // namespace murvik
