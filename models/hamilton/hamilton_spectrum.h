// What Hamilton and Hamilton8 share, on double or Dual<N>: the solved lines,
// the per-call line set of the curve, the line lists, the range and the
// starting values. W is the number of width parameters (1 or 8); the
// parameter layout is I γ δ Q Hn θ φ η, W widths, α.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/numeric/double_pair.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pseudo_voigt.h"
#include "models/hamilton/hamilton.h"

namespace ost::hamilton_detail {

// A model without an isotope places its lines by Q alone.
inline const Isotope& isotope_or_none(const Isotope* iso) {
    static const Isotope none;
    return iso ? *iso : none;
}

// θ in degrees to cosθ, sinθ, then the solver. The same operations on both
// scalars, so the plain and the dual path see the same bits.
template <class S>
HamiltonLines<S> solve(const Isotope& iso, std::span<const S> p) {
    using std::cos;
    using std::sin;
    const S t = p[5] * pi / 180.0;
    HamiltonLines<S> lines;
    hamilton_lines(lines, iso, p[3], p[4], cos(t), sin(t), p[6], p[7], p[1]);
    return lines;
}

// pseudo_voigt_terms at α = 0 without the Gaussian: the same bits of S and
// ∂S/∂u but that a zero may differ in sign.
inline PseudoVoigtTerms lorentz_terms(double u) {
    const double d = pi * (1.0 + u * u);
    return {1.0 / d, -2.0 * pi * u / (d * d), 0.0};
}

// S, ∂S/∂u and ∂S/∂α at u, or lane by lane at a pair of u; the Lorentzian
// alone unless `gauss`.
template <class X>
struct LineTerms {
    X s, s_u, s_a;
};

inline LineTerms<double> line_terms(double u, double a, bool gauss) {
    const PseudoVoigtTerms t = gauss ? pseudo_voigt_terms(u, a) : lorentz_terms(u);
    return {t.s, t.s_u, t.s_a};
}

inline LineTerms<double_pair> line_terms(double_pair u, double a, bool gauss) {
    if (gauss) {
        const PseudoVoigtTerms t0 = pseudo_voigt_terms(u[0], a);
        const PseudoVoigtTerms t1 = pseudo_voigt_terms(u[1], a);
        return {double_pair{t0.s, t1.s}, double_pair{t0.s_u, t1.s_u}, double_pair{t0.s_a, t1.s_a}};
    }
    const double_pair d = pi * (1.0 + u * u);
    return {1.0 / d, -2.0 * pi * u / (d * d), double_pair{}};
}

template <int W>
constexpr size_t width_index(int m) {
    return 8 + (W == 1 ? 0 : static_cast<size_t>(m));
}

// The eight lines of the curve in summation order: by rank for one width,
// in line order (rank σ(k)) for eight. Per line the position P, κ = 2/Γ and
// the product A·κ of area and κ are formed once per call.
template <class S, int W>
struct LineSet8 {
    std::array<S, 8> pos, area_kappa, kappa;
    S alpha;

    LineSet8() = default;
    LineSet8(const Isotope& iso, std::span<const S> p) {
        const HamiltonLines<S> lines = solve(iso, p);
        for (int i = 0; i < 8; ++i) {
            const int r = W == 1 ? i : hamilton_rank[i];
            pos[i] = lines[r].position + p[2];
            kappa[i] = S(2.0) / p[width_index<W>(i)];
            area_kappa[i] = p[0] * lines[r].intensity * kappa[i];
        }
        alpha = p[8 + W];
    }

    // Σ A·κ·S((x − P)·κ, α), lines added in order.
    double value(double x) const requires std::is_same_v<S, double> {
        double v = area_kappa[0] * pseudo_voigt_value((x - pos[0]) * kappa[0], alpha);
        for (int i = 1; i < 8; ++i)
            v += area_kappa[i] * pseudo_voigt_value((x - pos[i]) * kappa[i], alpha);
        return v;
    }

