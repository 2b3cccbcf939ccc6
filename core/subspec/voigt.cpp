/*
 * Evaluates Voigt singlets, doublets and sextets at a set of points, with plain doubles or with
 * dual numbers that carry partial derivatives. Each calc or calcDual turns its parameters into a
 * small table of lines, which voigt_sum or voigt_sum_dual adds up at each point. The doublet and
 * sextet build their line lists from the same tables, so curve and list agree on positions and
 * areas. Row order matters: the sextet's dual path relies on mirrored rows.
 */
#include "core/subspec/voigt.h"

#include <cmath>
#include <complex>
#include <limits>

#include "core/numeric/faddeeva.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pv_sextet.h"
#include "core/subspec/selected_derivs_impl.h"

namespace ost {

namespace {

// s = √(ln 2), k = 2s/√π.
constexpr double voigt_s = 0.8325546111576977;
// The peak height of a pure Gaussian of area 1 and full width 1: 2 · 0.83255 / 1.77245 ≈ 0.9394.
constexpr double voigt_k = 2 * voigt_s / 1.7724538509055159;

// One line before evaluation: position, Lorentzian width, Gaussian width, area.
template <class R>
struct VoigtLineParams {
    R position;
    R lorentz;
    R gauss;
    R area;
};

// What a line needs per point: u = (x − position)·scale, y, factor·Re w(u, y).
template <class R>
struct VoigtFactors {
    R position;
    R scale;
    R y;
    R factor;
};

// Both paths form the factors by the same operations, so the value parts
// agree bit for bit.
template <class R>
VoigtFactors<R> voigt_factors(const VoigtLineParams<R>& l) {
    // All three quotients divide by the Gaussian width, so it must not be 0. With lorentz 0.2,
    // gauss 0.01 and area 1 the scale is about 166.5, y about 16.65 and the factor about 93.9.
    return {l.position, (2 * voigt_s) / l.gauss, (voigt_s * l.lorentz) / l.gauss,
            (l.area * voigt_k) / l.gauss};
}

template <size_t L>
void voigt_sum(std::span<const double> x, const std::array<VoigtLineParams<double>, L>& lines,
               double* out) {
    std::array<VoigtFactors<double>, L> f;
    for (size_t j = 0; j < L; ++j) f[j] = voigt_factors(lines[j]);
    for (size_t i = 0; i < x.size(); ++i) {
        double acc = 0;
        for (size_t j = 0; j < L; ++j) {
            const double u = (x[i] - f[j].position) * f[j].scale;
            acc += f[j].factor * faddeeva_w(u, f[j].y).real();
        }
        // Overwrites out, which needs room for x.size() values.
        out[i] = acc;
    }
}

// The same sum with its partials. The value is formed by the operations of
// the plain sum. The partials follow from the chain rule on the scalars of
// each line at the point, with ∂Re w/∂u = Re w' and ∂Re w/∂y = −Im w':
//   (F·Re w)' = Re w·F' + F·Re w'·((x − P)·scale' − scale·P') − F·Im w'·y'.
// Lines j and L − 1 − j of a type with mirrored pairs (Pairs < L) share
// scale, y and factor.
template <int N, size_t L, size_t Pairs = L>
void voigt_sum_dual(std::span<const double> x, const std::array<VoigtLineParams<Dual<N>>, L>& lines,
                    Dual<N>* out) {
    static_assert(Pairs == L || 2 * Pairs == L);
    std::array<VoigtFactors<Dual<N>>, Pairs> f;
    std::array<double, L> P;
    for (size_t m = 0; m < Pairs; ++m) f[m] = voigt_factors(lines[m]);
    for (size_t j = 0; j < L; ++j) P[j] = lines[j].position.value();
    for (size_t i = 0; i < x.size(); ++i) {
        std::array<double, L> t, c_factor, c_pos, c_scale, c_y;
        for (size_t j = 0; j < L; ++j) {
            const VoigtFactors<Dual<N>>& fj = f[j < Pairs ? j : L - 1 - j];
            const double dx = x[i] - P[j];
            const double scale = fj.scale.value();
            const double F = fj.factor.value();
            std::complex<double> w, dw;
            faddeeva_w_derivative(dx * scale, fj.y.value(), w, dw);
            // ∂(F·Re w)/∂u, shared by the position and scale partials: u changes by −scale per
            // unit of P and by dx per unit of scale.
            const double c_u = F * dw.real();
            t[j] = F * w.real();
            c_factor[j] = w.real();
            c_pos[j] = -(c_u * scale);
            c_scale[j] = c_u * dx;
            c_y[j] = -(F * dw.imag());
        }
        Dual<N> v;
        for (size_t j = 0; j < L; ++j) add_scaled(v, c_pos[j], lines[j].position);
        // Partners share one dual factor, scale and y, so their coefficients are summed first and
        // each dual is added once. For a sextet that makes 6 + 3·3 = 15 add_scaled calls per point
        // instead of 24.
        for (size_t m = 0; m < Pairs; ++m) {
            const size_t o = L - 1 - m;  // the other line of the pair
            const bool mirrored = Pairs < L;
            add_scaled(v, mirrored ? c_factor[m] + c_factor[o] : c_factor[m], f[m].factor);
            add_scaled(v, mirrored ? c_scale[m] + c_scale[o] : c_scale[m], f[m].scale);
            add_scaled(v, mirrored ? c_y[m] + c_y[o] : c_y[m], f[m].y);
        }
        double acc = 0;
        for (size_t j = 0; j < L; ++j) acc += t[j];
        // Element 0 holds the value. It is set last, so whatever add_scaled left there is replaced
        // by the sum in line order that voigt_sum also forms.
        v[0] = acc;
        out[i] = v;
    }
}

// ---- Line tables

template <class R>
std::array<VoigtLineParams<R>, 2> doublet_lines(std::span<const R> p) {
    const R& I = p[0];
    const R& r = p[1];
    const R& d = p[2];
    const R& e = p[3];
    const R& GL = p[4];
    const R& G1 = p[5];
    const R& G21 = p[6];
    const R norm = 1.0 + r;
    return {{{d - e, GL, G1, I / norm}, {d + e, GL, G1 * G21, (I * r) / norm}}};
}

// Positions from the shared sextet line helper; an unbound object (no
// isotope) places every line by δ and ε alone.
template <class R>
std::array<VoigtLineParams<R>, 6> voigt_sextet_lines(std::span<const R> p, const Isotope* iso) {
    const R& I = p[0];
    const R& r2 = p[1];
    const R& r3 = p[2];
    const R& GL = p[6];
    const R& G1 = p[7];
    const R G2 = G1 * p[8];
    const R G3 = G1 * p[9];
    // The area of one outer line; the 2 counts both lines of a pair. I = 1, r2 = 2/3 and r3 = 1/3
    // give 1/4, 1/6 and 1/12, which add up to 1 over the six lines.
    const R a = I / (2 * (1.0 + r2 + r3));
    const R a2 = a * r2;
    const R a3 = a * r3;
    const auto pos = sextet_lines(iso, p[3], p[4], p[5]);
    // Rows j and 5 − j must keep equal widths and areas, since voigt_sum_dual reads these from
    // rows 0 to 2 only. A change to one of the last three rows alone would show in calc but not in
    // calcDual.
    return {{{pos[0], GL, G1, a},
             {pos[1], GL, G2, a2},
             {pos[2], GL, G3, a3},
             {pos[3], GL, G3, a3},
             {pos[4], GL, G2, a2},
             {pos[5], GL, G1, a}}};
}

template <size_t L>
LineList to_line_list(const std::array<VoigtLineParams<double>, L>& lines) {
    LineList out;
    for (const auto& l : lines) out.push_back({l.position, l.lorentz, l.area});
    return out;
}

template <int N, size_t L>
DualLineList<N> to_dual_line_list(const std::array<VoigtLineParams<Dual<N>>, L>& lines) {
    DualLineList<N> out;
    for (const auto& l : lines) out.push_back({l.position, l.lorentz, l.area});
    return out;
}

}  // namespace

// ---- VoigtLine

void VoigtLine::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    // Reorders I, δ, ΓL, ΓG to position, Lorentzian width, Gaussian width, area. The line count is
    // spelled out because it cannot be deduced from a braced list.
    voigt_sum<1>(x, {{{p[1], p[2], p[3], p[0]}}}, out);
}

