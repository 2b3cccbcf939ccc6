// Complex numbers of W points side by side, one per lane of a GCC vector:
// independent eliminations keep the divider and the multipliers busy
// instead of waiting on one point's chain of quotients. Every lane is
// rounded exactly as PlainComplex rounds it. The helpers are inlined: how a
// wide vector is passed without AVX is of no concern.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/vector_lanes.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace ost::relax {

template <size_t W>
using VectorTypes = VectorLanes<static_cast<int>(W)>;

template <size_t W>
struct ComplexLanes {
    using vec = typename VectorTypes<W>::vec;
    using mem = typename VectorTypes<W>::mem;
    using mask = typename VectorTypes<W>::mask;

    [[gnu::always_inline]] static vec select(const mask& m, const vec& a, const vec& b) {
        return reinterpret_cast<vec>((m & reinterpret_cast<mask>(a)) |
                                     (~m & reinterpret_cast<mask>(b)));
    }

    [[gnu::always_inline]] static vec abs(const vec& a) {
        return reinterpret_cast<vec>(reinterpret_cast<mask>(a) & ~(mask{} + INT64_MIN));
    }

    // v in every lane, bit for bit (also −0).
    [[gnu::always_inline]] static vec splat(double v) {
        vec r;
        for (size_t b = 0; b < W; ++b) r[b] = v;
        return r;
    }

    struct Quotient {
        vec re, im;
    };

    // Smith's quotient by c + id as PlainComplex forms it, lane by lane: a
    // real divisor (d = 0) divides both parts by c; where |c| > |d|,
    // r = d/c, s = c + r·d, ((a + b·r) + i(b − a·r))/s; otherwise r = c/d,
    // s = d + c·r, ((a·r + b) + i(b·r − a))/s.
    struct Divisor {
        mask real, c_larger;
        vec r, s;

        [[gnu::always_inline]] Divisor() = default;
        [[gnu::always_inline]] Divisor(const vec& c, const vec& d) {
            real = d == 0.0;
            c_larger = abs(c) > abs(d);
            const vec big = select(c_larger, c, d);
            const vec small = select(c_larger, d, c);
            r = small / big;
            s = select(real, c, big + r * small);
        }

        [[gnu::always_inline]] Quotient divide(const vec& a, const vec& b) const {
            const vec ar = a * r;
            const vec br = b * r;
            const vec nr = select(c_larger, a + br, ar + b);
            const vec ni = select(c_larger, b - ar, br - a);
            return {select(real, a, nr) / s, select(real, b, ni) / s};
        }
    };
};

}  // namespace ost::relax
