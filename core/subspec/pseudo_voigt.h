// Pseudo-Voigt lines: a Lorentzian and a Gaussian of the same full width at
// half maximum, weighted by the Gaussian fraction α of the area,
//
//     S(u, α) = (1 − α)/(π·(1 + u²)) + α·√(ln 2/π)·exp(−ln 2·u²),
//
// in reduced units u = (x − P)·κ with κ = 2/Γ. The line of area A at P is
// A·κ·S((x − P)·κ, α). The line functions are templates over the dual width
// so that every model family evaluates them on its own Dual<N>; the plain
// double forms run the same operations in the same order, so a model's value
// path and the value part of its dual path agree bit for bit.
//
// The models of this file and of pv_sextet.h evaluate their lines through
// pseudo_voigt_sum: the per-call quantities (positions, κ, A·κ) once, then
// per point the value by the plain operations and the partials by the
// chain rule on scalars. Their dual computations take any width, so that a
// fit carries the partials of its free parameters only (SelectedDerivs).
//
// PseudoVoigtLine: one line {I, δ, Γ, α}. PseudoVoigtDoublet: two lines at
// δ ∓ ε with areas I/(1 + r) and I·r/(1 + r), r = I₂/I₁, and widths Γ₁ and
// Γ₁·(Γ₂/Γ₁), sharing α.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "core/base/vector_lanes.h"
#include "core/numeric/double_pair.h"
#include "core/subspec/sub_spec_impl.h"

namespace ost {

namespace pv_detail {
inline constexpr double pi = 3.141592653589793;
inline constexpr double ln2 = 0.6931471805599453;
inline constexpr double sqrt_ln2_pi = 0.46971863934982566;

// exp(−z) for z ≥ 0 (or NaN): 0 beyond 746, where the library's exp
// rounds to 0 as well, but only after its slow underflow path.
inline double exp_neg(double z) noexcept { return z > 746.0 ? 0.0 : std::exp(-z); }

// S is double or Dual<N>; ADL finds exp for the dual numbers.
template <class S>
inline S gauss(const S& u) {
    using std::exp;
    return sqrt_ln2_pi * exp(-ln2 * (u * u));
}
inline double gauss(double u) { return sqrt_ln2_pi * exp_neg(ln2 * (u * u)); }
}  // namespace pv_detail

// Unit-area Gaussian of unit half width at half maximum in reduced units:
// √(ln 2/π)·exp(−ln 2·u²).
template <int N>
inline Dual<N> gauss_shape(const Dual<N>& u) {
    return pv_detail::gauss(u);
}
inline double gauss_shape(double u) { return pv_detail::gauss(u); }

// The unit-area pseudo-Voigt profile in reduced units. The dual form takes
// the value from the plain formula and the partials from the closed forms
//   ∂S/∂u = −(1 − α)·2πu/(π(1 + u²))² − α·√(ln 2/π)·2 ln 2·u·exp(−ln 2·u²),
//   ∂S/∂α = √(ln 2/π)·exp(−ln 2·u²) − 1/(π(1 + u²)),
// one chain-rule step instead of a division and an exponential on duals.
// At α = 0 the Gaussian part of the plain form adds exactly 0 and is not
// computed.
inline double pseudo_voigt_shape(double u, double alpha) {
    using namespace pv_detail;
    const double u2 = u * u;
    const double d = pi * (1.0 + u2);
    if (alpha == 0.0) return 1.0 / d;
    return (1.0 - alpha) / d + alpha * (sqrt_ln2_pi * exp_neg(ln2 * u2));
}
template <int N>
inline Dual<N> pseudo_voigt_shape(const Dual<N>& u, const Dual<N>& alpha) {
    using namespace pv_detail;
    const double u0 = u.value(), a0 = alpha.value();
    const double u2 = u0 * u0;
    const double d = pi * (1.0 + u2);
    const double g = sqrt_ln2_pi * exp_neg(ln2 * u2);
    const double su = -(1.0 - a0) * 2.0 * pi * u0 / (d * d) - a0 * g * 2.0 * ln2 * u0;
    const double sa = g - 1.0 / d;
    Dual<N> r;
    for (int i = 1; i <= N; ++i) r[i] = su * u[i] + sa * alpha[i];
    r[0] = (1.0 - a0) / d + a0 * g;  // the operations of the plain form
    return r;
}

// S(u, α) on plain doubles for loops over many lines: the Gaussian part is
// 0 where its exponential would leave the normal range (beside a Lorentzian
// part of at least 1/(π·(1 + u²)) it adds nothing there, and the library's
// underflow path is slow) and is skipped at α = 0, where it adds exactly 0.
inline double pseudo_voigt_gauss_u2(double u2) {
    using namespace pv_detail;
    const double z = ln2 * u2;
    return z < 708.0 ? sqrt_ln2_pi * std::exp(-z) : 0.0;
}
inline double pseudo_voigt_value(double u, double a) {
    using namespace pv_detail;
    const double u2 = u * u;
    if (a == 0.0) return 1.0 / (pi * (1.0 + u2));
    return (1.0 - a) / (pi * (1.0 + u2)) + a * pseudo_voigt_gauss_u2(u2);
}

// pseudo_voigt_value with its partials ∂S/∂u and ∂S/∂α at one point, for
// derivative paths that take the chain rule on scalars. The value is the
// same bits as pseudo_voigt_value.
struct PseudoVoigtTerms {
    double s;    // S(u, α)
    double s_u;  // ∂S/∂u
    double s_a;  // ∂S/∂α = G − L
};
inline PseudoVoigtTerms pseudo_voigt_terms(double u, double a) {
    using namespace pv_detail;
    const double u2 = u * u;
    const double d = pi * (1.0 + u2);
    const double g = pseudo_voigt_gauss_u2(u2);
    return {(1.0 - a) / d + a * g, -(1.0 - a) * 2.0 * pi * u / (d * d) - a * g * 2.0 * ln2 * u,
            g - 1.0 / d};
}

// L pseudo-Voigt lines with a common α, prepared once per call on double
// or Dual<N>: the position of every line and, per (area, width) pair, κ =
// 2/Γ and A·κ. Line j has pair j; with fewer pairs than lines (K < L),
// lines j and L − 1 − j share pair j, as the mirrored lines of a sextet.
template <class S, std::size_t L, std::size_t K = L>
struct PseudoVoigtLines {
    static_assert(K == L || 2 * K == L);
    static constexpr std::size_t pair(std::size_t j) { return j < K ? j : L - 1 - j; }

