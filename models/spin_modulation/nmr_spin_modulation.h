// The NMR spin-modulation types: one pseudo-Voigt line per wave point on the
// frequency axis instead of a sextet.
//
// "NMR Anharmonic spin modulation" (NMR_AnharmonicSpinModulation): with s =
// sn(i/n − ½, |m|) (spin_modulation.h) the line of wave point i lies at
// ν = νis + νan·P with width Γ₀ + ΔΓ·G, where P = 1.5·s² − 0.5, G = 1 − s²
// for m ≥ 0 and P = 1 − 1.5·s², G = s² for m < 0. Needs no isotope.
//
// "NMR Spiral-like spin structure" (NMR_Spiral_Spin): the frequency vector
// of a spiral (SpiralField with νc₀ in both sums),
//
//   νc = νc₀ + Σ νc₂ₖ₊₁·sin((2k+1)·qx + φ),  νb = νb₀ + (νb/νc)·(νc₀ + Σ νc₂ₖ₊₁·cos((2k+1)·qx)),
//
// puts the line of wave point qx = 2π·i/n at |ν| with width Γ₀ + ΔΓ·C, C =
// νc²/|ν|² (1 where |ν| = 0). The isotope only names the sub-spectrum.
//
// Every line has the area I/n. A width that falls to nmr_min_width or below
// (a negative ΔΓ can do that inside the bounds) is held there: the line
// keeps its area, and the width's partials are 0 where it is held.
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

struct NMR_AnharmonicSpinModulation
    : DefaultArea,
      SubSpecRange<NMR_AnharmonicSpinModulation>,
      AnharmonicWave<3>,
      SubSpecExtraGraph<NMR_AnharmonicSpinModulation>,
      DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                  IDistVarTypes::vtype{quantity::elliptic_m, false}>,
      SelectedDerivs<NMR_AnharmonicSpinModulation> {
    static constexpr size_t param_count = 7;
    static constexpr int N = static_cast<int>(dual_size(param_count));
    // Selected partials on Dual<1>, <3>, <7>, <15> … up to Dual<N> alone.
    static constexpr bool few_selected_widths = true;
    static constexpr size_t iI = 0, iNuIs = 1, iNuAn = 2, iM = 3, iGamma0 = 4, iDGamma = 5,
                            iAlpha = 6;

    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"νis", u"%.2f", quantity::shift, 0, param_inf, true},
        {u"νan", u"%.2f", quantity::shift, -param_inf, param_inf, true},
        {u"m", u"%.3f", quantity::elliptic_m, -0.999999, 0.999999, true},
        {u"Γ₀", u"%.3f", quantity::width, nmr_min_width, param_inf, true},
        {u"ΔΓ", u"%.3f", quantity::width, -param_inf, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, true},
    }};
    static constexpr std::u16string_view display_name = u"NMR Anharmonic spin modulation";
    static constexpr bool isotope_in_name = false;
    static constexpr int64_t sep = param_group_separator;
    // [I] [νis νan m] [Γ₀ ΔΓ] [α]
    static constexpr std::array<int64_t, 10> param_groups = {0, sep, 1, 2, 3, sep, 4, 5, sep, 6};
    static constexpr std::array<int64_t, 1> area_params = {0};

    // Kept for clones; never read.
    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, m = 0, ΔΓ = 0, α = 1; with exactly two guessed lines p₁, p₂ the
    // easy-axis line set from p₁ to p₂: νis = (2p₁ + p₂)/3, νan = 2(p₂ −
    // p₁)/3, Γ₀ = (p₂ − p₁)/10; otherwise νis the absorption centre, νan = 0,
    // Γ₀ = 0.1.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // νis ∓ (|νan| + 8·Γ₀).
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // Graph 1 the angle profile at qxPoints points, graph 2 p(|ν|).
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

