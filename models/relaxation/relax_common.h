// What the nine relaxation models share: a plain complex number that rounds
// exactly like ComplexDual<N>, the sextet line constants, the isotope
// constants they read, common parameter rows, the widened range and the
// starting field.
//
// Every model computes its value path and its derivative path with one
// template over the real scalar R (double or Dual<N>) and its complex
// partner Cplx<R> (PlainComplex or ComplexDual<N>). The two paths therefore
// run the same operations in the same order and agree to the bit in their
// values; the dual one carries the partials along.
//
// Rates are parameters ln(Ω) of a rate in radian/s; exp(ln Ω)/L brings one
// to the velocity scale (mm/s), L = Isotope::omega_per_velocity.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "core/numeric/dual.h"
#include "core/subspec/param_desc.h"
#include "core/subspec/sub_spec_impl.h"

namespace ost {

struct Isotope;
struct SpectrumEstimate;

// p + iq on doubles with the operation order of ComplexDual<N>: the
// quotient is the same scaled (Smith) division with the same shortcut for a
// real divisor, differences are taken part by part (0 − v, never −v).
class PlainComplex {
public:
    constexpr PlainComplex() noexcept = default;
    constexpr PlainComplex(double re) noexcept : re_(re) {}  // NOLINT: implicit
    constexpr PlainComplex(double re, double im) noexcept : re_(re), im_(im) {}

    constexpr double real() const noexcept { return re_; }
    constexpr double imag() const noexcept { return im_; }

    PlainComplex& operator+=(const PlainComplex& w) noexcept {
        re_ += w.re_;
        im_ += w.im_;
        return *this;
    }
    PlainComplex& operator-=(const PlainComplex& w) noexcept {
        re_ -= w.re_;
        im_ -= w.im_;
        return *this;
    }
    PlainComplex& operator*=(const PlainComplex& w) noexcept {
        const double re = re_ * w.re_ - im_ * w.im_;
        im_ = re_ * w.im_ + im_ * w.re_;
        re_ = re;
        return *this;
    }
    PlainComplex& operator*=(double s) noexcept {
        re_ *= s;
        im_ *= s;
        return *this;
    }
    PlainComplex& operator/=(const PlainComplex& w) noexcept {
        const double c = w.re_;
        const double d = w.im_;
        if (d == 0.0) {
            re_ /= c;
            im_ /= c;
        } else if (std::fabs(c) > std::fabs(d)) {
            const double r = d / c;
            const double s = c + r * d;
            const double re = (re_ + im_ * r) / s;
            im_ = (im_ - re_ * r) / s;
            re_ = re;
        } else {
            const double r = c / d;
            const double s = d + c * r;
            const double re = (re_ * r + im_) / s;
            im_ = (im_ * r - re_) / s;
            re_ = re;
        }
        return *this;
    }