template <int M>
void VoigtLine::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                         Dual<M>* out) const {
    voigt_sum_dual<M, 1>(x, {{{p[1], p[2], p[3], p[0]}}}, out);
}

void VoigtLine::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    const double nw = natural_width_or_default(isotope);
    p[0] = 1;
    p[1] = estimate.centroid;
    p[2] = 2 * nw;
    p[3] = 0.01;
}

LineList VoigtLine::lineList(std::span<const double> p) const { return single_line_list(p); }

DualLineList<5> VoigtLine::lineInfoDual(std::span<const Dual<5>> p) const {
    return single_line_info<5>(p);
}

std::pair<double, double> VoigtLine::calcRange(std::span<const double> p) const {
    return single_line_range(p);
}

// ---- VoigtDoublet

void VoigtDoublet::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    voigt_sum(x, doublet_lines<double>(p), out);
}

template <int M>
void VoigtDoublet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                            Dual<M>* out) const {
    voigt_sum_dual<M, 2>(x, doublet_lines<Dual<M>>(p), out);
}

void VoigtDoublet::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    const double nw = natural_width_or_default(isotope);
    p[0] = 1;
    p[1] = 1;
    p[2] = estimate.centroid;
    p[3] = 3 * nw;
    p[4] = 2 * nw;
    p[5] = 0.01;
    p[6] = 1;
    // δ and ε must hold their fallback values before this call, which replaces them only when
    // there are exactly two guessed lines.
    doublet_from_peaks(estimate, p[2], p[3]);
}

