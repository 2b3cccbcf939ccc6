/*
 * Builds the spectrum of a two-component frequency vector that turns along a wave: at each wave
 * point the magnitude of the vector is the line position and its orientation sets the width. The
 * plain and the dual evaluation run the same steps, with area and phase prepared once before the
 * loop. The plot range comes from magnitudes sampled along the period, not from the computed
 * spectrum.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/spin_modulation/nmr_spin_modulation.h"
#include "models/spin_modulation/spin_modulation_kernel.h"
#include "models/spin_modulation/spiral_field.h"

namespace ost {

namespace {

using namespace spin_modulation_detail;
using T = NMR_Spiral_Spin;

// The line of a wave point with the frequency vector f, on double or
// Dual<M>: κ = 2/Γ and the area factor A·κ (A = I/n); it lies at |ν|.
template <class S>
struct WaveLine {
    S kappa, area_kappa;

    WaveLine(std::span<const S> p, const SpiralPoint<S, T>& f, const S& area) {
        // For example νc = 3 and νb = 4 give C = 9/25 = 0.36; with Γ₀ = 0.1 and ΔΓ = 0.5 the width
        // is 0.28.
        const S C = f.orientation();
        kappa = 2.0 / nmr_width(p[T::iGamma0] + p[T::iDGamma] * C);
        area_kappa = area * kappa;
    }
};

}  // namespace

void NMR_Spiral_Spin::calc(std::span<const double> x, std::span<const double> p,
                           double* out) const {
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    if (n < 1) return;
    const double area = p[iI] / n;
    // The parameter φ is in degrees, while the harmonics are summed with a phase in radians.
    const double phase_rad = p[iPhi] * deg;
    for (int i = 0; i < n; ++i) {
        const SpiralPoint<double, T> f(p, phase_rad, i, n);
        const WaveLine<double> l(p, f, area);
        for (size_t j = 0; j < x.size(); ++j)
            out[j] += nmr_line_value(x[j], f.H, l.kappa, l.area_kappa, p[iAlpha]);
    }
}

template <int M>
void NMR_Spiral_Spin::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                               Dual<M>* out) const {
    using D = Dual<M>;
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    const D area = p[iI] / n;
    const D phase_rad = p[iPhi] * deg;
    const SparseGrad<M> d_alpha(p[iAlpha]);
    for (int i = 0; i < n; ++i) {
        const SpiralPoint<D, T> f(p, phase_rad, i, n);
        const WaveLine<D> l(p, f, area);
        add_nmr_line(x, f.H, l.kappa, l.area_kappa, d_alpha, p[iAlpha].value(), out);
    }
}

void NMR_Spiral_Spin::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    std::fill(p.begin(), p.end(), 0.0);
    p[iI] = 1;
    p[iGamma0] = 0.1;
    p[iRatio] = 1;
    const auto& lines = estimate.lines;
    // With νb/νc = 1 and the other field parameters 0, the vector is νc₁·(cos qx, sin qx), whose
    // magnitude is |νc₁| everywhere. The guess is thus a single unmodulated line: lines at 10 and
    // 30 put it at 20.
    p[iNu1] = lines.size() == 2 ? (lines[0].x + lines[1].x) / 2 : estimate.centroid;
}

std::pair<double, double> NMR_Spiral_Spin::fieldExtremes(const SpiralField& field) {
    // Starting from (+∞, −∞) lets the first number replace both ends. A NaN magnitude fails both
    // comparisons and is left out.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int i = 0; i < 100; ++i) {
        // The divisor is a double, since i / 100 in integers would be 0 for every sample. t = 1 is
        // not sampled because it repeats t = 0.
        const double v = field.magnitude(i / 100.0);
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    return {lo, hi};
}

std::pair<double, double> NMR_Spiral_Spin::calcRange(std::span<const double> p) const {
    const auto [lo, hi] = fieldExtremes(spiral_field_of<T>(p));
    // The constant 0.1 keeps the range open when the magnitude does not vary and Γ₀ is 0.
    const double margin = 8 * std::abs(p[iGamma0]) + 0.1;
    return {lo - margin, hi + margin};
}

void NMR_Spiral_Spin::extraGraph(size_t index, std::span<const double> p, span2d /*covariance*/,
                                 std::vector<double>& x, std::vector<double>& y,
                                 std::vector<double>& err) const {
    spiral_graph(*this, index, p, x, y, err);
}

template void NMR_Spiral_Spin::calcDual<NMR_Spiral_Spin::N>(std::span<const double>,
                                                            std::span<const Dual<N>>,
                                                            Dual<N>*) const;
template class SubSpecImpl<NMR_Spiral_Spin>;
template class SelectedDerivs<NMR_Spiral_Spin>;

}  // namespace ost
