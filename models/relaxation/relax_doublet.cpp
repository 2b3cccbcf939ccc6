/*
 * Computes a spectrum as the weighted sum of two independent exchange pairs, one per doublet line.
 * A single template serves calc and calcDual, and another fills both line lists, so values and
 * derivatives follow the same formulas. All functions rely on the parameter order of the table in
 * the header.
 */
#include "models/relaxation/relax_doublet.h"

#include <algorithm>
#include <cmath>
#include "core/subspec/selected_derivs_impl.h"

#include "core/spectrum/spectrum_estimate.h"
#include "models/relaxation/two_state_line.h"

namespace ost {

namespace {

// Both paths: params I, r, δA, εA, δB, εB, ln(ΩAB), ρ, Γ.
template <class R>
void doublet_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const R> p,
                      R* out) {
    using std::exp;
    const R& rho = p[7];
    const R w = p[8] / 2.0;
    // Inverse of the summed rates ΩAB + ΩBA = ΩAB·(1 + ρ), brought to the velocity scale by L;
    // ln(ΩAB) = 0 and ρ = 1 give L/2.
    const R tau = k.L / (exp(p[6]) * (1.0 + rho));
    // Stationary population of A minus that of B: ρ = 3 means 0.75 − 0.25 = 0.5, ρ = 1 gives 0.
    const R pd = (rho - 1.0) / (rho + 1.0);
    const auto lower = ExchangePair<R>::of_sites(p[2] - p[3], p[4] - p[5], w, tau, pd);
    const auto upper = ExchangePair<R>::of_sites(p[2] + p[3], p[4] + p[5], w, tau, pd);
    const R K = p[0] * relax::inv_pi / (w * (1.0 + p[1]));
    for (size_t i = 0; i < x.size(); ++i) out[i] = K * (lower.at(x[i]) + p[1] * upper.at(x[i]));
}

template <class R, class List>
void doublet_line_list(std::span<const R> p, List& out) {
    const R n(relax::nan);
    out.push_back({p[2] - p[3], n, n});
    out.push_back({p[2] + p[3], n, n});
    out.push_back({n, n, n});
    out.push_back({p[4] - p[5], n, n});
    out.push_back({p[4] + p[5], n, n});
}

}  // namespace

void RelaxDoublet::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    doublet_spectrum<double>(relax::consts(isotope), x, p, out);
}

template <int M>
void RelaxDoublet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                            Dual<M>* out) const {
    doublet_spectrum<Dual<M>>(relax::consts(isotope), x, p, out);
}

// Both sites start as the same doublet, equally populated (ρ = 1), with ln(ΩAB) = 0.
void RelaxDoublet::initialGuess(const SpectrumEstimate& e, std::span<double> p) const {
    const double gt = natural_width_or_default(isotope);
    p[0] = 1;
    p[1] = 1;
    p[2] = e.centroid;
    p[3] = 3 * gt;
    p[4] = e.centroid;
    p[5] = 3 * gt;
    p[6] = 0;
    p[7] = 1;
    p[8] = 2.5 * gt;
}

LineList RelaxDoublet::lineList(std::span<const double> p) const {
    LineList out;
    doublet_line_list<double>(p, out);
    return out;
}

DualLineList<9> RelaxDoublet::lineInfoDual(std::span<const Dual<9>> p) const {
    DualLineList<9> out;
    doublet_line_list<Dual<9>>(p, out);
    return out;
}

// ε may be negative, hence the magnitudes. With δ = 0 and 1, ε = −0.5 and 0.2, Γ = 0.25 the range
// is −3.5 … 4.5.
std::pair<double, double> RelaxDoublet::calcRange(std::span<const double> p) const {
    const double e = std::max(std::abs(p[3]), std::abs(p[5]));
    const double w = 12 * std::abs(p[8]);
    return {std::min(p[2], p[4]) - e - w, std::max(p[2], p[4]) + e + w};
}

template void RelaxDoublet::calcDual<9>(std::span<const double>, std::span<const Dual<9>>,
                                        Dual<9>*) const;
template class SubSpecImpl<RelaxDoublet>;
template class SelectedDerivs<RelaxDoublet>;

}  // namespace ost