LineList VoigtDoublet::lineList(std::span<const double> p) const {
    return to_line_list(doublet_lines<double>(p));
}

DualLineList<7> VoigtDoublet::lineInfoDual(std::span<const Dual<7>> p) const {
    return to_dual_line_list<7>(doublet_lines<Dual<7>>(p));
}

std::pair<double, double> VoigtDoublet::calcRange(std::span<const double> p) const {
    // Reaches 12 Lorentzian widths past the outer lines; the absolute values keep the range
    // ordered for a negative ε. δ = 0.5, ε = 1 and ΓL = 0.25 give w = 4 and the range −3.5 to 4.5.
    const double w = std::abs(p[3]) + 12 * std::abs(p[4]);
    return {p[2] - w, p[2] + w};
}

double VoigtDoublet::calcLineDistance(std::span<const double> p) const { return 2 * p[3]; }

// ---- SimpleVoigtSextet

void SimpleVoigtSextet::calc(std::span<const double> x, std::span<const double> p,
                             double* out) const {
    voigt_sum(x, voigt_sextet_lines<double>(p, isotope), out);
}

// Lines j and 5 − j share area and Gaussian width.
template <int M>
void SimpleVoigtSextet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                 Dual<M>* out) const {
    voigt_sum_dual<M, 6, 3>(x, voigt_sextet_lines<Dual<M>>(p, isotope), out);
}

void SimpleVoigtSextet::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    const double nw = natural_width_or_default(isotope);
    const double k1 = isotope ? std::abs(isotope->sextet_span) : 0.0;
    // Takes one guessed ΓL off the measured span to leave the distance between the outer lines. A
    // span of 5.2 with nw = 0.1 leaves 5.0, and k1 = 0.5 then gives Hn = 10.
    const double span = estimate.half_depth_span - 2 * nw;
    p[0] = 1;
    p[1] = 2.0 / 3.0;
    p[2] = 1.0 / 3.0;
    p[3] = estimate.centroid;
    p[4] = 0;
    // A NaN span, a span below 2·Γτ and an unbound object give 0.
    p[5] = (span > 0 && k1 > 0) ? span / k1 : 0;
    p[6] = 2 * nw;
    p[7] = 0.01;
    p[8] = 1;
    p[9] = 1;
}

LineList SimpleVoigtSextet::lineList(std::span<const double> p) const {
    return to_line_list(voigt_sextet_lines<double>(p, isotope));
}

DualLineList<11> SimpleVoigtSextet::lineInfoDual(std::span<const Dual<11>> p) const {
    return to_dual_line_list<11>(voigt_sextet_lines<Dual<11>>(p, isotope));
}

std::pair<double, double> SimpleVoigtSextet::calcRange(std::span<const double> p) const {
    const double w = 12 * std::abs(p[6]);
    // The order of the lines along x changes with the sign of Hn, so both ends are searched for.
    // Starting from reversed infinities lets the first finite line set both; a NaN position fails
    // both comparisons and is passed over.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto& l : voigt_sextet_lines<double>(p, isotope)) {
        if (l.position - w < lo) lo = l.position - w;
        if (l.position + w > hi) hi = l.position + w;
    }
    return {lo, hi};
}

template class SubSpecImpl<VoigtLine>;
template class SelectedDerivs<VoigtLine>;
template void VoigtLine::calcDual(std::span<const double>, std::span<const Dual<5>>,
                                  Dual<5>*) const;
template class SubSpecImpl<VoigtDoublet>;
template class SelectedDerivs<VoigtDoublet>;
template void VoigtDoublet::calcDual(std::span<const double>, std::span<const Dual<7>>,
                                     Dual<7>*) const;
template class SubSpecImpl<SimpleVoigtSextet>;
template class SelectedDerivs<SimpleVoigtSextet>;
template void SimpleVoigtSextet::calcDual(std::span<const double>, std::span<const Dual<11>>,
                                          Dual<11>*) const;

}  // namespace ost