    friend PlainComplex operator+(PlainComplex a, const PlainComplex& b) noexcept { return a += b; }
    friend PlainComplex operator-(PlainComplex a, const PlainComplex& b) noexcept { return a -= b; }
    friend PlainComplex operator*(PlainComplex a, const PlainComplex& b) noexcept { return a *= b; }
    friend PlainComplex operator*(PlainComplex a, double s) noexcept { return a *= s; }
    friend PlainComplex operator/(PlainComplex a, const PlainComplex& b) noexcept { return a /= b; }

private:
    double re_ = 0;
    double im_ = 0;
};

namespace relax {

template <class R>
struct complex_of;
template <>
struct complex_of<double> {
    using type = PlainComplex;
};
template <int N>
struct complex_of<Dual<N>> {
    using type = ComplexDual<N>;
};
// The complex partner of a real scalar.
template <class R>
using Cplx = typename complex_of<R>::type;

template <class R>
inline double value_of(const R& v) {
    if constexpr (std::is_same_v<R, double>)
        return v;
    else
        return v.value();
}

inline constexpr double inv_pi = 0.3183098861837907;
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// Sextet lines 1 … 6: excited and ground magnetic quantum numbers, sign of
// the quadrupole shift.
inline constexpr std::array<double, 6> m_ex = {-1.5, -0.5, 0.5, -0.5, 0.5, 1.5};
inline constexpr std::array<double, 6> m_gr = {-0.5, -0.5, -0.5, 0.5, 0.5, 0.5};
inline constexpr std::array<double, 6> eps_sign = {1, -1, -1, -1, -1, 1};

// The isotope constants the models read; NaN for an unbound model, whose
// values are then NaN.
struct Consts {
    double L = nan;   // (radian/s)/(mm/s)
    double mv = nan;  // (mm/s)/kOe per unit of g
    double g_gr = nan;
    double g_ex = nan;
    double span = nan;         // outer line distance per kOe, mm/s
    double alpha = nan;        // line pair 2–5 relative to 1–6
    double beta = nan;         // line pair 3–4 relative to 1–6
    double gamma_tau = 0.097;  // natural width, mm/s
    // Splitting factors K_j = (m_ex·g_ex − g_gr·m_gr)·mv of lines 1 … 6.
    std::array<double, 6> K{};
};
Consts consts(const Isotope* isotope);

// Line weights 1, I₂/I₁, I₃/I₁, I₃/I₁, I₂/I₁, 1.
template <class R>
inline std::array<R, 6> line_weights(const R& r2, const R& r3) {
    return {R(1.0), r2, r3, r3, r2, R(1.0)};
}

// The smallest interval holding [pos − w, pos + w] for every position
// added; a NaN changes nothing, so the empty (+∞, −∞) can remain.
struct RangeAcc {
    double lo = inf;
    double hi = -inf;
    void add(double pos, double w) {
        if (pos - w < lo) lo = pos - w;
        if (pos + w > hi) hi = pos + w;
    }
    std::pair<double, double> get() const { return {lo, hi}; }
};

// The six static positions δ ± ε ± ½·span·{1, α, β}·H of a sextet at field H
// added with half width w.
void add_sextet_range(RangeAcc& r, const Consts& k, double delta, double eps, double H, double w);

// |0.5·half-depth width / ((1.5·g_ex − 0.5·g_gr)·mv)|: the field whose outer
// lines lie the estimated width apart.
double field_guess(const Consts& k, const SpectrumEstimate& e);
// max(half-depth width − 2·Γτ, 0)/|span|.
double field_guess_from_span(const Consts& k, const SpectrumEstimate& e);

// ---- The many-state models (params δ, ε, H at 3, 4, 5, Γ₁ at w0)

// The static sextet of the level m = S: c_j + K_j·H.
template <class R, class List>
void many_state_line_list(const Consts& k, std::span<const R> p, List& out) {
    for (size_t j = 0; j < 6; ++j)
        out.push_back({(p[3] + eps_sign[j] * p[4]) + k.K[j] * p[5], R(nan), R(nan)});
}

// The static sextet at H widened by 12 times the largest of the three widths.
std::pair<double, double> many_state_range(const Consts& k, std::span<const double> p, size_t w0);

// Starting values: I, ratios, δ, ε, H, then ln(R) and the level parameters
// zero, Γ₁ and the width ratios 1.
void many_state_guess(const Isotope* isotope, const SpectrumEstimate& e, std::span<double> p,
                      size_t w0);

// The distribution variables of the relaxation sextets: δ, ε, H, the rate,
// then the model's own.
template <IDistVarTypes::vtype... Own>
using SextetVarTypes = DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                   IDistVarTypes::vtype{quantity::quadrupole, false},
                                   IDistVarTypes::vtype{quantity::field, false},
                                   IDistVarTypes::vtype{quantity::log_rate, false}, Own...>;

// Common parameter rows.
namespace rows {
inline constexpr ParamDesc I = {u"I", u"%.3f", quantity::area, 0, param_inf, true};
inline constexpr ParamDesc I2_sextet = {u"I₂/I₁", u"%.3f", quantity::intensity_ratio,
                                        0,        4.0 / 3, false};
inline constexpr ParamDesc I2_doublet = {u"I₂/I₁", u"%.3f",   quantity::intensity_ratio,
                                         0,        param_inf, false};
inline constexpr ParamDesc I3 = {u"I₃/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false};
inline constexpr ParamDesc Gamma = {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, false};
inline constexpr ParamDesc delta = {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true};
inline constexpr ParamDesc eps = {u"ε", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true};
inline constexpr ParamDesc H = {u"H", u"%.2f", quantity::field, -param_inf, param_inf, true};
inline constexpr ParamDesc ln_omega = {u"ln(Ω)", u"%.3g", quantity::log_rate, 0, 30, true};
// The three widths of the many-state models.
inline constexpr ParamDesc Gamma1 = {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true};
inline constexpr ParamDesc Gamma2 = {u"Γ₂/Γ₁", u"%.3f",   quantity::width_ratio,
                                     0.01,     param_inf, false};
inline constexpr ParamDesc Gamma3 = {u"Γ₃/Γ₁", u"%.3f",   quantity::width_ratio,
                                     0.01,     param_inf, false};
}  // namespace rows

}  // namespace relax
}  // namespace ost
