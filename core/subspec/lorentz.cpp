/*
 * Evaluates a single Lorentzian line from the parameters {I, δ, Γ}, on plain doubles and on dual
 * numbers that carry the partials along. The line list, line info and range pass the same
 * parameter span on to shared single-line helpers, so all of them depend on that order.
 */
#include "core/subspec/lorentz.h"

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"

namespace ost {

namespace {
constexpr double pi = 3.141592653589793;
}

// Both paths evaluate k = 2/Γ, a = I·k, u = (x − δ)·k, a/(π·(1 + u·u)) in
// this order, so the value part of the dual path equals calc bit for bit.
void LorenzLine::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    const double I = p[0], d = p[1], G = p[2];
    // Γ must be non-zero; its lower bound in the parameter table is 0.19.
    const double k = 2.0 / G;
    const double a = I * k;
    for (size_t i = 0; i < x.size(); ++i) {
        const double u = (x[i] - d) * k;
        out[i] = a / (pi * (1.0 + u * u));
    }
}

template <int M>
void LorenzLine::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                          Dual<M>* out) const {
    const Dual<M>& I = p[0];
    const Dual<M>& d = p[1];
    const Dual<M>& G = p[2];
    const Dual<M> k = Dual<M>(2.0) / G;
    const Dual<M> a = I * k;
    for (size_t i = 0; i < x.size(); ++i) {
        const Dual<M> u = (x[i] - d) * k;
        out[i] = a / (pi * (1.0 + u * u));
    }
}

void LorenzLine::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    p[0] = 1;
    p[1] = estimate.centroid;
    p[2] = 2.5 * natural_width_or_default(isotope);
}

LineList LorenzLine::lineList(std::span<const double> p) const { return single_line_list(p); }

DualLineList<3> LorenzLine::lineInfoDual(std::span<const Dual<3>> p) const {
    return single_line_info<3>(p);
}

std::pair<double, double> LorenzLine::calcRange(std::span<const double> p) const {
    return single_line_range(p);
}

// The height is what calc yields at x = δ, where u = 0 leaves a/π: I = 1 and Γ = 0.5 give 4/π ≈
// 1.273.
void LorenzLine::lorenzParams(std::span<const double> params, double* height, double* position,
                              double* width) const {
    *height = params[0] * 2 / (params[2] * pi);
    *position = params[1];
    *width = params[2];
}

// The header declares these instantiations extern, so the definitions other files link against are
// emitted here.
template class SubSpecImpl<LorenzLine>;
template class SelectedDerivs<LorenzLine>;
template void LorenzLine::calcDual(std::span<const double>, std::span<const Dual<3>>,
                                   Dual<3>*) const;

}  // namespace ost
