/*
 * Evaluates two six-line spectra whose magnetic field changes in time, one flipping between +Hn
 * and −Hn, the other jumping to random orientations. For each model, calc and calcDual run one
 * template, on double or on dual numbers, which first turns the parameters into rates, positions
 * and weights and then loops over the points. A shared base supplies the starting values, line
 * lists and range from the static sextet, with the width at index G. The template bodies stand
 * here, so the instantiations at the end have to match the extern declarations in the header.
 */
#include "models/relaxation/relax_sextet.h"

#include <cmath>
#include "core/subspec/selected_derivs_impl.h"

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pv_sextet.h"
#include "models/relaxation/two_state_line.h"

namespace ost {

namespace {

using relax::Cplx;

// Static line positions for δ, ε and the field, at indices 3 to 5 in both models. The dual call
// passes two more arguments, held at zero.
template <class R>
std::array<R, 6> positions(const Isotope* iso, std::span<const R> p) {
    if constexpr (std::is_same_v<R, double>)
        return sextet_lines(iso, p[3], p[4], p[5]);
    else
        return sextet_lines(iso, p[3], p[4], p[5], R(0.0), R(0.0));
}

// Params I, r₂, r₃, δ, ε, Hn, ln(ΩAB), ρ, Γ.
template <class R>
void two_state_spectrum(const Isotope* iso, std::span<const double> x, std::span<const R> p,
                        R* out) {
    using std::exp;
    const relax::Consts k = relax::consts(iso);
    const R& rho = p[7];
    const R w = p[8] / 2.0;
    // With kAB = exp(p[6])/L and kBA = ρ·kAB this is τ = 1/(kAB + kBA).
    const R tau = k.L / (exp(p[6]) * (1.0 + rho));
    // Balance, pA·kAB = pB·kBA, gives pA/pB = ρ, so this is pA − pB: ρ = 3 means 0.75 − 0.25 =
    // 0.5.
    const R pd = (rho - 1.0) / (rho + 1.0);
    const std::array<R, 6> L = positions<R>(iso, p);
    const std::array<R, 6> W = relax::line_weights(p[1], p[2]);
    // Line j at +Hn exchanges with its mirror 5 − j at −Hn.
    const auto pair = [&](size_t j) {
        return ExchangePair<R>::of_sites(L[j], L[5 - j], w, tau, pd);
    };
    // Built once per call, since only a = c − x changes with the point. Pairs j and 5 − j join the
    // same two positions with the sites swapped, which flips the sign of p·t, so they differ
    // unless ρ = 1.
    const std::array<ExchangePair<R>, 6> pairs = {pair(0), pair(1), pair(2),
                                                  pair(3), pair(4), pair(5)};
    // Each pair integrates to π·w, so dividing by both keeps the area independent of the width and
    // the rate.
    const R K = p[0] / 2.0 * relax::inv_pi / (w * (1.0 + p[1] + p[2]));
    for (size_t i = 0; i < x.size(); ++i) {
        R s = W[0] * pairs[0].at(x[i]);
        for (size_t j = 1; j < 6; ++j) s = s + W[j] * pairs[j].at(x[i]);
        out[i] = K * s;
    }
}

// Params I, r₂, r₃, δ, ε, H, ln(Ω), Γ.
template <class R>
void fluctuating_spectrum(const Isotope* iso, std::span<const double> x, std::span<const R> p,
                          R* out) {
    using std::exp;
    using C = Cplx<R>;
    const relax::Consts k = relax::consts(iso);
    const R omega = exp(p[6]) / k.L;
    const R o = 0.5 / (1.0 + p[1] + p[2]);
    const R r2o = p[1] * o;
    // Equal to r₃·o, but taken as the remainder so that the six weights sum to 1: r₂ = 2/3 and r₃
    // = 1/3 give 0.25, 1/6 and 1/12, together 0.5, and each occurs twice.
    const R r3o = 0.5 - o - r2o;
    const std::array<R, 6> c = {o, r2o, r3o, r3o, r2o, o};
    const std::array<R, 6> L = positions<R>(iso, p);
    const R A = p[7] / 2.0 + omega;
    const R scale = p[0] * relax::inv_pi;
    for (size_t i = 0; i < x.size(); ++i) {
        C G = C(c[0]) / C(A, L[0] - x[i]);
        for (size_t j = 1; j < 6; ++j) G = G + C(c[j]) / C(A, L[j] - x[i]);
        // Sums the series G + G·Ω·G + … over the number of jumps. For Γ > 0 and weights ≥ 0, |Ω·G|
        // ≤ Ω/(Γ/2 + Ω) < 1, so the denominator cannot vanish. If all six lines met at x, G = 1/A
        // and q = 1/(A − Ω) = 2/Γ, the peak without relaxation.
        const C q = G / (C(1.0) - G * omega);
        out[i] = scale * q.real();
    }
}

template <class R, class List>
void sextet_line_list(const Isotope* iso, std::span<const R> p, List& out) {
    for (const R& pos : positions<R>(iso, p)) out.push_back({pos, R(relax::nan), R(relax::nan)});
}

std::pair<double, double> sextet_range(const Isotope* iso, double delta, double eps, double H,
                                       double gamma) {
    // The absolute value keeps the margin positive when Γ is negative.
    const double h = 12 * std::abs(gamma);
    relax::RangeAcc r;
    for (double pos : sextet_lines(iso, delta, eps, H)) r.add(pos, h);
    return r.get();
}

}  // namespace

// ---- Two state magnetic relaxation

void RelaxSextet::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    two_state_spectrum<double>(isotope, x, p, out);
}

