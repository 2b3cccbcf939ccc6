#pragma once
// Runs code written for a count known at compile time on a count known at
// run time: small loops over a few values unroll when their length is a
// constant.

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace ost {

// f(std::integral_constant<std::size_t, count>{}) when count ≤ Max, else
// f(std::integral_constant<std::size_t, 0>{}), where f must handle any
// count. Every f(K) must return the same type.
template <std::size_t Max, class F>
decltype(auto) with_fixed_count(std::size_t count, F&& f) {
    using Result = decltype(f(std::integral_constant<std::size_t, 0>{}));
    using Call = Result (*)(F&);
    static constexpr auto calls = []<std::size_t... K>(std::index_sequence<K...>) {
        return std::array<Call, sizeof...(K)>{
            +[](F& g) -> Result { return g(std::integral_constant<std::size_t, K>{}); }...};
    }
    (std::make_index_sequence<Max + 1>{});
    return calls[count <= Max ? count : 0](f);
}

}  // namespace ost