    std::array<S, L> pos;
    std::array<S, K> kappa, area_kappa;
    S alpha;
};

namespace pv_detail {

// exp_neg in each lane.
inline double_pair exp_neg(double_pair z) noexcept {
    return double_pair{exp_neg(z[0]), exp_neg(z[1])};
}

// The points go in pairs (the last one of an odd count twice), every lane
// rounded as the scalar operation.
template <bool Gauss, std::size_t L, std::size_t K>
void sum_values(const PseudoVoigtLines<double, L, K>& l, std::span<const double> x, double* out) {
    using Lines = PseudoVoigtLines<double, L, K>;
    const double a = l.alpha;
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; i += 2) {
        const bool two = i + 1 < n;
        const double_pair xs = {x[i], x[two ? i + 1 : i]};
        double_pair v{};
        for (std::size_t j = 0; j < L; ++j) {
            const std::size_t m = Lines::pair(j);
            const double_pair u = (xs - l.pos[j]) * l.kappa[m];
            const double_pair u2 = u * u;
            const double_pair d = pi * (1.0 + u2);
            double_pair s;
            if constexpr (Gauss)
                s = (1.0 - a) / d + a * (sqrt_ln2_pi * exp_neg(ln2 * u2));
            else
                s = 1.0 / d;
            const double_pair t = l.area_kappa[m] * s;
            v = j == 0 ? t : v + t;
        }
        out[i] = v[0];
        if (two) out[i + 1] = v[1];
    }
}

// Gauss: the Gaussian part is computed (α ≠ 0, or α has partials);
// AlphaPartials: α has non-zero partials. The scalars of the chain rule
// are formed for two points at once, as in sum_values.
template <bool Gauss, bool AlphaPartials, int N, std::size_t L, std::size_t K>
void sum_duals(const PseudoVoigtLines<Dual<N>, L, K>& l, std::span<const double> x, Dual<N>* out) {
    static_assert(Gauss || !AlphaPartials);
    using Lines = PseudoVoigtLines<Dual<N>, L, K>;
    const double a = l.alpha.value();
    std::array<double, L> P;
    std::array<double, K> k, ak;
    for (std::size_t j = 0; j < L; ++j) P[j] = l.pos[j].value();
    for (std::size_t m = 0; m < K; ++m) {
        k[m] = l.kappa[m].value();
        ak[m] = l.area_kappa[m].value();
    }
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; i += 2) {
        const bool two = i + 1 < n;
        const double_pair xs = {x[i], x[two ? i + 1 : i]};
        // Per line: its term A·κ·S, and the factors of (A·κ)', P' and κ'.
        std::array<double_pair, L> t, c_ak, c_pos, c_kappa;
        double_pair c_alpha{};
        for (std::size_t j = 0; j < L; ++j) {
            const std::size_t m = Lines::pair(j);
            const double_pair dx = xs - P[j];
            const double_pair u = dx * k[m];
            const double_pair u2 = u * u;
            const double_pair d = pi * (1.0 + u2);
            double_pair s, s_u;
            if constexpr (Gauss) {
                const double_pair g = sqrt_ln2_pi * exp_neg(ln2 * u2);
                const double_pair inv = 1.0 / d;
                s = (1.0 - a) / d + a * g;
                s_u = -(1.0 - a) * 2.0 * pi * u * (inv * inv) - a * g * (2.0 * ln2) * u;
                if constexpr (AlphaPartials) c_alpha += ak[m] * (g - inv);
            } else {
                s = 1.0 / d;
                s_u = -2.0 * pi * u * (s * s);
            }
            const double_pair c = ak[m] * s_u;
            t[j] = ak[m] * s;
            c_ak[j] = s;
            c_pos[j] = -(c * k[m]);
            c_kappa[j] = c * dx;
        }
        for (std::size_t q = 0; q < (two ? 2u : 1u); ++q) {
            Dual<N> v;
            for (std::size_t j = 0; j < L; ++j) add_scaled(v, c_pos[j][q], l.pos[j]);
            for (std::size_t m = 0; m < K; ++m) {
                const std::size_t o = L - 1 - m;  // the other line of the pair
                add_scaled(v, K == L ? c_ak[m][q] : c_ak[m][q] + c_ak[o][q], l.area_kappa[m]);
                add_scaled(v, K == L ? c_kappa[m][q] : c_kappa[m][q] + c_kappa[o][q], l.kappa[m]);
            }
            if constexpr (AlphaPartials) add_scaled(v, c_alpha[q], l.alpha);
            double value = t[0][q];
            for (std::size_t j = 1; j < L; ++j) value += t[j][q];
            v[0] = value;
            out[i + q] = v;
        }
    }
}

