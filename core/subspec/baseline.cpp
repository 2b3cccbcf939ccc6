/*
 * Evaluates a parabolic baseline, level times one plus a curvature term, for three classes that
 * differ only in how the level comes from p[0]: as an offset from n0 in units of 1e5, as a plain
 * offset from n0, or directly. Each class turns p[0] into a level and hands it with p[1]
 * (curvature) and p[2] (vertex) to a shared kernel, one for plain values and one for duals that
 * also carry derivatives. The level formula recurs in calc, calcDual, baseLevel and baseLevelExpr,
 * so a change to one must be made in all four.
 */
#include "core/subspec/baseline.h"

#include <cmath>
#include <limits>

#include <fmt/xchar.h>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// Counts per unit of AutoBaseLine2's p[0]: p[0] = 0.5 raises the level by 50000.
constexpr double scale_1e5 = 1e5;

// Element (0, 0) of the covariance: the variance of the level parameter.
double level_variance(span2d covariance) {
    // The NaN passes through the square root in the callers, so a missing covariance gives a NaN
    // deviation instead of a read outside the matrix.
    if (covariance.empty()) return std::numeric_limits<double>::quiet_NaN();
    // Element (0, 0) fits all three classes because each keeps its level parameter at p[0].
    return covariance(0, 0);
}

}  // namespace

namespace detail {

// Both paths form t = 10⁻⁴·c once, then L·(1 + t·(dv·dv)) per point, so the
// value part of the dual path equals calc bit for bit.
void baseline_values(std::span<const double> x, double L, double c, double v0, double* out) {
    // With L = 1e6, c = 2 and dv = 10, t is 2e-4 and the value 1e6 * (1 + 0.02) = 1.02e6.
    const double t = 1e-4 * c;
    for (size_t i = 0; i < x.size(); ++i) {
        const double dv = x[i] - v0;
        out[i] = L * (1.0 + t * (dv * dv));
    }
}

// While c is 0 the derivative by v0, -2·L·t·dv, is 0 at every point, which is the case at the
// initial guesses below.
template <int N>
void baseline_duals(std::span<const double> x, const Dual<N>& L, const Dual<N>& c,
                    const Dual<N>& v0, Dual<N>* out) {
    const Dual<N> t = 1e-4 * c;
    for (size_t i = 0; i < x.size(); ++i) {
        const Dual<N> dv = x[i] - v0;
        out[i] = L * (1.0 + t * (dv * dv));
    }
}

// Every "[" gets the prefix, so the text may use brackets only around parameter names: for
// component 2, "[N∞]" becomes "[2:N∞]".
std::u16string baseline_level_refs(std::u16string text, size_t component) {
    if (component != no_component) replace_all(text, u"[", fmt::format(u"[{}:", component));
    return text;
}

}  // namespace detail

// ---- AutoBaseLine2: L = N₀ + 10⁵·ΔN₀

void AutoBaseLine2::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    detail::baseline_values(x, n0 + scale_1e5 * p[0], p[1], p[2], out);
}

template <int M>
void AutoBaseLine2::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                             Dual<M>* out) const {
    detail::baseline_duals(x, n0 + scale_1e5 * p[0], p[1], p[2], out);
}

// Starts flat at exactly n0; the estimate supplies only the vertex, not the level.
void AutoBaseLine2::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    p[0] = 0;
    p[1] = 0;
    p[2] = estimate.axis_centre;
}

double AutoBaseLine2::baseLevel(std::span<const double> p) const { return n0 + scale_1e5 * p[0]; }

double AutoBaseLine2::baseLevelStdDev(span2d covariance) const {
    // n0 is a constant and adds no variance, so only the factor applies: a variance of 4e-6 gives
    // 0.002 * 1e5 = 200 counts.
    return std::sqrt(level_variance(covariance)) * scale_1e5;
}

std::u16string AutoBaseLine2::baseLevelExpr(size_t component) const {
    return detail::baseline_level_refs(fmt::format(u"(1e5*[ΔN₀]+{})", shortest(n0)), component);
}

// ---- AutoBaseLine: L = N₀ + ΔN₀

void AutoBaseLine::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    detail::baseline_values(x, n0 + p[0], p[1], p[2], out);
}

template <int M>
void AutoBaseLine::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                            Dual<M>* out) const {
    detail::baseline_duals(x, n0 + p[0], p[1], p[2], out);
}

void AutoBaseLine::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    p[0] = 0;
    p[1] = 0;
    p[2] = estimate.axis_centre;
}

double AutoBaseLine::baseLevel(std::span<const double> p) const { return n0 + p[0]; }

double AutoBaseLine::baseLevelStdDev(span2d covariance) const {
    // No factor here, since p[0] is already in counts.
    return std::sqrt(level_variance(covariance));
}

std::u16string AutoBaseLine::baseLevelExpr(size_t component) const {
    return detail::baseline_level_refs(fmt::format(u"([ΔN₀]+{})", shortest(n0)), component);
}

// ---- BaseLine: L = N∞

void BaseLine::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    detail::baseline_values(x, p[0], p[1], p[2], out);
}

template <int M>
void BaseLine::calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const {
    detail::baseline_duals(x, p[0], p[1], p[2], out);
}

void BaseLine::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    // There is no n0 to start from, so the level comes from the estimate's working half, which
    // holds the emission baseline after apply(true).
    p[0] = estimate.baseline;
    p[1] = 0;
    p[2] = estimate.axis_centre;
}

double BaseLine::baseLevel(std::span<const double> p) const { return p[0]; }

double BaseLine::baseLevelStdDev(span2d covariance) const {
    return std::sqrt(level_variance(covariance));
}

std::u16string BaseLine::baseLevelExpr(size_t component) const {
    return detail::baseline_level_refs(u"[N∞]", component);
}

// The calcDual bodies are visible only in this file, so the instantiations other files link
// against are made here; Dual<3> matches the three parameters.
template class SubSpecImpl<AutoBaseLine2>;
template class SelectedDerivs<AutoBaseLine2>;
template void AutoBaseLine2::calcDual(std::span<const double>, std::span<const Dual<3>>,
                                      Dual<3>*) const;
template class SubSpecImpl<AutoBaseLine>;
template class SelectedDerivs<AutoBaseLine>;
template void AutoBaseLine::calcDual(std::span<const double>, std::span<const Dual<3>>,
                                     Dual<3>*) const;
template class SubSpecImpl<BaseLine>;
template class SelectedDerivs<BaseLine>;
template void BaseLine::calcDual(std::span<const double>, std::span<const Dual<3>>, Dual<3>*) const;

}  // namespace ost
