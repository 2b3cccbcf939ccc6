// Two doubles in one 16-byte register, for loops that run two points (or
// two quotients) side by side. Every lane is rounded exactly as the scalar
// operation on it, so a paired loop gives the bits of the scalar one.
#pragma once

#include <cstdint>

namespace ost {

using double_pair = double __attribute__((vector_size(16)));
using double_pair_mask = std::int64_t __attribute__((vector_size(16)));

// Lane by lane: a where m is set, else b.
inline double_pair select(double_pair_mask m, double_pair a, double_pair b) noexcept {
    return reinterpret_cast<double_pair>((m & reinterpret_cast<double_pair_mask>(a)) |
                                         (~m & reinterpret_cast<double_pair_mask>(b)));
}

// |a| lane by lane.
inline double_pair abs(double_pair a) noexcept {
    const double_pair_mask sign = {INT64_MIN, INT64_MIN};
    return reinterpret_cast<double_pair>(reinterpret_cast<double_pair_mask>(a) & ~sign);
}

}  // namespace ost