template <int N>
inline bool has_partials(const Dual<N>& a) {
    for (int i = 1; i <= N; ++i)
        if (a[i] != 0.0) return true;
    return false;
}

// The same sums W points at a time in vectors of the machine's width, every
// lane rounded as the scalar operation, so they give the bits of the paired
// loops above. Each returns how many leading points it did (a multiple of
// W); the paired loops do the rest. The vector helpers are inlined into
// the wrappers of each width, so how a wide vector is passed without AVX
// is of no concern.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

template <int W, class V>
[[gnu::always_inline]] inline V exp_neg_lanes(const V& z) {
    V r;
    for (int b = 0; b < W; ++b) r[b] = exp_neg(z[b]);
    return r;
}

template <int W, bool Gauss, std::size_t L, std::size_t K>
[[gnu::always_inline]] inline std::size_t sum_values_wide(const PseudoVoigtLines<double, L, K>& l,
                                                          const double* x, std::size_t n,
                                                          double* out) {
    using Lines = PseudoVoigtLines<double, L, K>;
    using vec = typename VectorLanes<W>::vec;
    const double a = l.alpha;
    const std::size_t whole = n / W * W;
    for (std::size_t i = 0; i < whole; i += W) {
        vec xs;
        std::memcpy(&xs, x + i, sizeof xs);
        vec v{};
        for (std::size_t j = 0; j < L; ++j) {
            const std::size_t m = Lines::pair(j);
            const vec u = (xs - l.pos[j]) * l.kappa[m];
            const vec u2 = u * u;
            const vec d = pi * (1.0 + u2);
            vec s;
            if constexpr (Gauss)
                s = (1.0 - a) / d + a * (sqrt_ln2_pi * exp_neg_lanes<W>(ln2 * u2));
            else
                s = 1.0 / d;
            const vec t = l.area_kappa[m] * s;
            v = j == 0 ? t : v + t;
        }
        std::memcpy(out + i, &v, sizeof v);
    }
    return whole;
}

