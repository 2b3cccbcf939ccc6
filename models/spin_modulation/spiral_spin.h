// Spiral-like spin structures: "Spiral-like spin structure"
// (Spiral_Spin_Sextet, a sextet per wave point) and "Spiral-like spin
// structure [Hamilton]" (Spiral_Spin_Hamilton, the eight lines of the full
// hyperfine Hamiltonian per wave point).
//
// At wave point qx = 2π·i/n the field has the components (SpiralField)
//
//   Hc = Hc₀ + Σ hc₂ₖ₊₁·sin((2k+1)·qx + φ),  Hb = Hb₀ + (hb/hc)·Σ hc₂ₖ₊₁·cos((2k+1)·qx),
//
// the magnitude |H| = √(Hb² + Hc²) and the orientation C = Hc²/|H|² = cos²ϑ
// to the c axis (C = 1 where |H| = 0).
//
// Sextet: lines at sextet_lines(δ, Z, |H|, a₊, a₋) with Z = (1.5·C − 0.5)·εlat,
// q = 3·εQ²/(g_ex·κ·|H|)·(1 − C) (0 where εQ or |H| is 0), a₊ = (1 −
// 0.875·(1 − C))·q, a₋ = (1 − 1.125·(1 − C))·q; area I/n per point with the
// intensities 1 : I₂/I₁ : I₃/I₁ and the widths Γ₁, Γ₁·(Γ₂/Γ₁), Γ₁·(Γ₃/Γ₁).
//
// Hamiltonian: hamilton_lines(Q, |H|, cosθ = Hc/|H|, sinθ = Hb/|H|, φ = 0,
// η = 0, γ) (cosθ = ±1 by the sign of Hc where |H| = 0), pseudo-Voigt lines
// of width Γ at δ + p_k with area I·w_k/n.
//
// The ranges of both take the largest magnitude the field can reach
// (SpiralField::bound, constants and hb/hc included) and the shift δ, so no
// line falls outside them.
//
// Parameters: I I₂/I₁ I₃/I₁ δ εlat εQ Hb₀ Hc₀ Γ₁ Γ₂/Γ₁ Γ₃/Γ₁ α φ hb/hc hc₁ …
// hc₁₅ (sextet); I γ δ Q Hb₀ Hc₀ Γ α φ hb/hc hc₁ … hc₁₅ (Hamiltonian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/subspec/sub_spec_impl.h"
#include "models/density_wave/density_wave.h"
#include "models/hamilton/hamilton_lines.h"
#include "models/spin_modulation/spin_modulation.h"