template <int M>
void RelaxSextet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                           Dual<M>* out) const {
    two_state_spectrum<Dual<M>>(isotope, x, p, out);
}

// ---- Isotropic magnetic hyperfine field relaxation

void FluctuatingMMF::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    fluctuating_spectrum<double>(isotope, x, p, out);
}

template <int M>
void FluctuatingMMF::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                              Dual<M>* out) const {
    fluctuating_spectrum<Dual<M>>(isotope, x, p, out);
}

// ---- Shared parts

template <class Self, size_t G, class DVTx>
void StaticSextetBase<Self, G, DVTx>::initialGuess(const SpectrumEstimate& e,
                                                   std::span<double> p) const {
    p[0] = 1;
    p[1] = 2.0 / 3;
    p[2] = 1.0 / 3;
    p[3] = e.centroid;
    p[4] = 0;
    p[5] = relax::field_guess_from_span(relax::consts(isotope), e);
    // A logarithm: 0 stands for exp(0) = 1, not for a field at rest.
    p[6] = 0;
    // Runs only for G = 8, where it sets the rate ratio p[7] to 1, equal populations. For G = 7 it
    // is empty, and p[7] is the width set below.
    for (size_t j = 7; j < G; ++j) p[j] = 1;
    p[G] = 2.5 * natural_width_or_default(isotope);
}

template <class Self, size_t G, class DVTx>
LineList StaticSextetBase<Self, G, DVTx>::lineList(std::span<const double> p) const {
    LineList out;
    sextet_line_list<double>(isotope, p, out);
    return out;
}

template <class Self, size_t G, class DVTx>
DualLineList<9> StaticSextetBase<Self, G, DVTx>::lineInfoDual(std::span<const Dual<9>> p) const {
    DualLineList<9> out;
    sextet_line_list<Dual<9>>(isotope, p, out);
    return out;
}

template <class Self, size_t G, class DVTx>
std::pair<double, double> StaticSextetBase<Self, G, DVTx>::calcRange(
    std::span<const double> p) const {
    return sextet_range(isotope, p[3], p[4], p[5], p[G]);
}

template struct StaticSextetBase<RelaxSextet, 8, RelaxSextetVarTypes>;
template struct StaticSextetBase<FluctuatingMMF, 7, FluctuatingMMFVarTypes>;
template void RelaxSextet::calcDual<9>(std::span<const double>, std::span<const Dual<9>>,
                                       Dual<9>*) const;
template class SubSpecImpl<RelaxSextet>;
template class SelectedDerivs<RelaxSextet>;
// Nine partials although this model has eight parameters: the shared base fixes lineInfoDual at
// Dual<9>.
template void FluctuatingMMF::calcDual<9>(std::span<const double>, std::span<const Dual<9>>,
                                          Dual<9>*) const;
template class SubSpecImpl<FluctuatingMMF>;
template class SelectedDerivs<FluctuatingMMF>;

}  // namespace ost