// W points' values and partials (v[q]: partial q + 1) as Dual records.
template <int W, int N, class V, std::size_t M>
[[gnu::always_inline]] inline void put_points(Dual<N>* out, std::size_t i, const V& value,
                                              const std::array<V, M>& v) {
    for (int b = 0; b < W; ++b) {
        Dual<N>& r = out[i + static_cast<std::size_t>(b)];
        r[0] = value[b];
        for (int q = 0; q < N; ++q) r[q + 1] = v[q][b];
    }
}

// The same into a fit's rows, each lane by the operations of RowsOut::put.
template <int W, class V, std::size_t M>
[[gnu::always_inline]] inline void put_points(const detail::RowsOut& out, std::size_t i,
                                              const V& value, const std::array<V, M>& v) {
    // Read before the first store, which might alias them.
    const double w = out.to.w;
    const std::size_t stride = out.to.stride, count = out.count;
    double* rows = out.to.rows + i * stride;
    double* values = out.to.values + i;
    V rw = V{} + 1.0;
    if (out.to.row_weights) std::memcpy(&rw, out.to.row_weights + i, sizeof rw);
    V sum;
    std::memcpy(&sum, values, sizeof sum);
    sum += w * value;
    std::memcpy(values, &sum, sizeof sum);
    for (std::size_t q = 0; q < count; ++q) {
        const V p = w * v[q] * rw;
        for (int b = 0; b < W; ++b) rows[static_cast<std::size_t>(b) * stride + q] = p[b];
    }
}

template <int W, bool Gauss, bool AlphaPartials, int N, std::size_t L, std::size_t K, class Out>
[[gnu::always_inline]] inline std::size_t sum_duals_wide(const PseudoVoigtLines<Dual<N>, L, K>& l,
                                                         const double* x, std::size_t n,
                                                         const Out& out) {
    using Lines = PseudoVoigtLines<Dual<N>, L, K>;
    using vec = typename VectorLanes<W>::vec;
    const double a = l.alpha.value();
    std::array<double, L> P;
    std::array<double, K> k, ak;
    for (std::size_t j = 0; j < L; ++j) P[j] = l.pos[j].value();
    for (std::size_t m = 0; m < K; ++m) {
        k[m] = l.kappa[m].value();
        ak[m] = l.area_kappa[m].value();
    }
    const std::size_t whole = n / W * W;
    for (std::size_t i = 0; i < whole; i += W) {
        vec xs;
        std::memcpy(&xs, x + i, sizeof xs);
        std::array<vec, L> t, c_ak, c_pos, c_kappa;
        vec c_alpha{};
        for (std::size_t j = 0; j < L; ++j) {
            const std::size_t m = Lines::pair(j);
            const vec dx = xs - P[j];
            const vec u = dx * k[m];
            const vec u2 = u * u;
            const vec d = pi * (1.0 + u2);
            vec s, s_u;
            if constexpr (Gauss) {
                const vec g = sqrt_ln2_pi * exp_neg_lanes<W>(ln2 * u2);
                const vec inv = 1.0 / d;
                s = (1.0 - a) / d + a * g;
                s_u = -(1.0 - a) * 2.0 * pi * u * (inv * inv) - a * g * (2.0 * ln2) * u;
                if constexpr (AlphaPartials) c_alpha += ak[m] * (g - inv);
            } else {
                s = 1.0 / d;
                s_u = -2.0 * pi * u * (s * s);
            }
            const vec c = ak[m] * s_u;
            t[j] = ak[m] * s;
            c_ak[j] = s;
            c_pos[j] = -(c * k[m]);
            c_kappa[j] = c * dx;
        }
        // The partials in the order of the paired loop's vector updates.
        std::array<vec, N> v{};
        for (std::size_t j = 0; j < L; ++j)
            for (int q = 0; q < N; ++q) v[q] += c_pos[j] * l.pos[j][q + 1];
        for (std::size_t m = 0; m < K; ++m) {
            const std::size_t o = L - 1 - m;
            const vec ca = K == L ? c_ak[m] : c_ak[m] + c_ak[o];
            for (int q = 0; q < N; ++q) v[q] += ca * l.area_kappa[m][q + 1];
            const vec ck = K == L ? c_kappa[m] : c_kappa[m] + c_kappa[o];
            for (int q = 0; q < N; ++q) v[q] += ck * l.kappa[m][q + 1];
        }
        if constexpr (AlphaPartials)
            for (int q = 0; q < N; ++q) v[q] += c_alpha * l.alpha[q + 1];
        vec value = t[0];
        for (std::size_t j = 1; j < L; ++j) value += t[j];
        put_points<W>(out, i, value, v);
    }
    return whole;
}

