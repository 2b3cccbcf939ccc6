/*
 * Turns the parameters of the pseudo-Voigt singlet and doublet into prepared lines and hands them
 * to pseudo_voigt_sum, which does the work per point. The value and dual paths share one
 * preparation template per model, so a change there reaches both and keeps their values equal. The
 * line lists and ranges are computed from the raw parameters instead.
 */
#include "core/subspec/pseudo_voigt.h"

#include <algorithm>
#include <cmath>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"

namespace ost {

// ---- Singlet

namespace {

// κ = 2/Γ and I·κ once per call; S is double or a dual number.
template <class S>
PseudoVoigtLines<S, 1> singlet_lines(std::span<const S> p) {
    PseudoVoigtLines<S, 1> l;
    l.pos = {p[1]};
    l.kappa = {S(2.0) / p[2]};
    l.area_kappa = {p[0] * l.kappa[0]};
    l.alpha = p[3];
    return l;
}

}  // namespace

void PseudoVoigtLine::calc(std::span<const double> x, std::span<const double> p,
                           double* out) const {
    pseudo_voigt_sum(singlet_lines<double>(p), x, out);
}

template <int M, class Out>
void PseudoVoigtLine::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                               Out out) const {
    pseudo_voigt_sum(singlet_lines<Dual<M>>(p), x, out);
}

void PseudoVoigtLine::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    p[0] = 1;
    p[1] = estimate.centroid;
    p[2] = 2.5 * natural_width_or_default(isotope);
    // Starting at α = 0 does not freeze a free α: pseudo_voigt_sum checks for partials of α before
    // its value, so the Gaussian part and ∂S/∂α are still computed.
    p[3] = 0;
}

LineList PseudoVoigtLine::lineList(std::span<const double> p) const { return single_line_list(p); }

DualLineList<5> PseudoVoigtLine::lineInfoDual(std::span<const Dual<5>> p) const {
    return single_line_info<5>(p);
}

std::pair<double, double> PseudoVoigtLine::calcRange(std::span<const double> p) const {
    return single_line_range(p);
}

// ---- Doublet

namespace {

// Areas A₁ = I/(1 + r), A₂ = r·A₁, positions δ ∓ ε and κ of the two lines,
// once per call; S is double or a dual number.
template <class S>
PseudoVoigtLines<S, 2> doublet_lines(std::span<const S> p) {
    const S& I = p[0];
    const S& r = p[1];
    const S& d = p[2];
    const S& e = p[3];
    const S& G1 = p[4];
    // The areas add up to I: I = 3 and r = 2 give 1 and 2. r must not be −1; the table bounds it
    // below by 0.
    const S A1 = I / (1.0 + r);
    const S A2 = r * A1;
    PseudoVoigtLines<S, 2> l;
    l.pos = {d - e, d + e};
    // p[5] is a ratio, not a width: Γ₁ = 0.5 with ratio 2 makes the second width 1, so κ is 4 and
    // 2.
    l.kappa = {S(2.0) / G1, S(2.0) / (G1 * p[5])};
    l.area_kappa = {A1 * l.kappa[0], A2 * l.kappa[1]};
    l.alpha = p[6];
    return l;
}

}  // namespace

void PseudoVoigtDoublet::calc(std::span<const double> x, std::span<const double> p,
                              double* out) const {
    pseudo_voigt_sum(doublet_lines<double>(p), x, out);
}

template <int M, class Out>
void PseudoVoigtDoublet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                  Out out) const {
    pseudo_voigt_sum(doublet_lines<Dual<M>>(p), x, out);
}

void PseudoVoigtDoublet::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    const double gt = natural_width_or_default(isotope);
    p[0] = 1;
    p[1] = 1;
    p[2] = estimate.centroid;
    p[3] = 3 * gt;
    p[4] = 2.5 * gt;
    p[5] = 1;
    p[6] = 0;
    // Runs last because it replaces the default δ and ε when exactly two lines were detected:
    // peaks at −0.2 and 1.0 give δ = 0.4 and ε = 0.6.
    doublet_from_peaks(estimate, p[2], p[3]);
}

namespace {
// Writes position, width and area of the first line, then of the second. The lines are not sorted:
// a negative ε puts the first one at the higher position.
template <class S, class Params>
void doublet_line_records(const Params& p, S out[6]) {
    const S& I = p[0];
    const S& r = p[1];
    out[0] = p[2] - p[3];
    out[1] = p[4];
    out[2] = I / (1.0 + r);
    out[3] = p[2] + p[3];
    out[4] = p[4] * p[5];
    // Multiplies before dividing, unlike doublet_lines, so the two areas may differ in the last
    // bit.
    out[5] = I * r / (1.0 + r);
}
}  // namespace

LineList PseudoVoigtDoublet::lineList(std::span<const double> p) const {
    double v[6];
    doublet_line_records<double>(p, v);
    return LineList{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
}

DualLineList<7> PseudoVoigtDoublet::lineInfoDual(std::span<const Dual<7>> p) const {
    Dual<7> v[6];
    doublet_line_records<Dual<7>>(p, v);
    return DualLineList<7>{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
}

std::pair<double, double> PseudoVoigtDoublet::calcRange(std::span<const double> p) const {
    // The wider line sets the margin on both sides, and the absolute values keep the lower end
    // first for a negative ε. δ = 0, ε = 1, Γ₁ = 0.5 and ratio 2 give w = 1 and the range −13 to
    // 13.
    const double w = std::max(std::abs(p[4] * p[5]), std::abs(p[4]));
    const double e = std::abs(p[3]);
    return {p[2] - e - 12 * w, p[2] + e + 12 * w};
}

double PseudoVoigtDoublet::calcLineDistance(std::span<const double> p) const { return 2 * p[3]; }

template class SubSpecImpl<PseudoVoigtLine>;
template class SelectedDerivs<PseudoVoigtLine>;
// The width 5 matches lineInfoDual, not the four parameters.
template void PseudoVoigtLine::calcDual(std::span<const double>, std::span<const Dual<5>>,
                                        Dual<5>*) const;
template class SubSpecImpl<PseudoVoigtDoublet>;
template class SelectedDerivs<PseudoVoigtDoublet>;
template void PseudoVoigtDoublet::calcDual(std::span<const double>, std::span<const Dual<7>>,
                                           Dual<7>*) const;

}  // namespace ost
