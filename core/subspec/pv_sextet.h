// Magnetic sextets with pseudo-Voigt lines, and the sextet helpers the other
// sextet models share.
//
// Line positions from the isotope's constants k₁ = sextet_span, k₂ = alpha,
// k₃ = beta (line pairs 2-5 and 3-4 as fractions of the outer pair 1-6):
//
//   1: δ + ε + ½k₁·Hn + a₊        6: δ + ε − ½k₁·Hn − a₊
//   2: δ − ε + ½k₁k₂·Hn − a₋      5: δ − ε − ½k₁k₂·Hn + a₋
//   3: δ − ε + ½k₁k₃·Hn + a₋      4: δ − ε − ½k₁k₃·Hn − a₋
//
// Areas a, a·I₂/I₁, a·I₃/I₁ per pair with a = I/(2·(1 + I₂/I₁ + I₃/I₁)),
// so the six sum to I. SimplePseudoVoigtSextet has symmetric widths Γ₁, Γ₂,
// Γ₃ per pair and no a₊, a₋; PseudoVoigtSextet has six widths and both
// asymmetry shifts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/spectrum/isotope.h"
#include "core/subspec/pseudo_voigt.h"

namespace ost {

namespace pv_detail {
// S is double or Dual<N>; the same operations for both.
template <class S>
inline std::array<S, 6> sextet_positions(const Isotope* iso, const S& d, const S& e, const S& H,
                                         const S& ap, const S& am) {
    const double k1 = iso ? iso->sextet_span : 0.0;
    const double k2 = iso ? iso->alpha : 0.0;
    const double k3 = iso ? iso->beta : 0.0;
    const double c1 = 0.5 * k1, c2 = 0.5 * k1 * k2, c3 = 0.5 * k1 * k3;
    const S outer = d + e, inner = d - e;
    const S h1 = c1 * H, h2 = c2 * H, h3 = c3 * H;
    return {outer + h1 + ap, inner + h2 - am, inner + h3 + am,
            inner - h3 - am, inner - h2 + am, outer - h1 - ap};
}
}  // namespace pv_detail

// The six line positions on dual numbers, a₊ = a₋ = 0. An unbound isotope
// (null) places every line by δ and ε alone.
template <int N>
inline std::array<Dual<N>, 6> sextet_lines(const Isotope* iso, const Dual<N>& d, const Dual<N>& e,
                                           const Dual<N>& H) {
    return pv_detail::sextet_positions(iso, d, e, H, Dual<N>(0.0), Dual<N>(0.0));
}
template <int N>
inline std::array<Dual<N>, 6> sextet_lines(const Isotope* iso, const Dual<N>& d, const Dual<N>& e,
                                           const Dual<N>& H, const Dual<N>& ap, const Dual<N>& am) {
    return pv_detail::sextet_positions(iso, d, e, H, ap, am);
}
inline std::array<double, 6> sextet_lines(const Isotope* iso, double d, double e, double H,
                                          double ap = 0, double am = 0) {
    return pv_detail::sextet_positions(iso, d, e, H, ap, am);
}

// δ, ε and Hn from detected lines p₁, p₂, ... in list order: six lines give
// δ = (p₁ + p₂ + p₅ + p₆)/4, ε = (p₁ + p₆ − p₂ − p₅)/4, Hn = (p₆ − p₁)/|k₁|;
// four (lines 2 to 5) δ = (p₁ + p₄)/2, ε = 0, Hn = (p₄ − p₁)/|k₁k₂|; two
// (lines 3 and 4) δ = (p₁ + p₂)/2, ε = 0, Hn = (p₂ − p₁)/|k₁k₃|. Any other
// count writes nothing.
void sextet_from_peaks(const Isotope& isotope, const SpectrumEstimate& estimate, double& delta,
                       double& epsilon, double& field);

struct SimplePseudoVoigtSextet : Sextet,
                                 DefaultArea,
                                 LineDistance<SimplePseudoVoigtSextet>,
                                 LineSet<SimplePseudoVoigtSextet>,
                                 SubSpecRange<SimplePseudoVoigtSextet>,
                                 DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                             IDistVarTypes::vtype{quantity::quadrupole, false},
                                             IDistVarTypes::vtype{quantity::field, false}>,
                                 ICalibrationInit,
                                 SelectedDerivs<SimplePseudoVoigtSextet> {
    static constexpr size_t param_count = 10;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, 4.0 / 3.0, false},
        {u"I₃/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"ε", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"Hn", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"Γ₃/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"PseudoVoigt sextet [simple]";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 13> param_groups = {
        0, 1, 2, param_group_separator, 3, 4, 5, param_group_separator,
        6, 7, 8, param_group_separator, 9};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    // Out: Dual<M>* or detail::RowsOut.
    template <int M, class Out>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Out out) const;
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;
    // sextet_from_peaks into δ, ε, Hn; a positive estimated line width into Γ₁.
    void initFromPeaks(const SpectrumEstimate& estimate, std::span<double> params) const override;

    LineList lineList(std::span<const double> p) const;
    DualLineList<11> lineInfoDual(std::span<const Dual<11>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // Line 6 minus line 1: −k₁·Hn.
    double calcLineDistance(std::span<const double> p) const;
};

struct PseudoVoigtSextet : Sextet,
                           DefaultArea,
                           LineDistance<PseudoVoigtSextet>,
                           LineSet<PseudoVoigtSextet>,
                           ICalibrationInit,
                           SubSpecRange<PseudoVoigtSextet>,
                           DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                       IDistVarTypes::vtype{quantity::quadrupole, false},
                                       IDistVarTypes::vtype{quantity::field, false}>,
                           SelectedDerivs<PseudoVoigtSextet> {
    static constexpr size_t param_count = 15;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, 4.0 / 3.0, false},
        {u"I₃/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"ε", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"Hn", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"a₊", u"%.3f", quantity::outer_asymmetry, -param_inf, param_inf, false},
        {u"a₋", u"%.3f", quantity::inner_asymmetry, -param_inf, param_inf, false},
        {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"Γ₃/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"Γ₄/Γ₃", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"Γ₅/Γ₂", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"Γ₆/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"PseudoVoigt sextet";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 19> param_groups = {0,
                                                             1,
                                                             2,
                                                             param_group_separator,
                                                             3,
                                                             4,
                                                             5,
                                                             param_group_separator,
                                                             6,
                                                             7,
                                                             param_group_separator,
                                                             8,
                                                             9,
                                                             10,
                                                             11,
                                                             12,
                                                             13,
                                                             param_group_separator,
                                                             14};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    // Out: Dual<M>* or detail::RowsOut.
    template <int M, class Out>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Out out) const;
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;
    void initFromPeaks(const SpectrumEstimate& estimate, std::span<double> params) const override;

    LineList lineList(std::span<const double> p) const;
    DualLineList<15> lineInfoDual(std::span<const Dual<15>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // Line 6 minus line 1: −k₁·Hn − 2·a₊.
    double calcLineDistance(std::span<const double> p) const;
};

extern template class SubSpecImpl<SimplePseudoVoigtSextet>;
extern template class SelectedDerivs<SimplePseudoVoigtSextet>;
extern template class SubSpecImpl<PseudoVoigtSextet>;
extern template class SelectedDerivs<PseudoVoigtSextet>;

}  // namespace ost
