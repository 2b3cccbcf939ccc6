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

// The derivative path of Lanes: the chain of relax_chain_resolvent<Dual<N>>
// for W points side by side, component i (0 the value, 1 … N the partials)
// of every complex dual number a pair of vectors. Each lane runs the
// operations of the one-point solve in its order, so values and partials
// come out to the bit as there.
template <size_t W, int N>
struct DualLanes : ComplexLanes<W> {
    using Base = ComplexLanes<W>;
    using Base::splat;
    using typename Base::Divisor;
    using typename Base::mem;
    using typename Base::Quotient;
    using typename Base::vec;
    static constexpr int K = N + 1;

    // Quotients by one complex dual divisor b, as relax_resolvent.cpp forms
    // them: the value by Smith's quotient, the partials by the quotient
    // rule with 1/b formed once. b's components stay where they are.
    struct DualDivisor {
        Divisor v;
        vec inv_re, inv_im;
        const vec *bre, *bim;

        [[gnu::always_inline]] DualDivisor(const vec* re, const vec* im)
            : v(re[0], im[0]), bre(re), bim(im) {
            const Quotient inv = v.divide(splat(1.0), splat(0.0));
            inv_re = inv.re;
            inv_im = inv.im;
        }

        // r = a/b for a given by component, a_re(i) and a_im(i).
        template <class A, class B, class P>
        [[gnu::always_inline]] void quotient(const A& a_re, const B& a_im, P* rre, P* rim) const {
            const Quotient q = v.divide(a_re(0), a_im(0));
            rre[0] = q.re;
            rim[0] = q.im;
#pragma GCC unroll 16
            for (int k = 1; k <= N; ++k) {
                const vec tr = a_re(k) - (q.re * bre[k] - q.im * bim[k]);
                const vec ti = a_im(k) - (q.re * bim[k] + q.im * bre[k]);
                rre[k] = tr * inv_re - ti * inv_im;
                rim[k] = tr * inv_im + ti * inv_re;
            }
        }
    };

    // Partial i ≥ 1 of the Dual product a·s: a_i·s_0 + a_0·s_i (the value
    // is a_0·s_0).
    template <class P>
    [[gnu::always_inline]] static vec times(const P* a, int i, const Dual<N>& s) {
        return vec(a[i]) * s[0] + vec(a[0]) * s[i];
    }
    // Partial i ≥ 1 of the Dual product a·b.
    [[gnu::always_inline]] static vec times(const mem* a, const mem* b, int i) {
        return vec(a[i]) * vec(b[0]) + vec(a[0]) * vec(b[i]);
    }

    // Σ_l tw_l·Re y_l added to acc for the lanes' z = −i·v. Level k keeps
    // component i of its coefficient and solution at cre[k·K + i] …
    // yim[k·K + i].
    [[gnu::always_inline]] static void solve(size_t n, const Dual<N>* lower,
                                             const ComplexDual<N>* a, const Dual<N>* upper,
                                             const Dual<N>* tw, const vec& zim, mem* cre, mem* cim,
                                             mem* yre, mem* yim, vec* acc) {
        const vec zero = splat(0.0);
        // The divisor w of the level in one of two buffers, the next one
        // formed in the other while w still divides.
        vec dre[K], dim[K], wre[2][K], wim[2][K];
        // d = a_0 + z, w = d − upper_0 (the last level keeps d)
        for (int i = 0; i < K; ++i) {
            dre[i] = splat(a[0].real()[i] + 0.0);
            dim[i] = i == 0 ? a[0].imag()[0] + zim : splat(a[0].imag()[i] + 0.0);
        }
        for (int i = 0; i < K; ++i) {
            wre[0][i] = n > 1 ? dre[i] - upper[0][i] : dre[i];
            wim[0][i] = n > 1 ? dim[i] - 0.0 : dim[i];
        }
        DualDivisor w(wre[0], wim[0]);
        w.quotient(
            [&](int i) __attribute__((always_inline)) { return i == 0 ? splat(1.0) : zero; },
            [&](int) __attribute__((always_inline)) { return zero; }, yre, yim);
        for (size_t k = 0; k + 1 < n; ++k) {
            const Dual<N>& u = upper[k];
            const Dual<N>& l = lower[k + 1];
            w.quotient(
                [&](int i) __attribute__((always_inline)) { return splat(u[i]); },
                [&](int) __attribute__((always_inline)) { return zero; }, cre + k * K, cim + k * K);
            // d = (a_{k+1} + z) − (d/w)·lower_{k+1}
            vec tre[K], tim[K];
            w.quotient(
                [&](int i) __attribute__((always_inline)) { return dre[i]; },
                [&](int i) __attribute__((always_inline)) { return dim[i]; }, tre, tim);
            const ComplexDual<N>& ak = a[k + 1];
            dre[0] = (ak.real()[0] + 0.0) - tre[0] * l[0];
            dim[0] = (ak.imag()[0] + zim) - tim[0] * l[0];
            for (int i = 1; i < K; ++i) {
                dre[i] = (ak.real()[i] + 0.0) - times(tre, i, l);
                dim[i] = (ak.imag()[i] + 0.0) - times(tim, i, l);
            }
            const bool last = k + 2 == n;
            vec* nre = wre[(k + 1) % 2];
            vec* nim = wim[(k + 1) % 2];
            for (int i = 0; i < K; ++i) {
                nre[i] = last ? dre[i] : dre[i] - upper[k + 1][i];
                nim[i] = last ? dim[i] : dim[i] - 0.0;
            }
            w = DualDivisor(nre, nim);
            // y_{k+1} = (1 − y_k·lower_{k+1})/w_{k+1}
            const mem* y_re = yre + k * K;
            const mem* y_im = yim + k * K;
            w.quotient(
                [&](int i) __attribute__((always_inline)) {
                    return i == 0 ? 1.0 - vec(y_re[0]) * l[0] : 0.0 - times(y_re, i, l);
                },
                [&](int i) __attribute__((always_inline)) {
                    return 0.0 - (i == 0 ? vec(y_im[0]) * l[0] : times(y_im, i, l));
                },
                yre + (k + 1) * K, yim + (k + 1) * K);
        }
        // y_k −= c_k·y_{k+1}: (c_re·y_re − c_im·y_im) + i(c_re·y_im + c_im·y_re)
        // from Dual products
        for (size_t k = n - 1; k-- > 0;) {
            const mem* c_re = cre + k * K;
            const mem* c_im = cim + k * K;
            const mem* n_re = yre + (k + 1) * K;
            const mem* n_im = yim + (k + 1) * K;
            mem* y_re = yre + k * K;
            mem* y_im = yim + k * K;
            const vec cr = c_re[0], ci = c_im[0], nr = n_re[0], ni = n_im[0];
            for (int i = 1; i < K; ++i) {
                const vec pre = times(c_re, n_re, i) - times(c_im, n_im, i);
                const vec pim = times(c_re, n_im, i) + times(c_im, n_re, i);
                y_re[i] = vec(y_re[i]) - pre;
                y_im[i] = vec(y_im[i]) - pim;
            }
            y_re[0] = vec(y_re[0]) - (cr * nr - ci * ni);
            y_im[0] = vec(y_im[0]) - (cr * ni + ci * nr);
        }
        // acc += tw_l·Re y_l, l = 0 … n−1
        for (size_t k = 0; k < n; ++k) {
            const mem* y_re = yre + k * K;
            const Dual<N>& t = tw[k];
            acc[0] = acc[0] + t[0] * vec(y_re[0]);
            for (int i = 1; i < K; ++i) acc[i] = acc[i] + times(y_re, i, t);
        }
    }