    // The same sum with its partials (a constant α of 0 skips the Gaussian
    // part). Per line the chain rule is taken on
    // the scalars (∂S/∂u, ∂S/∂α at this point), so each line costs two
    // vector updates instead of a chain of dual products:
    //   (A·κ·S)' = S·(A·κ)' + A·κ·S_u·((x − P)·κ' − κ·P') + A·κ·S_α·α'.
    // The value is formed by the operations of the plain path.
    S value(double x) const requires(!std::is_same_v<S, double>) {
        double v[S::kDerivs + 1];
        dual_sum(x, v);
        S r;
        for (int j = 0; j <= S::kDerivs; ++j) r[j] = v[j];
        return r;
    }

    // value(x) at two points side by side, each lane rounded as value(x)
    // rounds it, so the bits are those of two calls.
    void value_pair(double x0, double x1, S& r0, S& r1) const requires(!std::is_same_v<S, double>) {
        double_pair v[S::kDerivs + 1];
        dual_sum(double_pair{x0, x1}, v);
        for (int j = 0; j <= S::kDerivs; ++j) {
            r0[j] = v[j][0];
            r1[j] = v[j][1];
        }
    }

private:
    // The sum and its partials v[0..n] at one point (X = double) or at two
    // side by side (X = double_pair).
    template <class X>
    void dual_sum(X x, X* v) const {
        constexpr int n = S::kDerivs;
        const double a = alpha.value();
        const bool gauss = a != 0.0 || pv_detail::has_partials(alpha);
        for (int j = 0; j <= n; ++j) v[j] = X{};
        X alpha_coef{}, kappa_coef{};
        for (int i = 0; i < 8; ++i) {
            const double k = kappa[i].value();
            const X dx = x - pos[i].value();
            const auto [s, s_u, s_a] = line_terms(dx * k, a, gauss);
            const double ak = area_kappa[i].value();
            const X c_pos = -(ak * s_u * k);
            const X c_kappa = ak * s_u * dx;
            alpha_coef += ak * s_a;
            const S& dak = area_kappa[i];
            const S& dpos = pos[i];
            for (int j = 1; j <= n; ++j) v[j] += s * dak[j] + c_pos * dpos[j];
            if constexpr (W == 1) {
                kappa_coef += c_kappa;
            } else {
                const S& dk = kappa[i];
                for (int j = 1; j <= n; ++j) v[j] += c_kappa * dk[j];
            }
            v[0] = i == 0 ? ak * s : v[0] + ak * s;
        }
        for (int j = 1; j <= n; ++j) {
            v[j] += alpha_coef * alpha[j];
            if constexpr (W == 1) v[j] += kappa_coef * kappa[0][j];
        }
    }
};

// value(x) of a dual line set at every point, two at a time.
template <class L, class S>
void dual_values(const L& l, std::span<const double> x, S* out) {
    const size_t n = x.size();
    size_t i = 0;
    for (; i + 1 < n; i += 2) l.value_pair(x[i], x[i + 1], out[i], out[i + 1]);
    if (i < n) out[i] = l.value(x[i]);
}

template <int W, class S, std::size_t P>
std::shared_ptr<const LineSet8<S, W>> line_set(const LastSolvedLines<S, P>& cache,
                                               const Isotope* iso, std::span<const S, P> p) {
    return cache.template get<LineSet8<S, W>>(
        iso, p, [&] { return LineSet8<S, W>(isotope_or_none(iso), std::span<const S>(p)); });
}

template <int W, int N>
void calc(const HamiltonLineCaches<W, N>& c, const Isotope* iso, std::span<const double> x,
          std::span<const double> p, double* out) {
    const auto l = line_set<W>(c.plain, iso, p.template first<9 + W>());
    for (size_t i = 0; i < x.size(); ++i) out[i] = l->value(x[i]);
}

template <int W, int N>
void calc_dual(const HamiltonLineCaches<W, N>& c, const Isotope* iso, std::span<const double> x,
               std::span<const Dual<N>> p, Dual<N>* out) {
    const auto l = line_set<W>(c.dual, iso, p.template first<9 + W>());
    dual_values(*l, x, out);
}

// Partials `index` (parameter indices) of d, in that order.
template <int M, int N>
Dual<M> pick(const Dual<N>& d, const int* index, int count) {
    Dual<M> r(d.value());
    for (int s = 0; s < count; ++s) r[s + 1] = d[index[s] + 1];
    return r;
}

template <int M, int W, int N>
LineSet8<Dual<M>, W> pick(const LineSet8<Dual<N>, W>& l, const int* index, int count) {
    LineSet8<Dual<M>, W> r;
    for (int i = 0; i < 8; ++i) {
        r.pos[i] = pick<M>(l.pos[i], index, count);
        r.area_kappa[i] = pick<M>(l.area_kappa[i], index, count);
        r.kappa[i] = pick<M>(l.kappa[i], index, count);
    }
    r.alpha = pick<M>(l.alpha, index, count);
    return r;
}

// The per-point sums on Dual<M>, M the narrowest odd width that holds the
// selected partials.
template <int M, int W, int N>
void selected_sums(const LineSet8<Dual<N>, W>& l, const int* index, int count,
                   std::span<const double> x, double* out) {
    if constexpr (M < N) {
        if (count > M) return selected_sums<M + 2, W, N>(l, index, count, x, out);
    }
    const LineSet8<Dual<M>, W> narrow = pick<M>(l, index, count);
    detail::write_dual_records<M>(x.size(), static_cast<size_t>(count), out,
                                  [&](Dual<M>* r) { dual_values(narrow, x, r); });
}

// Value and selected partials per point from the full dual solve (shared
// with calcDerivs), as calcDerivs computes them; a throwing solve gives NaN.
template <int W, int N>
void calc_selected(const HamiltonLineCaches<W, N>& c, const Isotope* iso, std::span<const double> x,
                   std::span<const double> params, std::span<const bool> selected,
                   std::span<double> out) {
    constexpr int P = 9 + W;
    if (x.empty()) return;
    int index[P];
    int count = 0;
    for (int j = 0; j < P; ++j)
        if (selected[j]) index[count++] = j;
    try {
        Dual<N> seeded[P];
        seed_duals<N>(params.first(P), seeded);
        const auto l = line_set<W>(c.dual, iso, std::span<const Dual<N>, P>(seeded, P));
        selected_sums<1, W, N>(*l, index, count, x, out.data());
    } catch (...) {
        detail::fill_nan(out.data(), x.size() * static_cast<size_t>(count + 1));
    }
}

// Records {δ + p, Γ, I·w} in line order, no separators.
template <int W, class S, class List>
void line_list(const Isotope* iso, std::span<const S> p, List& out) {
    const HamiltonLines<S> lines = solve(isotope_or_none(iso), p);
    for (int m = 0; m < 8; ++m) {
        const HamiltonLine<S>& l = lines[hamilton_rank[m]];
        out.push_back({l.position + p[2], p[width_index<W>(m)], p[0] * l.intensity});
    }
}

template <int W>
std::pair<double, double> range(const Isotope* iso, std::span<const double> p) {
    double w = 0;
    for (int m = 0; m < W; ++m) w = std::max(w, std::abs(p[8 + m]));
    const HamiltonLines<double> lines = solve(isotope_or_none(iso), p);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const auto& l : lines) {
        lo = std::min(lo, l.position + p[2]);
        hi = std::max(hi, l.position + p[2]);
    }
    return {lo - 12 * w, hi + 12 * w};
}

template <int W>
void initial_guess(const Isotope* iso, const SpectrumEstimate& e, std::span<double> p) {
    const double gt = natural_width_or_default(iso);
    const double spread = e.half_depth_span - 2 * gt;
    const double k1 = iso ? std::abs(iso->sextet_span) : 0.0;
    p[0] = 1;
    p[1] = magic_angle_deg;
    p[2] = e.centroid;
    p[3] = 0;
    // Also 0 for a NaN spread.
    p[4] = spread > 0 && k1 > 0 ? spread / k1 : 0.0;
    p[5] = p[6] = p[7] = 0;
    for (int m = 0; m < W; ++m) p[8 + m] = 2.5 * gt;
    p[8 + W] = 0;
}

}  // namespace ost::hamilton_detail
