// Pseudo-Voigt lines: a Lorentzian and a Gaussian of the same full width at
// half maximum, weighted by the Gaussian fraction α of the area,
//
//     S(u, α) = (1 − α)/(π·(1 + u²)) + α·√(ln 2/π)·exp(−ln 2·u²),
//
// in reduced units u = (x − P)·κ with κ = 2/Γ. The line of area A at P is
// A·κ·S((x − P)·κ, α). The line functions are templates over the dual width
// so that every model family evaluates them on its own Dual<N>; the plain
// double forms run the same operations in the same order, so a model's value
// path and the value part of its dual path agree bit for bit.
//
// PseudoVoigtLine: one line {I, δ, Γ, α}. PseudoVoigtDoublet: two lines at
// δ ∓ ε with areas I/(1 + r) and I·r/(1 + r), r = I₂/I₁, and widths Γ₁ and
// Γ₁·(Γ₂/Γ₁), sharing α.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/subspec/sub_spec_impl.h"

namespace ost {

namespace pv_detail {
inline constexpr double pi = 3.141592653589793;
inline constexpr double ln2 = 0.6931471805599453;
inline constexpr double sqrt_ln2_pi = 0.46971863934982566;

// S is double or Dual<N>; ADL finds exp for the dual numbers.
template <class S>
inline S gauss(const S& u) {
    using std::exp;
    return sqrt_ln2_pi * exp(-ln2 * (u * u));
}
template <class S>
inline S shape(const S& u, const S& a) {
    using std::exp;
    const S u2 = u * u;
    return (1.0 - a) / (pi * (1.0 + u2)) + a * (sqrt_ln2_pi * exp(-ln2 * u2));
}
template <class S>
inline S line(const S& A, double x, const S& P, const S& k, const S& a) {
    return A * k * shape((x - P) * k, a);
}
}  // namespace pv_detail

// Unit-area Gaussian of unit half width at half maximum in reduced units:
// √(ln 2/π)·exp(−ln 2·u²).
template <int N>
inline Dual<N> gauss_shape(const Dual<N>& u) {
    return pv_detail::gauss(u);
}
inline double gauss_shape(double u) { return pv_detail::gauss(u); }

// The unit-area pseudo-Voigt profile in reduced units. The dual form takes
// the value from the plain formula and the partials from the closed forms
//   ∂S/∂u = −(1 − α)·2πu/(π(1 + u²))² − α·√(ln 2/π)·2 ln 2·u·exp(−ln 2·u²),
//   ∂S/∂α = √(ln 2/π)·exp(−ln 2·u²) − 1/(π(1 + u²)),
// one chain-rule step instead of a division and an exponential on duals.
inline double pseudo_voigt_shape(double u, double alpha) { return pv_detail::shape(u, alpha); }
template <int N>
inline Dual<N> pseudo_voigt_shape(const Dual<N>& u, const Dual<N>& alpha) {
    using namespace pv_detail;
    const double u0 = u.value(), a0 = alpha.value();
    const double u2 = u0 * u0;
    const double d = pi * (1.0 + u2);
    const double g = sqrt_ln2_pi * std::exp(-ln2 * u2);
    const double su = -(1.0 - a0) * 2.0 * pi * u0 / (d * d) - a0 * g * 2.0 * ln2 * u0;
    const double sa = g - 1.0 / d;
    Dual<N> r;
    for (int i = 1; i <= N; ++i) r[i] = su * u[i] + sa * alpha[i];
    r[0] = (1.0 - a0) / d + a0 * g;  // the operations of pv_detail::shape
    return r;
}

// S(u, α) on plain doubles for loops over many lines: the Gaussian part is
// 0 where its exponential would leave the normal range (beside a Lorentzian
// part of at least 1/(π·(1 + u²)) it adds nothing there, and the library's
// underflow path is slow) and is skipped at α = 0, where it adds exactly 0.
inline double pseudo_voigt_gauss_u2(double u2) {
    using namespace pv_detail;
    const double z = ln2 * u2;
    return z < 708.0 ? sqrt_ln2_pi * std::exp(-z) : 0.0;
}
inline double pseudo_voigt_value(double u, double a) {
    using namespace pv_detail;
    const double u2 = u * u;
    if (a == 0.0) return 1.0 / (pi * (1.0 + u2));
    return (1.0 - a) / (pi * (1.0 + u2)) + a * pseudo_voigt_gauss_u2(u2);
}

// pseudo_voigt_value with its partials ∂S/∂u and ∂S/∂α at one point, for
// derivative paths that take the chain rule on scalars. The value is the
// same bits as pseudo_voigt_value.
struct PseudoVoigtTerms {
    double s;    // S(u, α)
    double s_u;  // ∂S/∂u
    double s_a;  // ∂S/∂α = G − L
};
inline PseudoVoigtTerms pseudo_voigt_terms(double u, double a) {
    using namespace pv_detail;
    const double u2 = u * u;
    const double d = pi * (1.0 + u2);
    const double g = pseudo_voigt_gauss_u2(u2);
    return {(1.0 - a) / d + a * g, -(1.0 - a) * 2.0 * pi * u / (d * d) - a * g * 2.0 * ln2 * u,
            g - 1.0 / d};
}

// A·κ·S((x − P)·κ, α): the line of area A at position P, κ = 2/Γ.
template <int N>
inline Dual<N> pseudo_voigt_line(const Dual<N>& A, double x, const Dual<N>& P, const Dual<N>& kappa,
                                 const Dual<N>& alpha) {
    return A * kappa * pseudo_voigt_shape<N>((x - P) * kappa, alpha);
}
inline double pseudo_voigt_line(double A, double x, double P, double kappa, double alpha) {
    return pv_detail::line(A, x, P, kappa, alpha);
}

struct PseudoVoigtLine : DefaultArea,
                         LineSet<PseudoVoigtLine>,
                         SubSpecRange<PseudoVoigtLine>,
                         DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                     IDistVarTypes::vtype{quantity::width, true}> {
    static constexpr size_t param_count = 4;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"PseudoVoigt singlet";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 7> param_groups = {
        0, param_group_separator, 1, param_group_separator, 2, param_group_separator, 3};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    void calcDual(std::span<const double> x, std::span<const Dual<5>> p, Dual<5>* out) const;
    // I = 1, δ = centroid, Γ = 2.5·Γτ, α = 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<5> lineInfoDual(std::span<const Dual<5>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

struct PseudoVoigtDoublet : DefaultArea,
                            LineDistance<PseudoVoigtDoublet>,
                            LineSet<PseudoVoigtDoublet>,
                            SubSpecRange<PseudoVoigtDoublet>,
                            DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                        IDistVarTypes::vtype{quantity::quadrupole, false},
                                        IDistVarTypes::vtype{quantity::width, true}> {
    static constexpr size_t param_count = 7;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"ε", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"PseudoVoigt doublet";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 10> param_groups = {
        0, 1, param_group_separator, 2, 3, param_group_separator, 4, 5, param_group_separator, 6};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    void calcDual(std::span<const double> x, std::span<const Dual<7>> p, Dual<7>* out) const;
    // As the singlet, with I₂/I₁ = 1, ε = 3·Γτ, Γ₂/Γ₁ = 1; exactly two
    // detected lines p₁, p₂ give δ = (p₁ + p₂)/2 and ε = (p₂ − p₁)/2.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<7> lineInfoDual(std::span<const Dual<7>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // 2·ε, signed.
    double calcLineDistance(std::span<const double> p) const;
};

extern template class SubSpecImpl<PseudoVoigtLine>;
extern template class SubSpecImpl<PseudoVoigtDoublet>;

}  // namespace ost
