// GCC vectors of W doubles, for loops that run W points side by side with
// every lane rounded as the scalar operation. mem is the same vector on
// plain doubles (no alignment beyond a double's), mask its comparison result.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace ost {

template <int W>
struct VectorLanes;

// Spelled out per width: the attribute takes no dependent size.
#define OST_VECTOR_LANES(W)                                                                 \
    template <>                                                                             \
    struct VectorLanes<W> {                                                                 \
        using vec = double __attribute__((vector_size(W * sizeof(double))));                \
        using mem =                                                                         \
            double __attribute__((vector_size(W * sizeof(double)), aligned(8), may_alias)); \
        using mask = std::int64_t __attribute__((vector_size(W * sizeof(double))));         \
    };
OST_VECTOR_LANES(2)
OST_VECTOR_LANES(4)
OST_VECTOR_LANES(8)
#undef OST_VECTOR_LANES

// Lanes of the machine's widest vectors: 8 with AVX-512, 4 with AVX2, else 2.
// OST_VECTOR_LANES=2 or 4 narrows them, so that one machine can run every
// width's code; the numbers are the same at every width.
inline int machine_vector_lanes() noexcept {
    static const int lanes = [] {
        int widest = __builtin_cpu_supports("avx512f") ? 8 : __builtin_cpu_supports("avx2") ? 4 : 2;
        if (const char* limit = std::getenv("OST_VECTOR_LANES")) {
            const std::string_view l(limit);
            if (l == "2") widest = 2;
            if (l == "4" && widest > 4) widest = 4;
        }
        return widest;
    }();
    return lanes;
}

}  // namespace ost
