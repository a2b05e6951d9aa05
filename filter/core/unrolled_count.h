// Loops over a few numbers per row (a node's coordinates, a node's value
// kinds) run fastest when that count is a constant the compiler can unroll
// for.  with_unrolled_count(n, each, other) calls
// each(std::integral_constant<size_t, n>{}) for n from 1 to
// kMaxUnrolledCount and other() for any other n; `each` takes the count as
// decltype(constant)::value.
#pragma once

#include <cstddef>
#include <type_traits>

inline constexpr size_t kMaxUnrolledCount = 8;

template <typename Each, typename Other>
void with_unrolled_count(size_t n, Each&& each, Other&& other) {
    switch (n) {
        case 1: return each(std::integral_constant<size_t, 1>{});
        case 2: return each(std::integral_constant<size_t, 2>{});
        case 3: return each(std::integral_constant<size_t, 3>{});
        case 4: return each(std::integral_constant<size_t, 4>{});
        case 5: return each(std::integral_constant<size_t, 5>{});
        case 6: return each(std::integral_constant<size_t, 6>{});
        case 7: return each(std::integral_constant<size_t, 7>{});
        case 8: return each(std::integral_constant<size_t, 8>{});
        default: return other();
    }
}
