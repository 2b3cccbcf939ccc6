#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "models/relaxation/complex_lanes.h"
#include "models/relaxation/many_state_kernel.h"

namespace ost::relax {

namespace {

// Several points run through the chain side by side (ComplexLanes). A
// block is G vectors of W lanes, W the width of the machine's vectors.
template <size_t W>
struct Lanes : ComplexLanes<W> {
    using Base = ComplexLanes<W>;
    using Base::splat;
    using typename Base::Divisor;
    using typename Base::mem;
    using typename Base::Quotient;
    using typename Base::vec;

    // The chain of relax_chain_resolvent for the lanes' z = −i·v, then
    // Σ_l tw_l·Re y_l added to each lane of acc in the order l = 0 … n−1.
    // Level k of group g keeps its coefficient and solution at
    // cre[k·G + g] … yim[k·G + g].
    template <size_t G>
    [[gnu::always_inline]] static void solve(size_t n, const double* lower, const PlainComplex* a,
                                             const double* upper, const double* tw, const vec* zim,
                                             mem* cre, mem* cim, mem* yre, mem* yim, vec* acc) {
        const vec zero = splat(0.0);
        const vec one = splat(1.0);
        vec dre[G], dim[G];
        Divisor w[G];
        for (size_t g = 0; g < G; ++g) {
            dre[g] = splat(a[0].real()) + 0.0;
            dim[g] = a[0].imag() + zim[g];
            w[g] = n > 1 ? Divisor(dre[g] - upper[0], dim[g] - 0.0) : Divisor(dre[g], dim[g]);
            const Quotient y = w[g].divide(one, zero);
            yre[g] = y.re;
            yim[g] = y.im;
        }
        for (size_t k = 0; k + 1 < n; ++k) {
            const vec u = splat(upper[k]);
            const vec a_re = splat(a[k + 1].real()) + 0.0;
            const double a_im = a[k + 1].imag();
            const double l = lower[k + 1];
            const bool last = k + 2 == n;
            const double u_next = last ? 0.0 : upper[k + 1];
            for (size_t g = 0; g < G; ++g) {
                const size_t i = k * G + g;
                const Quotient c = w[g].divide(u, zero);
                cre[i] = c.re;
                cim[i] = c.im;
                const Quotient q = w[g].divide(dre[g], dim[g]);
                dre[g] = a_re - q.re * l;
                dim[g] = (a_im + zim[g]) - q.im * l;
                w[g] = last ? Divisor(dre[g], dim[g]) : Divisor(dre[g] - u_next, dim[g] - 0.0);
                const Quotient y = w[g].divide(1.0 - vec(yre[i]) * l, 0.0 - vec(yim[i]) * l);
                yre[i + G] = y.re;
                yim[i + G] = y.im;
            }
        }
        for (size_t k = n - 1; k-- > 0;) {
            for (size_t g = 0; g < G; ++g) {
                const size_t i = k * G + g;
                const vec pr = cre[i] * yre[i + G] - cim[i] * yim[i + G];
                const vec pi = cre[i] * yim[i + G] + cim[i] * yre[i + G];
                yre[i] = yre[i] - pr;
                yim[i] = yim[i] - pi;
            }
        }
        for (size_t k = 0; k < n; ++k)
            for (size_t g = 0; g < G; ++g) acc[g] = acc[g] + tw[k] * yre[k * G + g];
    }

    // All points, G·W at a time; a short last block repeats its last point
    // in the spare lanes.
    template <size_t G>
    [[gnu::always_inline]] static void line_sums(size_t n, const double* lower,
                                                 const PlainComplex* a, const double* upper,
                                                 const double* tw, std::span<const double> x,
                                                 double* out) {
        constexpr size_t block = G * W;
        std::vector<double> work(4 * n * block);
        mem* cre = reinterpret_cast<mem*>(work.data());
        mem* cim = cre + n * G;
        mem* yre = cim + n * G;
        mem* yim = yre + n * G;
        for (size_t i0 = 0; i0 < x.size(); i0 += block) {
            const size_t m = std::min(block, x.size() - i0);
            vec zim[G], acc[G];
            for (size_t b = 0; b < block; ++b) {
                const size_t i = i0 + std::min(b, m - 1);
                zim[b / W][b % W] = -x[i];
                acc[b / W][b % W] = out[i];
            }
            solve<G>(n, lower, a, upper, tw, zim, cre, cim, yre, yim, acc);
            for (size_t b = 0; b < m; ++b) out[i0 + b] = acc[b / W][b % W];
        }
    }
};

[[gnu::target("avx512f")]] void line_sums_avx512(size_t n, const double* lower,
                                                 const PlainComplex* a, const double* upper,
                                                 const double* tw, std::span<const double> x,
                                                 double* out) {
    Lanes<8>::line_sums<2>(n, lower, a, upper, tw, x, out);
}

[[gnu::target("avx2")]] void line_sums_avx2(size_t n, const double* lower, const PlainComplex* a,
                                            const double* upper, const double* tw,
                                            std::span<const double> x, double* out) {
    Lanes<4>::line_sums<4>(n, lower, a, upper, tw, x, out);
}

void line_sums_sse2(size_t n, const double* lower, const PlainComplex* a, const double* upper,
                    const double* tw, std::span<const double> x, double* out) {
    Lanes<2>::line_sums<8>(n, lower, a, upper, tw, x, out);
}

}  // namespace

// Sixteen points per block at every width. The wider instruction sets add
// lanes and registers, no fused operations, so every width rounds alike.
void many_state_line_sums(size_t n, const double* lower, const PlainComplex* a, const double* upper,
                          const double* tw, std::span<const double> x, double* out) {
    if (n == 0 || x.empty()) return;
    if (machine_vector_lanes() == 8)
        line_sums_avx512(n, lower, a, upper, tw, x, out);
    else if (machine_vector_lanes() == 4)
        line_sums_avx2(n, lower, a, upper, tw, x, out);
    else
        line_sums_sse2(n, lower, a, upper, tw, x, out);
}

}  // namespace ost::relax
