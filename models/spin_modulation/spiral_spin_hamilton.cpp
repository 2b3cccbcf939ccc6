/*
 * Sums one Hamiltonian line set per point of a spiral field wave, as plain values or with
 * partials. Both paths fix the call constants first, then at each wave point turn the parameters
 * into a field, the field into a direction, and add that point's lines to the output. The starting
 * values, the x range and the graphs rest on the same parameter indexes and field description.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/hamilton/hamilton.h"
#include "models/spin_modulation/spin_modulation_kernel.h"
#include "models/spin_modulation/spiral_field.h"
#include "models/spin_modulation/spiral_spin.h"

namespace ost {

namespace {

using namespace spin_modulation_detail;
using T = Spiral_Spin_Hamilton;

// The field's azimuth and the gradient's asymmetry are 0.
template <class S>
HamiltonCall<S> hamilton_call(std::span<const S> p, int n) {
    // Both zeros are constants without partials, so HamiltonChain::add drops these two inputs from
    // its chain rule.
    return hamilton_call_of<T>(p, n, S(0.0), S(0.0));
}

// The direction of the field f: cosθ = Hc/|H|, sinθ = Hb/|H|; along ±c by
// the sign of Hc where |H| = 0.
template <class S>
struct Direction {
    S cos_theta, sin_theta;

    explicit Direction(const SpiralPoint<S, T>& f) {
        // Dividing by a zero |H| would give NaN, so this case is split off; a zero Hc counts as
        // positive.
        if (value_of(f.H) == 0) {
            cos_theta = value_of(f.Hc) < 0 ? -1.0 : 1.0;
            sin_theta = 0.0;
        } else {
            // With Hc = 3 and Hb = 4, |H| is 5 and the direction is (0.6, 0.8).
            cos_theta = f.Hc / f.H;
            sin_theta = f.Hb / f.H;
        }
    }
};

}  // namespace

void Spiral_Spin_Hamilton::calc(std::span<const double> x, std::span<const double> p,
                                double* out) const {
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    // Leaves the zeroed output in place and keeps n out of the divisions I/n and 2π/n.
    if (n < 1) return;
    const Isotope& iso = bound(isotope);
    const HamiltonCall<double> call = hamilton_call(p, n);
    const double phase_rad = p[iPhi] * deg;
    for (int i = 0; i < n; ++i) {
        const SpiralPoint<double, T> f(p, phase_rad, i, n);
        const Direction<double> d(f);
        // Adds to out, which is why it is cleared first; each point carries area I/n.
        add_hamilton(x, iso, call, f.H, d.cos_theta, d.sin_theta, out);
    }
}

template <int M>
void Spiral_Spin_Hamilton::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                    Dual<M>* out) const {
    using D = Dual<M>;
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    // Built once, since only H, cosθ and sinθ change between wave points.
    const HamiltonChain<M> chain(bound(isotope), hamilton_call(p, n));
    const D phase_rad = p[iPhi] * deg;
    for (int i = 0; i < n; ++i) {
        const SpiralPoint<D, T> f(p, phase_rad, i, n);
        const Direction<D> d(f);
        chain.add(x, f.H, d.cos_theta, d.sin_theta, out);
    }
}

void Spiral_Spin_Hamilton::initialGuess(const SpectrumEstimate& estimate,
                                        std::span<double> p) const {
    // hamilton_guess zeroes all of p first, so hb/hc must be set after it.
    p[iH1] = hamilton_guess<T>(isotope, estimate, p);
    p[iRatio] = 1;
}

std::pair<double, double> Spiral_Spin_Hamilton::calcRange(std::span<const double> p) const {
    const Isotope& iso = bound(isotope);
    const double H = spiral_field_of<T>(p).bound();
    const double W = 12 * std::abs(p[iGamma]);
    // The inverted infinite limits let the first line set both ends.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // The pairs are (cosθ, sinθ). With Γ = 0.25, each line reaches 3 to either side.
    for (const auto& [c, s] : {std::pair{1.0, 0.0}, std::pair{0.0, 1.0}}) {
        HamiltonLines<double> lines;
        hamilton_lines(lines, iso, p[iQ], H, c, s, 0.0, 0.0, p[iGammaRay]);
        for (const HamiltonLine<double>& l : lines) {
            const double v = l.position + p[iDelta];
            if (v - W < lo) lo = v - W;
            if (v + W > hi) hi = v + W;
        }
    }
    return {lo, hi};
}

void Spiral_Spin_Hamilton::extraGraph(size_t index, std::span<const double> p,
                                      span2d /*covariance*/, std::vector<double>& x,
                                      std::vector<double>& y, std::vector<double>& err) const {
    spiral_mossbauer_graph(*this, index, p, x, y, err);
}

// The template's body is in this source, so the width the header declares extern is instantiated
// here.
template void Spiral_Spin_Hamilton::calcDual<Spiral_Spin_Hamilton::N>(std::span<const double>,
                                                                      std::span<const Dual<N>>,
                                                                      Dual<N>*) const;
template class SubSpecImpl<Spiral_Spin_Hamilton>;
template class SelectedDerivs<Spiral_Spin_Hamilton>;

}  // namespace ost
