/*
 * Sums one line per wave point into a spectrum, once on plain doubles and once on dual numbers
 * that carry the partials, and supplies the start values, plot range and extra graphs of the same
 * type. Both evaluations clear the output, take sn at evenly spaced points of one period and let
 * WaveLine turn it into position, κ and area factor, so value and derivative paths share one
 * formula.
 */
#include <algorithm>
#include <cmath>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/spin_modulation/nmr_spin_modulation.h"
#include "models/spin_modulation/spin_modulation_kernel.h"

namespace ost {

namespace {

using namespace spin_modulation_detail;
using T = NMR_AnharmonicSpinModulation;

// The line of a wave point from s = sn(t, |m|), on double or Dual<M>:
// position ν, κ = 2/Γ and the area factor (I/n)·κ.
template <class S>
struct WaveLine {
    S nu, kappa, area_kappa;

    WaveLine(std::span<const S> p, const S& sn, bool easy_axis, double q) {
        const S s2 = sn * sn;
        S P, width;
        // In both branches P = 1 goes with the width Γ₀ and P = −0.5 with Γ₀ + ΔΓ; only the s² at
        // which they occur swaps (1 and 0 for the easy axis, 0 and 1 for the easy plane).
        if (easy_axis) {
            P = 1.5 * s2 - 0.5;
            width = p[T::iDGamma] * (1.0 - s2) + p[T::iGamma0];
        } else {
            P = 1.0 - 1.5 * s2;
            width = p[T::iDGamma] * s2 + p[T::iGamma0];
        }
        nu = P * p[T::iNuAn] + p[T::iNuIs];
        kappa = 2.0 / nmr_width(width);
        area_kappa = (p[T::iI] * q) * kappa;
    }
};

}  // namespace

void NMR_AnharmonicSpinModulation::calc(std::span<const double> x, std::span<const double> p,
                                        double* out) const {
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    if (n < 1) return;
    // A NaN m fails this test and takes the easy-plane branch, the same choice EllipticSlope makes
    // for calcDual.
    const bool easy_axis = p[iM] >= 0;
    const EllipticPeriod period(easy_axis ? p[iM] : -p[iM]);
    const double q = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        // The points run from −½ up to but not including +½, which is the same phase as −½ and
        // would count twice. With n = 4 they are −0.5, −0.25, 0 and 0.25, so s² is 0, 1, 0, 1.
        const WaveLine<double> l(p, period.at(i * q - 0.5).sn, easy_axis, q);
        for (size_t j = 0; j < x.size(); ++j)
            out[j] += nmr_line_value(x[j], l.nu, l.kappa, l.area_kappa, p[iAlpha]);
    }
}

template <int M>
void NMR_AnharmonicSpinModulation::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                            Dual<M>* out) const {
    using D = Dual<M>;
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    const SparseGrad<M> d_alpha(p[iAlpha]);
    // Takes m with its sign, unlike EllipticPeriod in calc: the sign picks the branch and the sign
    // of the slopes.
    const EllipticSlope slope(p[iM].value());
    const double q = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        const double t = i * q - 0.5;
        const EllipticSlope::Values e = slope.at(t);
        const D s = elliptic_at(e.sn, e.dsn, p[iM]);
        const WaveLine<D> l(p, s, slope.easyAxis(), q);
        add_nmr_line(x, l.nu, l.kappa, l.area_kappa, d_alpha, p[iAlpha].value(), out);
    }
}

void NMR_AnharmonicSpinModulation::initialGuess(const SpectrumEstimate& estimate,
                                                std::span<double> p) const {
    std::fill(p.begin(), p.end(), 0.0);
    p[iI] = 1;
    p[iNuIs] = estimate.centroid;
    p[iGamma0] = 0.1;
    p[iAlpha] = 1;
    // Lines at 10 and 40 give νis = 20, νan = 20 and Γ₀ = 3, so that P = −0.5 falls on 10 and P =
    // 1 on 40.
    if (estimate.lines.size() == 2) {
        const double p1 = estimate.lines[0].x, p2 = estimate.lines[1].x;
        p[iNuIs] = (2 * p1 + p2) / 3;
        p[iNuAn] = 2 * (p2 - p1) / 3;
        p[iGamma0] = (p2 - p1) / 10;
    }
}

std::pair<double, double> NMR_AnharmonicSpinModulation::calcRange(std::span<const double> p) const {
    // P stays within −0.5 … 1, so |νan| reaches every line position on either side, and 8·Γ₀ is
    // left for the tails.
    const double spread = std::abs(p[iNuAn]) + 8 * p[iGamma0];
    return {p[iNuIs] - spread, p[iNuIs] + spread};
}

void NMR_AnharmonicSpinModulation::extraGraph(size_t index, std::span<const double> p,
                                              span2d /*covariance*/, std::vector<double>& x,
                                              std::vector<double>& y,
                                              std::vector<double>& err) const {
    if (index == 1)
        anharmonic_angle_profile(qxPoints, WaveView, p[iM], x, y, err);
    else if (index == 2)
        field_histogram(qxPoints, HPoints, DPoints, anharmonic_field(p[iM], p[iNuIs], p[iNuAn]), x,
                        y, err);
}

template void NMR_AnharmonicSpinModulation::calcDual<NMR_AnharmonicSpinModulation::N>(
    std::span<const double>, std::span<const Dual<N>>, Dual<N>*) const;
template class SubSpecImpl<NMR_AnharmonicSpinModulation>;
template class SelectedDerivs<NMR_AnharmonicSpinModulation>;

}  // namespace ost
