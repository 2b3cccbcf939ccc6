#include "models/relaxation/two_state_relax.h"

#include <cmath>

#include "core/subspec/selected_derivs_impl.h"
#include "core/text/spectrum_estimate.h"
#include "models/relaxation/relax_resolvent.h"

namespace ost {

namespace {

using relax::Cplx;

// Both paths: params I, I₂/I₁, I₃/I₁, δA, εA, HA, δB, εB, HB, ln(ΩAB), ρ, Γ.
template <class R>
void spectrum(const relax::Consts& k, std::span<const double> x, std::span<const R> p, R* out) {
    using std::exp;
    using C = Cplx<R>;
    const R& I = p[0];
    const R& rho = p[10];
    const R omega_ab = exp(p[9]) / k.L;
    const R omega_ba = omega_ab * rho;
    const R t = -0.5 * I * relax::inv_pi / (p[1] + p[2] + 1.0) / (rho + 1.0);
    const R tA = rho * t;
    const R& tB = t;
    for (size_t i = 0; i < x.size(); ++i) out[i] = R(0.0);
    const R half_width = -0.5 * p[11];
    const std::array<R, 6> w = relax::line_weights(p[1], p[2]);
    const R lower[2] = {R(0.0), omega_ba};
    const R upper[2] = {omega_ab, R(0.0)};
    C diag[2], y[2], scratch[2];
    for (size_t j = 0; j < 6; ++j) {
        const R posA = k.K[j] * p[5] + (p[3] + relax::eps_sign[j] * p[4]);
        const R posB = k.K[j] * p[8] + (p[6] + relax::eps_sign[j] * p[7]);
        diag[0] = C(half_width, posA);
        diag[1] = C(half_width, posB);
        for (size_t i = 0; i < x.size(); ++i) {
            const C z(R(0.0), R(-x[i]));
            relax_chain_resolvent<R>(2, &z, lower, diag, upper, y, scratch);
            out[i] = (y[0].real() * tA + y[1].real() * tB) * w[j] + out[i];
        }
    }
}

template <class R, class List>
void line_list(const relax::Consts& k, std::span<const R> p, List& out) {
    for (size_t site = 0; site < 2; ++site) {
        if (site == 1) out.push_back({R(relax::nan), R(relax::nan), R(relax::nan)});
        const size_t f = 3 + 3 * site;
        for (size_t j = 0; j < 6; ++j)
            out.push_back({(p[f] + relax::eps_sign[j] * p[f + 1]) + k.K[j] * p[f + 2],
                           R(relax::nan), R(relax::nan)});
    }
}

}  // namespace

void TwoStateRelaxSextet::calc(std::span<const double> x, std::span<const double> p,
                               double* out) const {
    spectrum<double>(relax::consts(isotope), x, p, out);
}

template <int M>
void TwoStateRelaxSextet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                   Dual<M>* out) const {
    spectrum<Dual<M>>(relax::consts(isotope), x, p, out);
}

void TwoStateRelaxSextet::initialGuess(const SpectrumEstimate& e, std::span<double> p) const {
    const relax::Consts k = relax::consts(isotope);
    const double H = relax::field_guess(k, e);
    p[0] = 1;
    p[1] = 2.0 / 3;
    p[2] = 1.0 / 3;
    p[3] = e.centroid;
    p[4] = 0;
    p[5] = H;
    p[6] = e.centroid;
    p[7] = 0;
    p[8] = H;
    p[9] = 0;
    p[10] = 1;
    p[11] = 2.5 * natural_width_or_default(isotope);
}

LineList TwoStateRelaxSextet::lineList(std::span<const double> p) const {
    LineList out;
    line_list<double>(relax::consts(isotope), p, out);
    return out;
}

DualLineList<13> TwoStateRelaxSextet::lineInfoDual(std::span<const Dual<13>> p) const {
    DualLineList<13> out;
    line_list<Dual<13>>(relax::consts(isotope), p, out);
    return out;
}

std::pair<double, double> TwoStateRelaxSextet::calcRange(std::span<const double> p) const {
    const relax::Consts k = relax::consts(isotope);
    const double w = 12 * std::abs(p[11]);
    relax::RangeAcc r;
    relax::add_sextet_range(r, k, p[3], p[4], p[5], w);
    relax::add_sextet_range(r, k, p[6], p[7], p[8], w);
    return r.get();
}

template void TwoStateRelaxSextet::calcDual<13>(std::span<const double>, std::span<const Dual<13>>,
                                                Dual<13>*) const;
template class SubSpecImpl<TwoStateRelaxSextet>;
template class SelectedDerivs<TwoStateRelaxSextet>;

}  // namespace ost
