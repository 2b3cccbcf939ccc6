/*
 * Computes the spectrum of two lines, at δ+ε and δ−ε, that exchange at a rate set by ln(Ω), in
 * closed form at each point. One template serves both calc and calcDual, so values and derivatives
 * follow the same formula. The starting values and the range use the same parameter order.
 */
#include <cmath>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/relaxation/efg_relax.h"

namespace ost {

namespace {

using relax::Cplx;

// Params I, R = I₂/I₁, δ, ε, ln(Ω), Γ.
template <class R>
void fluctuating_efg_spectrum(const relax::Consts& k, std::span<const double> x,
                              std::span<const R> p, R* out) {
    using std::exp;
    using C = Cplx<R>;
    const R omega = exp(p[4]) / k.L;
    // The two shares sum to 1: R = 3 gives 0.25 to the line at δ−ε and 0.75 to the one at δ+ε.
    const R w_minus = 1.0 / (p[1] + 1.0);
    const R w_plus = 1.0 - w_minus;
    const R h = p[5] / 2.0 + omega;
    const R up = p[2] + p[3];
    const R down = p[2] - p[3];
    const R scale = p[0] * relax::inv_pi;
    for (size_t i = 0; i < x.size(); ++i) {
        const C F = C(w_plus) / C(h, up - x[i]) + C(w_minus) / C(h, down - x[i]);
        // Closed form of the series F + F²·ω + …; at ω = 0 two Lorentzians of half width Γ/2
        // remain. For Γ > 0, |F| ≤ 1/h < 1/ω, so the divisor can't vanish.
        const C q = F / (C(1.0) - F * omega);
        out[i] = scale * q.real();
    }
}

}  // namespace

void FluctuatingEFG::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    fluctuating_efg_spectrum<double>(relax::consts(isotope), x, p, out);
}

template <int M>
void FluctuatingEFG::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                              Dual<M>* out) const {
    fluctuating_efg_spectrum<Dual<M>>(relax::consts(isotope), x, p, out);
}

void FluctuatingEFG::initialGuess(const SpectrumEstimate& e, std::span<double> p) const {
    const double gt = natural_width_or_default(isotope);
    p[0] = 1;
    p[1] = 1;
    p[2] = e.centroid;
    // Starts away from 0: at ε = 0 the lines coincide, and R and Ω drop out of the formula with
    // zero derivatives.
    p[3] = 3 * gt;
    p[4] = 0;
    p[5] = 2.5 * gt;
}

LineList FluctuatingEFG::lineList(std::span<const double> p) const {
    LineList out;
    relax::efg_line_list<double>(p, 2, out);
    return out;
}

DualLineList<7> FluctuatingEFG::lineInfoDual(std::span<const Dual<7>> p) const {
    DualLineList<7> out;
    relax::efg_line_list<Dual<7>>(p, 2, out);
    return out;
}

std::pair<double, double> FluctuatingEFG::calcRange(std::span<const double> p) const {
    return relax::efg_range(p[2], p[3], p[5]);
}

template void FluctuatingEFG::calcDual<7>(std::span<const double>, std::span<const Dual<7>>,
                                          Dual<7>*) const;
template class SubSpecImpl<FluctuatingEFG>;
template class SelectedDerivs<FluctuatingEFG>;

}  // namespace ost