struct NMR_Spiral_Spin : DefaultArea,
                         SubSpecRange<NMR_Spiral_Spin>,
                         SpiralWave,
                         SubSpecExtraGraph<NMR_Spiral_Spin>,
                         DefaultDVTx<IDistVarTypes::vtype{quantity::field, false}>,
                         SelectedDerivs<NMR_Spiral_Spin> {
    static constexpr size_t param_count = 16;
    static constexpr int N = static_cast<int>(dual_size(param_count));
    // Selected partials on Dual<1>, <3>, <7>, <15> … up to Dual<N> alone.
    static constexpr bool few_selected_widths = true;
    static constexpr size_t iI = 0, iNub0 = 1, iNuc0 = 2, iGamma0 = 3, iDGamma = 4, iAlpha = 5,
                            iPhi = 6, iRatio = 7, iNu1 = 8;
    static constexpr SpiralIndexes spiral = {iNub0, iNuc0, iPhi, iRatio, iNu1, true};

    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"νb₀", u"%.3f", quantity::field, -param_inf, param_inf, false},
        {u"νc₀", u"%.3f", quantity::field, -param_inf, param_inf, false},
        {u"Γ₀", u"%.3f", quantity::width, nmr_min_width, param_inf, true},
        {u"ΔΓ", u"%.3f", quantity::width, -param_inf, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, false},
        {u"φ", u"%.3f", quantity::angle, -180, 180, false},
        {u"νb/νc", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, true},
        {u"νc₁", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, true},
        {u"νc₃", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, false},
        {u"νc₅", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, false},
        {u"νc₇", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, false},
        {u"νc₉", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, false},
        {u"νc₁₁", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, false},
        {u"νc₁₃", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, false},
        {u"νc₁₅", u"%.3f", quantity::field_harmonic, -param_inf, param_inf, false},
    }};
    static constexpr std::u16string_view display_name = u"NMR Spiral-like spin structure";
    static constexpr bool isotope_in_name = true;
    static constexpr int64_t sep = param_group_separator;
    // [I] [νb₀ νc₀ Γ₀ ΔΓ α] [φ νb/νc νc₁ … νc₁₅]: ΔΓ in the second group, so
    // that no listing by group leaves the fitted width change out.
    static constexpr std::array<int64_t, 18> param_groups = {0, sep, 1, 2,  3,  4,  5,  sep, 6,
                                                             7, 8,   9, 10, 11, 12, 13, 14,  15};
    static constexpr std::array<int64_t, 1> area_params = {0};

    // Names the sub-spectrum only.
    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, Γ₀ = 0.1, νb/νc = 1, νc₁ the middle of exactly two guessed lines
    // or else the absorption centre, everything else 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // The least and largest |ν| of 100 samples along the period, widened by
    // 8·|Γ₀| + 0.1.
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // The least and largest magnitude at qx = 2π·i/100, i = 0 … 99.
    static std::pair<double, double> fieldExtremes(const SpiralField& field);
    // Graph 1 the direction of the vector, 2 p(|ν|); graph 0 leaves the
    // vectors alone.
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

extern template class SubSpecImpl<NMR_AnharmonicSpinModulation>;
extern template class SelectedDerivs<NMR_AnharmonicSpinModulation>;
extern template void NMR_AnharmonicSpinModulation::calcDual<NMR_AnharmonicSpinModulation::N>(
    std::span<const double>, std::span<const Dual<NMR_AnharmonicSpinModulation::N>>,
    Dual<NMR_AnharmonicSpinModulation::N>*) const;
extern template class SubSpecImpl<NMR_Spiral_Spin>;
extern template class SelectedDerivs<NMR_Spiral_Spin>;
extern template void NMR_Spiral_Spin::calcDual<NMR_Spiral_Spin::N>(
    std::span<const double>, std::span<const Dual<NMR_Spiral_Spin::N>>,
    Dual<NMR_Spiral_Spin::N>*) const;

}  // namespace ost