    // All points, W at a time; a short last block repeats its last point in
    // the spare lanes.
    [[gnu::always_inline]] static void line_sums(size_t n, const Dual<N>* lower,
                                                 const ComplexDual<N>* a, const Dual<N>* upper,
                                                 const Dual<N>* tw, std::span<const double> x,
                                                 Dual<N>* out) {
        // Aligned to 64 bytes: no vector straddles two cache lines.
        std::vector<double> work(4 * n * K * W + 8);
        const auto start = reinterpret_cast<std::uintptr_t>(work.data());
        mem* cre = reinterpret_cast<mem*>(work.data() + (-start % 64) / sizeof(double));
        mem* cim = cre + n * K;
        mem* yre = cim + n * K;
        mem* yim = yre + n * K;
        for (size_t i0 = 0; i0 < x.size(); i0 += W) {
            const size_t m = std::min(W, x.size() - i0);
            vec zim = {}, acc[K];
            for (size_t b = 0; b < W; ++b) {
                const size_t i = i0 + std::min(b, m - 1);
                zim[b] = -x[i];
                for (int c = 0; c < K; ++c) acc[c][b] = out[i][c];
            }
            solve(n, lower, a, upper, tw, zim, cre, cim, yre, yim, acc);
            for (size_t b = 0; b < m; ++b)
                for (int c = 0; c < K; ++c) out[i0 + b][c] = acc[c][b];
        }
    }
};

template <int N>
[[gnu::target("avx512f")]] void dual_line_sums_avx512(size_t n, const Dual<N>* lower,
                                                      const ComplexDual<N>* a, const Dual<N>* upper,
                                                      const Dual<N>* tw, std::span<const double> x,
                                                      Dual<N>* out) {
    DualLanes<8, N>::line_sums(n, lower, a, upper, tw, x, out);
}

template <int N>
[[gnu::target("avx2")]] void dual_line_sums_avx2(size_t n, const Dual<N>* lower,
                                                 const ComplexDual<N>* a, const Dual<N>* upper,
                                                 const Dual<N>* tw, std::span<const double> x,
                                                 Dual<N>* out) {
    DualLanes<4, N>::line_sums(n, lower, a, upper, tw, x, out);
}

template <int N>
void dual_line_sums_sse2(size_t n, const Dual<N>* lower, const ComplexDual<N>* a,
                         const Dual<N>* upper, const Dual<N>* tw, std::span<const double> x,
                         Dual<N>* out) {
    DualLanes<2, N>::line_sums(n, lower, a, upper, tw, x, out);
}

}  // namespace

template <int N>
void many_state_line_sums(size_t n, const Dual<N>* lower, const ComplexDual<N>* a,
                          const Dual<N>* upper, const Dual<N>* tw, std::span<const double> x,
                          Dual<N>* out) {
    if (n == 0 || x.empty()) return;
    if (machine_vector_lanes() == 8)
        dual_line_sums_avx512<N>(n, lower, a, upper, tw, x, out);
    else if (machine_vector_lanes() == 4)
        dual_line_sums_avx2<N>(n, lower, a, upper, tw, x, out);
    else
        dual_line_sums_sse2<N>(n, lower, a, upper, tw, x, out);
}

#define OST_MANY_STATE_DUAL_LINE_SUMS(N)                                                           \
    template void many_state_line_sums<N>(size_t, const Dual<N>*, const ComplexDual<N>*,           \
                                          const Dual<N>*, const Dual<N>*, std::span<const double>, \
                                          Dual<N>*);
OST_MANY_STATE_DUAL_LINE_SUMS(11)
OST_MANY_STATE_DUAL_LINE_SUMS(13)
#undef OST_MANY_STATE_DUAL_LINE_SUMS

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