template <bool Gauss, std::size_t L, std::size_t K>
[[gnu::target("avx512f")]] std::size_t sum_values_avx512(const PseudoVoigtLines<double, L, K>& l,
                                                         const double* x, std::size_t n,
                                                         double* out) {
    return sum_values_wide<8, Gauss>(l, x, n, out);
}
template <bool Gauss, std::size_t L, std::size_t K>
[[gnu::target("avx2")]] std::size_t sum_values_avx2(const PseudoVoigtLines<double, L, K>& l,
                                                    const double* x, std::size_t n, double* out) {
    return sum_values_wide<4, Gauss>(l, x, n, out);
}
template <bool Gauss, bool AlphaPartials, int N, std::size_t L, std::size_t K, class Out>
[[gnu::target("avx512f")]] std::size_t sum_duals_avx512(const PseudoVoigtLines<Dual<N>, L, K>& l,
                                                        const double* x, std::size_t n,
                                                        const Out& out) {
    return sum_duals_wide<8, Gauss, AlphaPartials>(l, x, n, out);
}
template <bool Gauss, bool AlphaPartials, int N, std::size_t L, std::size_t K, class Out>
[[gnu::target("avx2")]] std::size_t sum_duals_avx2(const PseudoVoigtLines<Dual<N>, L, K>& l,
                                                   const double* x, std::size_t n, const Out& out) {
    return sum_duals_wide<4, Gauss, AlphaPartials>(l, x, n, out);
}

#pragma GCC diagnostic pop

template <bool Gauss, std::size_t L, std::size_t K>
void sum_values_dispatch(const PseudoVoigtLines<double, L, K>& l, std::span<const double> x,
                         double* out) {
    std::size_t done = 0;
    switch (machine_vector_lanes()) {
        case 8:
            done = sum_values_avx512<Gauss>(l, x.data(), x.size(), out);
            break;
        case 4:
            done = sum_values_avx2<Gauss>(l, x.data(), x.size(), out);
            break;
        default:
            break;
    }
    if (done < x.size()) sum_values<Gauss>(l, x.subspan(done), out + done);
}

// The paired loop for the points from `done` on: into records, or through
// records of up to 8 points into a fit's rows.
template <bool Gauss, bool AlphaPartials, int N, std::size_t L, std::size_t K>
void sum_duals_rest(const PseudoVoigtLines<Dual<N>, L, K>& l, std::span<const double> x,
                    std::size_t done, Dual<N>* out) {
    sum_duals<Gauss, AlphaPartials>(l, x.subspan(done), out + done);
}
template <bool Gauss, bool AlphaPartials, int N, std::size_t L, std::size_t K>
void sum_duals_rest(const PseudoVoigtLines<Dual<N>, L, K>& l, std::span<const double> x,
                    std::size_t done, const detail::RowsOut& out) {
    Dual<N> records[8];
    for (std::size_t i = done; i < x.size(); i += 8) {
        const std::size_t m = std::min<std::size_t>(8, x.size() - i);
        sum_duals<Gauss, AlphaPartials>(l, x.subspan(i, m), records);
        for (std::size_t b = 0; b < m; ++b) out.put(i + b, records[b]);
    }
}

