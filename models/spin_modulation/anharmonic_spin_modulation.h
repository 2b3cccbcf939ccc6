// "Anharmonic spin modulation": a pseudo-Voigt sextet at each wave point of
// an anharmonic spin modulation (spin_modulation.h).
//
// Wave point i of n sits at t = i/n − ½. With s = sn(t, |m|), P = (3cos²ϑ −
// 1)/2 and G = sin²ϑ are
//
//   m ≥ 0 (easy axis):  P = 1.5·s² − 0.5,  G = 1 − s²
//   m < 0 (easy plane): P = 1 − 1.5·s²,    G = s²
//
// The point's field is H = His + Han·P (signed), its quadrupole shift
// ε = εlat·P + εmagn, and the second-order correction J = 3·εQ²/(g_ex·κ·H)·G
// (0 where H = 0) moves the lines by a₊ = (1 − 0.875·G)·J and a₋ = (1 −
// 1.125·G)·J (sextet_lines). Each point's sextet has area I/n with the
// intensities 1 : I₂/I₁ : I₃/I₁ and the widths Γ₁, Γ₁·(Γ₂/Γ₁), Γ₁·(Γ₃/Γ₁).
//
// Parameters: I I₂/I₁ I₃/I₁ δ εmagn εlat εQ His Han m Γ₁ Γ₂/Γ₁ Γ₃/Γ₁ α.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/subspec/sub_spec_impl.h"
#include "models/spin_modulation/spin_modulation.h"

namespace ost {

struct AnharmonicSpinModulation : Sextet,
                                  DefaultArea,
                                  SubSpecRange<AnharmonicSpinModulation>,
                                  AnharmonicWave<9>,
                                  SubSpecExtraGraph<AnharmonicSpinModulation>,
                                  DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                              IDistVarTypes::vtype{quantity::quadrupole, false},
                                              IDistVarTypes::vtype{quantity::field, false},
                                              IDistVarTypes::vtype{quantity::elliptic_m, false}>,
                                  SelectedDerivs<AnharmonicSpinModulation> {
    static constexpr size_t param_count = 14;
    static constexpr int N = static_cast<int>(dual_size(param_count));
    // Selected partials on Dual<1>, <3>, <7>, <15> … up to Dual<N> alone.
    static constexpr bool few_selected_widths = true;
    static constexpr size_t iI = 0, iI2 = 1, iI3 = 2, iDelta = 3, iEpsMagn = 4, iEpsLat = 5,
                            iEpsQ = 6, iHis = 7, iHan = 8, iM = 9, iGamma1 = 10, iGamma2 = 11,
                            iGamma3 = 12, iAlpha = 13;

    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, 4.0 / 3.0, false},
        {u"I₃/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"εmagn", u"%.3f", quantity::quadrupole, -param_inf, param_inf, false},
        {u"εlat", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"εQ", u"%.3f", quantity::quadrupole, -param_inf, param_inf, false},
        {u"His", u"%.2f", quantity::field, 0, param_inf, true},
        {u"Han", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"m", u"%.3f", quantity::elliptic_m, -0.999999, 0.999999, true},
        {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"Γ₃/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, false},
    }};
    static constexpr std::u16string_view display_name = u"Anharmonic spin modulation";
    static constexpr bool isotope_in_name = true;
    static constexpr int64_t sep = param_group_separator;
    // [I I₂/I₁ I₃/I₁] [δ εmagn εlat εQ His Han m] [Γ₁ Γ₂/Γ₁ Γ₃/Γ₁] [α]
    static constexpr std::array<int64_t, 17> param_groups = {0, 1, 2,   sep, 3,  4,  5,   6, 7,
                                                             8, 9, sep, 10,  11, 12, sep, 13};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, I₂/I₁ = 2/3, I₃/I₁ = 1/3, Γ₁ = 2.5·Γτ (ratios 1), α = 0, then δ
    // and His from the estimate as a plain sextet (density_wave_guess).
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // The first-order sextet at Hm = His + |Han| and δ ± (εmagn + |εlat|),
    // widened by 12 times the largest width.
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // Graph 1 the angle profile at DPoints points, graph 2 p(|H|).
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

extern template class SubSpecImpl<AnharmonicSpinModulation>;
extern template class SelectedDerivs<AnharmonicSpinModulation>;
extern template void AnharmonicSpinModulation::calcDual<AnharmonicSpinModulation::N>(
    std::span<const double>, std::span<const Dual<AnharmonicSpinModulation::N>>,
    Dual<AnharmonicSpinModulation::N>*) const;

}  // namespace ost
