/*
 * Computes a sextet whose field follows an electronic spin hopping along a chain of six levels.
 * The spectrum template builds the hopping rates and level populations once, then solves the chain
 * for each line and point and adds the population-weighted real parts into the output. calc and
 * calcDual share that template, so values and derivatives follow the same formulas. The line list,
 * range and starting values read the same parameter order.
 */
#include "models/relaxation/spin_relax.h"

#include <cmath>
#include "core/subspec/selected_derivs_impl.h"

#include "core/spectrum/spectrum_estimate.h"
#include "models/relaxation/relax_resolvent.h"

namespace ost {

namespace {

using relax::Cplx;

// Sz/S of levels 1 … 6, stepping down by 0.4 from 1 (the inner four are the
// doubles that repeated subtraction gives).
constexpr double field_factor[6] = {
    1, 0.6, 0.19999999999999996, -0.20000000000000007, -0.6000000000000001, -1};

// Both paths: params I, I₂/I₁, I₃/I₁, δ, ε, H, ln(Ω), p, Γ, a₁₂, a₂₃, a₃₄.
template <class R>
void spin_relax_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const R> p,
                         R* out) {
    using std::exp;
    using C = Cplx<R>;
    const R& pp = p[7];
    const R omega = exp(p[6]) / k.L;
    const R omega_p = omega * pp;
    // Rates are symmetric about the middle of the chain, so five steps need only three parameters:
    // a₁₂, a₂₃, a₃₄, a₂₃, a₁₂.
    const R* strength[5] = {&p[9], &p[10], &p[11], &p[10], &p[9]};
    R lower[6], upper[6];
    // The end levels have no outer neighbour. These two zeros still matter, because the solver
    // subtracts lower + upper of each row from its diagonal.
    lower[0] = R(0.0);
    upper[5] = R(0.0);
    for (size_t l = 0; l < 5; ++l) {
        upper[l] = *strength[l] * omega;
        lower[l + 1] = omega_p * *strength[l];
    }
    // Only −Γ/2, without the rates: relax_chain_resolvent takes them off the diagonal itself, and
    // including them here would count them twice.
    const R half_width = -0.5 * p[8];

    const R p2 = pp * pp;
    const R p3 = p2 * pp;
    const R p4 = p3 * pp;
    const R p5 = p4 * pp;
    const R sum = ((((pp + 1.0) + p2) + p3) + p4) + p5;
    const R t = -0.5 * p[0] * relax::inv_pi / (p[1] + p[2] + 1.0) / sum;
    // Negative because the real parts of the solution are negative for Γ > 0; the product is a
    // positive line. Dividing by sum normalizes the populations.
    const R T[6] = {t * p5, t * p4, t * p3, t * p2, t * pp, t};

    // The line loop below adds to out, so it has to start from zero.
    for (size_t i = 0; i < x.size(); ++i) out[i] = R(0.0);
    const std::array<R, 6> w = relax::line_weights(p[1], p[2]);
    C diag[6], y[6], scratch[6];
    for (size_t j = 0; j < 6; ++j) {
        const R c = p[3] + relax::eps_sign[j] * p[4];
        const R L = k.K[j] * p[5];
        diag[0] = C(half_width, L + c);
        for (size_t l = 1; l < 5; ++l) diag[l] = C(half_width, field_factor[l] * L + c);
        diag[5] = C(half_width, c - L);
        R wT[6];
        for (size_t l = 0; l < 6; ++l) wT[l] = w[j] * T[l];
        for (size_t i = 0; i < x.size(); ++i) {
            const C z(R(0.0), R(-x[i]));
            // One solve against a right side of ones, then weighted by the populations, replaces a
            // full inverse. The point enters only through z = −i·x, so diag serves every point of
            // this line.
            relax_chain_resolvent<R>(6, &z, lower, diag, upper, y, scratch);
            R v = out[i];
            for (size_t l = 0; l < 6; ++l) v = v + y[l].real() * wT[l];
            out[i] = v;
        }
    }
}

template <class R, class List>
void spin_relax_line_list(const relax::Consts& k, std::span<const R> p, List& out) {
    for (int g = 0; g < 3; ++g) {
        // An all-NaN entry separates the groups, so the list has 3·6 + 2 = 20 entries.
        if (g > 0) out.push_back({R(relax::nan), R(relax::nan), R(relax::nan)});
        const double phi = g * -0.4 + 1;
        for (size_t j = 0; j < 6; ++j)
            out.push_back({k.K[j] * p[5] * phi + (p[3] + relax::eps_sign[j] * p[4]), R(relax::nan),
                           R(relax::nan)});
    }
}

}  // namespace

void SpinRelaxSextet::calc(std::span<const double> x, std::span<const double> p,
                           double* out) const {
    spin_relax_spectrum<double>(relax::consts(isotope), x, p, out);
}

template <int M>
void SpinRelaxSextet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                               Dual<M>* out) const {
    spin_relax_spectrum<Dual<M>>(relax::consts(isotope), x, p, out);
}

void SpinRelaxSextet::initialGuess(const SpectrumEstimate& e, std::span<double> p) const {
    const relax::Consts k = relax::consts(isotope);
    p[0] = 1;
    p[1] = 2.0 / 3;
    p[2] = 1.0 / 3;
    p[3] = e.centroid;
    p[4] = 0;
    p[5] = relax::field_guess(k, e);
    p[6] = 0;
    // p = 0 puts the whole population in level 6 and stops the upward jumps out of it, so the
    // starting curve is a static sextet.
    p[7] = 0;
    p[8] = 2.5 * natural_width_or_default(isotope);
    // S(S+1) − m(m−1) for S = 5/2 and m = 5/2, 3/2, 1/2.
    p[9] = 5;
    // 35/4 − 3/4 = 8; for m = 1/2, m(m−1) is −1/4 and the result is 9.
    p[10] = 8;
    p[11] = 9;
}

LineList SpinRelaxSextet::lineList(std::span<const double> p) const {
    LineList out;
    spin_relax_line_list<double>(relax::consts(isotope), p, out);
    return out;
}

DualLineList<13> SpinRelaxSextet::lineInfoDual(std::span<const Dual<13>> p) const {
    DualLineList<13> out;
    spin_relax_line_list<Dual<13>>(relax::consts(isotope), p, out);
    return out;
}

std::pair<double, double> SpinRelaxSextet::calcRange(std::span<const double> p) const {
    relax::RangeAcc r;
    // The full field is enough, as the inner levels only scale it down.
    relax::add_sextet_range(r, relax::consts(isotope), p[3], p[4], p[5], 12 * std::abs(p[8]));
    return r.get();
}

// Twelve parameters, but the resolvent is instantiated for odd dual widths only, hence 13.
template void SpinRelaxSextet::calcDual<13>(std::span<const double>, std::span<const Dual<13>>,
                                            Dual<13>*) const;
template class SubSpecImpl<SpinRelaxSextet>;
template class SelectedDerivs<SpinRelaxSextet>;

}  // namespace ost
