#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "models/relaxation/many_state_kernel.h"

namespace ost::relax {

namespace {

// Several points run through the chain side by side, one per lane: their
// eliminations are independent, so the divider and the multipliers stay
// busy instead of waiting on one point's chain of quotients. Every lane is
// rounded exactly as PlainComplex and relax_chain_resolvent round it.
// The helpers are inlined: how a wide vector is passed without AVX is of no
// concern.
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr size_t lanes = 8;
using vec = double __attribute__((vector_size(lanes * sizeof(double))));
// Storage of the elimination, as plain doubles.
using vec_mem = double __attribute__((vector_size(lanes * sizeof(double)), aligned(8), may_alias));
using mask = std::int64_t __attribute__((vector_size(lanes * sizeof(double))));

[[gnu::always_inline]] inline vec select(const mask& m, const vec& a, const vec& b) {
    return reinterpret_cast<vec>((m & reinterpret_cast<mask>(a)) |
                                 (~m & reinterpret_cast<mask>(b)));
}

[[gnu::always_inline]] inline vec abs(const vec& a) {
    return reinterpret_cast<vec>(reinterpret_cast<mask>(a) & ~(mask{} + INT64_MIN));
}

// v in every lane, bit for bit (also −0).
[[gnu::always_inline]] inline vec splat(double v) {
    vec r;
    for (size_t b = 0; b < lanes; ++b) r[b] = v;
    return r;
}

// Smith's quotient by c + id as PlainComplex forms it, lane by lane: a real
// divisor (d = 0) divides both parts by c; where |c| > |d|, r = d/c,
// s = c + r·d, ((a + b·r) + i(b − a·r))/s; otherwise r = c/d, s = d + c·r,
// ((a·r + b) + i(b·r − a))/s.
struct LaneDivisor {
    mask real, c_larger;
    vec r, s;

    [[gnu::always_inline]] LaneDivisor(const vec& c, const vec& d) {
        real = d == 0.0;
        c_larger = abs(c) > abs(d);
        const vec big = select(c_larger, c, d);
        const vec small = select(c_larger, d, c);
        r = small / big;
        s = select(real, c, big + r * small);
    }

    struct Quotient {
        vec re, im;
    };

    [[gnu::always_inline]] Quotient divide(const vec& a, const vec& b) const {
        const vec ar = a * r;
        const vec br = b * r;
        const vec nr = select(c_larger, a + br, ar + b);
        const vec ni = select(c_larger, b - ar, br - a);
        return {select(real, a, nr) / s, select(real, b, ni) / s};
    }
};

// The chain of relax_chain_resolvent for the lanes' z = −i·v, then
// Σ_l tw_l·Re y_l added to each lane of acc in the order l = 0 … n−1.
// cre … yim hold n vectors each.
[[gnu::always_inline]] inline void solve_lanes(size_t n, const double* lower, const PlainComplex* a,
                                               const double* upper, const double* tw,
                                               const vec& zim, vec_mem* cre, vec_mem* cim,
                                               vec_mem* yre, vec_mem* yim, vec& acc) {
    const vec zero = splat(0.0);
    const vec one = splat(1.0);
    vec dre = splat(a[0].real()) + 0.0;
    vec dim = a[0].imag() + zim;
    LaneDivisor w = n > 1 ? LaneDivisor(dre - upper[0], dim - 0.0) : LaneDivisor(dre, dim);
    const LaneDivisor::Quotient y0 = w.divide(one, zero);
    yre[0] = y0.re;
    yim[0] = y0.im;
    for (size_t k = 0; k + 1 < n; ++k) {
        const LaneDivisor::Quotient c = w.divide(splat(upper[k]), zero);
        cre[k] = c.re;
        cim[k] = c.im;
        const LaneDivisor::Quotient q = w.divide(dre, dim);
        const double l = lower[k + 1];
        dre = (splat(a[k + 1].real()) + 0.0) - q.re * l;
        dim = (a[k + 1].imag() + zim) - q.im * l;
        w = k + 2 < n ? LaneDivisor(dre - upper[k + 1], dim - 0.0) : LaneDivisor(dre, dim);
        const LaneDivisor::Quotient y = w.divide(1.0 - yre[k] * l, 0.0 - yim[k] * l);
        yre[k + 1] = y.re;
        yim[k + 1] = y.im;
    }
    for (size_t k = n - 1; k-- > 0;) {
        const vec pr = cre[k] * yre[k + 1] - cim[k] * yim[k + 1];
        const vec pi = cre[k] * yim[k + 1] + cim[k] * yre[k + 1];
        yre[k] = yre[k] - pr;
        yim[k] = yim[k] - pi;
    }
    for (size_t k = 0; k < n; ++k) acc = acc + tw[k] * yre[k];
}

}  // namespace

[[gnu::target_clones("avx512f", "avx2", "default")]] void many_state_line_sums(
    size_t n, const double* lower, const PlainComplex* a, const double* upper, const double* tw,
    std::span<const double> x, double* out) {
    if (n == 0 || x.empty()) return;
    std::vector<double> work(4 * n * lanes);
    vec_mem* cre = reinterpret_cast<vec_mem*>(work.data());
    vec_mem* cim = cre + n;
    vec_mem* yre = cim + n;
    vec_mem* yim = yre + n;
    for (size_t i0 = 0; i0 < x.size(); i0 += lanes) {
        // A short last block repeats its last point in the spare lanes.
        const size_t m = std::min(lanes, x.size() - i0);
        vec zim, acc;
        for (size_t b = 0; b < lanes; ++b) {
            const size_t i = i0 + std::min(b, m - 1);
            zim[b] = -x[i];
            acc[b] = out[i];
        }
        solve_lanes(n, lower, a, upper, tw, zim, cre, cim, yre, yim, acc);
        for (size_t b = 0; b < m; ++b) out[i0 + b] = acc[b];
    }
}

}  // namespace ost::relax