template <bool Gauss, bool AlphaPartials, int N, std::size_t L, std::size_t K, class Out>
void sum_duals_dispatch(const PseudoVoigtLines<Dual<N>, L, K>& l, std::span<const double> x,
                        const Out& out) {
    std::size_t done = 0;
    switch (machine_vector_lanes()) {
        case 8:
            done = sum_duals_avx512<Gauss, AlphaPartials>(l, x.data(), x.size(), out);
            break;
        case 4:
            done = sum_duals_avx2<Gauss, AlphaPartials>(l, x.data(), x.size(), out);
            break;
        default:
            break;
    }
    if (done < x.size()) sum_duals_rest<Gauss, AlphaPartials>(l, x, done, out);
}

}  // namespace pv_detail

// Σ A·κ·S((x − P)·κ, α) over the lines in line order, at every x.
template <std::size_t L, std::size_t K>
void pseudo_voigt_sum(const PseudoVoigtLines<double, L, K>& l, std::span<const double> x,
                      double* out) {
    if (l.alpha == 0.0)
        pv_detail::sum_values_dispatch<false>(l, x, out);
    else
        pv_detail::sum_values_dispatch<true>(l, x, out);
}

// The same sum with its partials. The value is formed by the operations of
// the plain sum, so both paths give the same bits. The partials follow from
// the chain rule on the scalars of each line at the point,
//   (A·κ·S)' = S·(A·κ)' + A·κ·S_u·((x − P)·κ' − κ·P') + A·κ·S_α·α',
// three vector updates per line instead of a chain of dual products. A
// constant α of 0 (fixed and Lorentzian) skips the Gaussian part. Out is
// Dual<N>* (records) or detail::RowsOut (a fit's rows).
template <int N, std::size_t L, std::size_t K, class Out>
void pseudo_voigt_sum(const PseudoVoigtLines<Dual<N>, L, K>& l, std::span<const double> x,
                      const Out& out) {
    if (pv_detail::has_partials(l.alpha))
        pv_detail::sum_duals_dispatch<true, true>(l, x, out);
    else if (l.alpha.value() != 0.0)
        pv_detail::sum_duals_dispatch<true, false>(l, x, out);
    else
        pv_detail::sum_duals_dispatch<false, false>(l, x, out);
}

struct PseudoVoigtLine : DefaultArea,
                         LineSet<PseudoVoigtLine>,
                         SubSpecRange<PseudoVoigtLine>,
                         DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                     IDistVarTypes::vtype{quantity::width, true}>,
                         SelectedDerivs<PseudoVoigtLine> {
    static constexpr size_t param_count = 4;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"PseudoVoigt singlet";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 7> param_groups = {
        0, param_group_separator, 1, param_group_separator, 2, param_group_separator, 3};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    // Out: Dual<M>* or detail::RowsOut.
    template <int M, class Out>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Out out) const;
    // I = 1, δ = centroid, Γ = 2.5·Γτ, α = 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<5> lineInfoDual(std::span<const Dual<5>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

struct PseudoVoigtDoublet : DefaultArea,
                            LineDistance<PseudoVoigtDoublet>,
                            LineSet<PseudoVoigtDoublet>,
                            SubSpecRange<PseudoVoigtDoublet>,
                            DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                        IDistVarTypes::vtype{quantity::quadrupole, false},
                                        IDistVarTypes::vtype{quantity::width, true}>,
                            SelectedDerivs<PseudoVoigtDoublet> {
    static constexpr size_t param_count = 7;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"ε", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"PseudoVoigt doublet";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 10> param_groups = {
        0, 1, param_group_separator, 2, 3, param_group_separator, 4, 5, param_group_separator, 6};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    // Out: Dual<M>* or detail::RowsOut.
    template <int M, class Out>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Out out) const;
    // As the singlet, with I₂/I₁ = 1, ε = 3·Γτ, Γ₂/Γ₁ = 1; exactly two
    // detected lines p₁, p₂ give δ = (p₁ + p₂)/2 and ε = (p₂ − p₁)/2.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<7> lineInfoDual(std::span<const Dual<7>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // 2·ε, signed.
    double calcLineDistance(std::span<const double> p) const;
};

extern template class SubSpecImpl<PseudoVoigtLine>;
extern template class SelectedDerivs<PseudoVoigtLine>;
extern template class SubSpecImpl<PseudoVoigtDoublet>;
extern template class SelectedDerivs<PseudoVoigtDoublet>;

}  // namespace ost
