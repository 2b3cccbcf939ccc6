// The bodies of SDW_CDW_SextetT; included only by sdw_cdw_sextet.cpp and
// sdw_cdw_sextet_ext.cpp, one width mode each.
#pragma once

#include <algorithm>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/pv_sextet.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/density_wave/density_wave_kernel.h"
#include "models/density_wave/sdw_cdw_sextet.h"

namespace ost {

namespace density_wave_detail {

// Pair of each sextet line in sextet_lines order: outer, middle, inner,
// inner, middle, outer.
inline constexpr std::array<int, 6> line_pair = {0, 1, 2, 2, 1, 0};

// What a call fixes, on double or Dual<N>: per pair the area factor
// A = w·κ (w the pair's area per line and wave point) and κ = 2/width, and α.
template <class S, class T>
struct SextetCall {
    std::array<S, 3> area_kappa, kappa;
    S alpha;

    SextetCall(std::span<const S> p, int n) {
        const S& I = p[T::iI];
        const S& r2 = p[T::iI2];
        const S& r3 = p[T::iI3];
        // Each pair has two lines, so the six areas add up to 2·G·(1 + r2 + r3) = I/n, and n wave
        // points together give I. With I = 1, n = 1 and ratios 2/3 and 1/3, G is 0.25 and the
        // areas per line are 0.25, 1/6 and 1/12.
        const S G = (0.5 * I) / (n * (1.0 + r2 + r3));
        const std::array<S, 3> w = {G, G * r2, G * r3};
        const S& G1 = p[T::iGamma];
        std::array<S, 3> width = {G1, G1, G1};
        // With one width p[iGamma + 1] is α and not a ratio, so it must not be read here; the
        // three widths then stay equal.
        if constexpr (T::width_count == 3) {
            width[1] = G1 * p[T::iGamma + 1];
            width[2] = G1 * p[T::iGamma + 2];
        }
        for (int c = 0; c < 3; ++c) {
            // Scales a distance to half widths: an offset of width/2 gives u = 1. A width of 0
            // would divide by zero; the lower bounds in width_rows, 0.19 and 0.01, exclude it.
            kappa[c] = 2.0 / width[c];
            area_kappa[c] = w[c] * kappa[c];
        }
        alpha = p[T::iAlpha];
    }
};

}  // namespace density_wave_detail

template <bool SeparateWidths>
void SDW_CDW_SextetT<SeparateWidths>::calc(std::span<const double> x, std::span<const double> p,
                                           double* out) const {
    using namespace density_wave_detail;
    // Cleared before the early return, so a call without wave points still leaves a defined zero
    // spectrum.
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    if (n < 1) return;
    const SextetCall<double, SDW_CDW_SextetT> call(p, n);
    const double phase_rad = p[iPhi] * pi / 180.0;
    for (int i = 0; i < n; ++i) {
        // Field, shift and coupling depend on the wave point but not on x, so the six positions
        // are found once per point.
        const WaveQuantities<double, SDW_CDW_SextetT> w(p, WavePointAt(i, n), phase_rad);
        const std::array<double, 6> pos = sextet_lines(isotope, w.delta, w.coupling, w.H);
        for (size_t j = 0; j < x.size(); ++j) {
            double t = 0;
            for (int l = 0; l < 6; ++l) {
                const int c = line_pair[l];
                t += call.area_kappa[c] *
                     pseudo_voigt_value((x[j] - pos[l]) * call.kappa[c], call.alpha);
            }
            out[j] += t;
        }
    }
}

// Line l at P = δ + σ·ε + c·H (sextet_lines) with pair c(l), term A·S(u, α),
// u = (x − P)·κ:
//   (A·S)' = S·A' + A·S_u·((x − P)·κ' − κ·(δ' + σ·ε' + c·H')) + A·S_α·α'.
template <bool SeparateWidths>
template <int M>
void SDW_CDW_SextetT<SeparateWidths>::calcDual(std::span<const double> x,
                                               std::span<const Dual<M>> p, Dual<M>* out) const {
    using namespace density_wave_detail;
    using D = Dual<M>;
    // The factors that do not depend on x run on dual numbers, the line loop on plain doubles with
    // hand-written partials; the two meet once per x through the chain rule above.
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    const SextetCall<D, SDW_CDW_SextetT> call(p, n);
    double area_kappa[3], kappa[3];
    // These gradients are the same at every x and wave point, so they are taken once per call.
    std::array<SparseGrad<M>, 3> d_area_kappa = {SparseGrad<M>(call.area_kappa[0]),
                                                 SparseGrad<M>(call.area_kappa[1]),
                                                 SparseGrad<M>(call.area_kappa[2])};
    std::array<SparseGrad<M>, 3> d_kappa = {
        SparseGrad<M>(call.kappa[0]), SparseGrad<M>(call.kappa[1]), SparseGrad<M>(call.kappa[2])};
    const SparseGrad<M> d_alpha(call.alpha);
    for (int c = 0; c < 3; ++c) {
        area_kappa[c] = call.area_kappa[c].value();
        kappa[c] = call.kappa[c].value();
    }
    const double alpha = call.alpha.value();

    // ∂P/∂ε and ∂P/∂H per line.
    const double k1 = isotope ? isotope->sextet_span : 0.0;
    const double k2 = isotope ? isotope->alpha : 0.0;
    const double k3 = isotope ? isotope->beta : 0.0;
    const double c1 = 0.5 * k1, c2 = 0.5 * k1 * k2, c3 = 0.5 * k1 * k3;
    // sigma and slope must follow the line order and signs of sextet_lines, or the partials would
    // not belong to the positions behind the value. Lines l and 5 − l share sigma and have
    // opposite slopes: ε moves a pair together, H drives it apart.
    const std::array<double, 6> sigma = {1, -1, -1, -1, -1, 1};
    const std::array<double, 6> slope = {c1, c2, c3, -c3, -c2, -c1};

    const D phase_rad = p[iPhi] * pi / 180.0;
    for (int i = 0; i < n; ++i) {
        const WaveQuantities<D, SDW_CDW_SextetT> w(p, WavePointAt(i, n), phase_rad);
        const std::array<double, 6> pos =
            sextet_lines(isotope, w.delta.value(), w.coupling.value(), w.H.value());
        for (size_t j = 0; j < x.size(); ++j) {
            double t = 0, a_delta = 0, a_eps = 0, a_H = 0, s_alpha = 0;
            double s_area[3] = {0, 0, 0}, s_kappa[3] = {0, 0, 0};
            for (int l = 0; l < 6; ++l) {
                const int c = line_pair[l];
                const double dx = x[j] - pos[l];
                const auto [s, s_u, s_a] = pseudo_voigt_terms(dx * kappa[c], alpha);
                t += area_kappa[c] * s;
                // Partial of the term by the line position: u = dx·κ falls by κ per unit of P,
                // hence the minus sign. δ, ε and H act through P alone and share it.
                const double c_pos = -(area_kappa[c] * s_u * kappa[c]);
                a_delta += c_pos;
                a_eps += sigma[l] * c_pos;
                a_H += slope[l] * c_pos;
                s_area[c] += s;
                // ∂u/∂κ is dx. This covers κ acting through the line shape; its part in the area
                // factor comes in through s_area.
                s_kappa[c] += area_kappa[c] * s_u * dx;
                s_alpha += area_kappa[c] * s_a;
            }
            D& o = out[j];
            // Gradients are multiplied in only after the six lines are summed, once per x instead
            // of once per line.
            accumulate(o, t, a_delta, w.delta, a_eps, w.coupling, a_H, w.H);
            for (int c = 0; c < 3; ++c) {
                d_area_kappa[c].add_to(o, s_area[c]);
                d_kappa[c].add_to(o, s_kappa[c]);
            }
            d_alpha.add_to(o, s_alpha);
        }
    }
}

template <bool SeparateWidths>
void SDW_CDW_SextetT<SeparateWidths>::initialGuess(const SpectrumEstimate& estimate,
                                                   std::span<double> p) const {
    std::fill(p.begin(), p.end(), 0.0);
    const WaveGuess g = density_wave_guess(density_wave_detail::bound(isotope), estimate);
    p[iI] = 1;
    // Outer, middle and inner lines start at 3 : 2 : 1.
    p[iI2] = 2.0 / 3.0;
    p[iI3] = 1.0 / 3.0;
    p[iDelta0] = g.delta0;
    p[iGamma] = 2.5 * natural_width_or_default(isotope);
    // Ratios of 1 start the three widths equal; with one width the loop makes no pass.
    for (size_t k = 1; k < width_count; ++k) p[iGamma + k] = 1;
    p[iH1] = g.h1;
    p[iPhi] = 90;
}

template <bool SeparateWidths>
std::pair<double, double> SDW_CDW_SextetT<SeparateWidths>::calcRange(
    std::span<const double> p) const {
    return sdw_range(density_wave_detail::bound(isotope), p[iDelta0], p[iEps0], p[iH0], p[iGamma],
                     p.template subspan<iH1, wave_harmonics>(),
                     p.template subspan<iD2, wave_harmonics>());
}

template <bool SeparateWidths>
void SDW_CDW_SextetT<SeparateWidths>::extraGraph(size_t index, std::span<const double> p,
                                                 span2d covariance, std::vector<double>& x,
                                                 std::vector<double>& y,
                                                 std::vector<double>& err) const {
    // With one width h takes indexes 10 to 17, φ is 18 and the shift harmonics take 19 to 26, the
    // last of the 27 parameters.
    getGraph(graph_args, index, x, y, err, covariance, p[iH0],
             p.template subspan<iH1, wave_harmonics>(), p[iPhi],
             p.template subspan<iD2, wave_harmonics>());
}

}  // namespace ost