namespace ost {

namespace spiral_rows {
inline constexpr std::array<ParamDesc, 2> phase_ratio = {{
    {u"φ", u"%.3f", quantity::angle, -180, 180, false},
    {u"hb/hc", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, true},
}};
inline constexpr std::array<ParamDesc, wave_harmonics> harmonics = {{
    {u"hc₁", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, true},
    {u"hc₃", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"hc₅", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"hc₇", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"hc₉", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"hc₁₁", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"hc₁₃", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"hc₁₅", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
}};
inline constexpr std::array<ParamDesc, 2> constants = {{
    {u"Hb₀", u"%.3f", quantity::field, -param_inf, param_inf, false},
    {u"Hc₀", u"%.3f", quantity::field, -param_inf, param_inf, false},
}};

// Groups of the indexes from..to, a separator before each index in `starts`.
template <size_t Size>
constexpr std::array<int64_t, Size> groups(size_t count, std::initializer_list<size_t> starts) {
    std::array<int64_t, Size> g{};
    size_t k = 0;
    for (size_t i = 0; i < count; ++i) {
        for (size_t s : starts)
            if (s == i) g[k++] = param_group_separator;
        g[k++] = static_cast<int64_t>(i);
    }
    return g;
}
}  // namespace spiral_rows

using SpiralDistKinds = DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                    IDistVarTypes::vtype{quantity::quadrupole, false},
                                    IDistVarTypes::vtype{quantity::field, false}>;

struct Spiral_Spin_Sextet : Sextet,
                            DefaultArea,
                            SubSpecRange<Spiral_Spin_Sextet>,
                            SpiralWave,
                            SubSpecExtraGraph<Spiral_Spin_Sextet>,
                            SpiralDistKinds,
                            SelectedDerivs<Spiral_Spin_Sextet> {
    static constexpr size_t param_count = 22;
    static constexpr int N = static_cast<int>(dual_size(param_count));
    // Selected partials on Dual<1>, <3>, <7>, <15> … up to Dual<N> alone.
    static constexpr bool few_selected_widths = true;
    static constexpr size_t iI = 0, iI2 = 1, iI3 = 2, iDelta = 3, iEpsLat = 4, iEpsQ = 5, iHb0 = 6,
                            iHc0 = 7, iGamma1 = 8, iGamma2 = 9, iGamma3 = 10, iAlpha = 11,
                            iPhi = 12, iRatio = 13, iH1 = 14;
    static constexpr SpiralIndexes spiral = {iHb0, iHc0, iPhi, iRatio, iH1, false};

    static constexpr std::array<ParamDesc, 6> front_rows = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, 4.0 / 3.0, false},
        {u"I₃/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"εlat", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"εQ", u"%.3f", quantity::quadrupole, -param_inf, param_inf, false},
    }};
    static constexpr std::array<ParamDesc, 4> width_rows = {{
        {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"Γ₃/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, false},
    }};
    static constexpr std::array<ParamDesc, param_count> param_table =
        density_wave_rows::join(front_rows, spiral_rows::constants, width_rows,
                                spiral_rows::phase_ratio, spiral_rows::harmonics);

    static constexpr std::u16string_view display_name = u"Spiral-like spin structure";
    static constexpr bool isotope_in_name = true;
    // [I I₂/I₁ I₃/I₁] [δ … α] [φ hb/hc hc₁ … hc₁₅]
    static constexpr std::array<int64_t, 24> param_groups =
        spiral_rows::groups<24>(param_count, {iDelta, iPhi});
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, I₂/I₁ = 2/3, I₃/I₁ = 1/3, Γ₁ = 2.5·Γτ (ratios 1), hb/hc = 1,
    // then δ and hc₁ from the estimate as a plain sextet
    // (density_wave_guess); everything else 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // The first-order sextet at δ ± εlat and the field bound, widened by 12
    // times the largest width.
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // Graph 0 empty, 1 the direction of the field, 2 p(|H|).
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

struct Spiral_Spin_Hamilton : Sextet,
                              DefaultArea,
                              SubSpecRange<Spiral_Spin_Hamilton>,
                              SpiralWave,
                              SubSpecExtraGraph<Spiral_Spin_Hamilton>,
                              SpiralDistKinds,
                              HamiltonLinesDual<19>,
                              SelectedDerivs<Spiral_Spin_Hamilton> {
    static constexpr size_t param_count = 18;
    static constexpr int N = static_cast<int>(dual_size(param_count));
    // Selected partials on Dual<1>, <3>, <7>, <15> … up to Dual<N> alone.
    static constexpr bool few_selected_widths = true;
    static constexpr size_t iI = 0, iGammaRay = 1, iDelta = 2, iQ = 3, iHb0 = 4, iHc0 = 5,
                            iGamma = 6, iAlpha = 7, iPhi = 8, iRatio = 9, iH1 = 10;
    static constexpr SpiralIndexes spiral = {iHb0, iHc0, iPhi, iRatio, iH1, false};

    static constexpr std::array<ParamDesc, 4> front_rows = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"γ", u"%.3f", quantity::angle, -param_inf, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"Q", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
    }};
    static constexpr std::array<ParamDesc, 2> width_rows = {{
        {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, false},
    }};
    static constexpr std::array<ParamDesc, param_count> param_table =
        density_wave_rows::join(front_rows, spiral_rows::constants, width_rows,
                                spiral_rows::phase_ratio, spiral_rows::harmonics);

    static constexpr std::u16string_view display_name = u"Spiral-like spin structure [Hamilton]";
    static constexpr bool isotope_in_name = true;
    // [I γ] [δ Q Hb₀ Hc₀ Γ α] [φ hb/hc hc₁ … hc₁₅]
    static constexpr std::array<int64_t, 20> param_groups =
        spiral_rows::groups<20>(param_count, {iDelta, iPhi});
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, γ = magic angle, Γ = 2.5·Γτ, hb/hc = 1, then δ and hc₁ from the
    // estimate as a plain sextet (density_wave_guess); everything else 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // The lines of the Hamiltonian at the field bound along and across the
    // principal axis, shifted by δ and widened by 12·|Γ|.
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // Graph 0 empty, 1 the direction of the field, 2 p(|H|).
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

extern template class SubSpecImpl<Spiral_Spin_Sextet>;
extern template class SelectedDerivs<Spiral_Spin_Sextet>;
extern template void Spiral_Spin_Sextet::calcDual<Spiral_Spin_Sextet::N>(
    std::span<const double>, std::span<const Dual<Spiral_Spin_Sextet::N>>,
    Dual<Spiral_Spin_Sextet::N>*) const;
extern template class SubSpecImpl<Spiral_Spin_Hamilton>;
extern template class SelectedDerivs<Spiral_Spin_Hamilton>;
extern template void Spiral_Spin_Hamilton::calcDual<Spiral_Spin_Hamilton::N>(
    std::span<const double>, std::span<const Dual<Spiral_Spin_Hamilton::N>>,
    Dual<Spiral_Spin_Hamilton::N>*) const;

}  // namespace ost
