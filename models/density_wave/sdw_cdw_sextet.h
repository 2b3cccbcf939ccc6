// Density-wave sextets: "Spin/Charge density wave" (SDW_CDW_Sextet, one line
// width Γ) and "Spin/Charge density wave [separate width]"
// (SDW_CDW_Sextet_Ext, Γ₁ for the outer pair, Γ₁·(Γ₂/Γ₁) for the middle and
// Γ₁·(Γ₃/Γ₁) for the inner pair), one template over the width mode.
//
// At wave point qx (density_wave.h) the field H, its magnitude A = |H|, the
// quadrupole shift ε = ε₀ + (ε/H)·A and the shift δ = δ₀ + (δ/H)·A + Σ δ₂ₖ·
// sin(2k·qx + φ) place a pseudo-Voigt sextet (sextet_lines with the signed
// H) of area I/qxPoints and intensities 1 : I₂/I₁ : I₃/I₁ : I₃/I₁ : I₂/I₁ : 1.
// The spectrum is the sum over the wave points.
//
// Parameters: I I₂/I₁ I₃/I₁ δ₀ δ/H ε₀ ε/H H₀, the widths, α, h₁ … h₁₅, φ,
// δ₂ … δ₁₆ (27 with one width, 29 with three).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/subspec/sub_spec_impl.h"
#include "models/density_wave/density_wave.h"

namespace ost {

template <bool SeparateWidths>
struct SDW_CDW_SextetT : SDW_CDW_Base,
                         Sextet,
                         DefaultArea,
                         SubSpecRange<SDW_CDW_SextetT<SeparateWidths>>,
                         SubSpecExtraGraph<SDW_CDW_SextetT<SeparateWidths>>,
                         DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                     IDistVarTypes::vtype{quantity::quadrupole, false},
                                     IDistVarTypes::vtype{quantity::field, false}>,
                         SelectedDerivs<SDW_CDW_SextetT<SeparateWidths>> {
    // Width parameters: Γ, or Γ₁ Γ₂/Γ₁ Γ₃/Γ₁.
    static constexpr size_t width_count = SeparateWidths ? 3 : 1;
    static constexpr size_t param_count = 26 + width_count;

    // Parameter indexes.
    static constexpr size_t iI = 0, iI2 = 1, iI3 = 2, iDelta0 = 3, iDeltaH = 4, iEps0 = 5,
                            iEpsH = 6, iH0 = 7, iGamma = 8, iAlpha = 8 + width_count,
                            iH1 = iAlpha + 1, iPhi = iH1 + wave_harmonics, iD2 = iPhi + 1;
    // ε₀ + (ε/H)·|H|, and every shift harmonic enters the spectrum.
    static constexpr size_t iCoupling0 = iEps0, iCouplingH = iEpsH;
    static constexpr int spectrum_shift_harmonics = wave_harmonics;

    static constexpr std::array<ParamDesc, 8> front_rows = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, 4.0 / 3.0, false},
        {u"I₃/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ₀", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"δ/H", u"%.3e", quantity::shift_field, -param_inf, param_inf, false},
        {u"ε₀", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"ε/H", u"%.3e", quantity::quadrupole_field, -param_inf, param_inf, false},
        {u"H₀", u"%.2f", quantity::field, 0, param_inf, false},
    }};
    static constexpr std::array<ParamDesc, width_count + 1> width_rows = [] {
        if constexpr (SeparateWidths)
            return std::array<ParamDesc, 4>{{
                {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
                {u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
                {u"Γ₃/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
                {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, false},
            }};
        else
            return std::array<ParamDesc, 2>{{
                {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, true},
                {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, false},
            }};
    }();
    static constexpr std::array<ParamDesc, 1> phase_row = {
        {{u"φ", u"%.3f", quantity::angle, -180, 180, false}}};
    static constexpr std::array<ParamDesc, param_count> param_table =
        density_wave_rows::join(front_rows, width_rows, density_wave_rows::field_harmonics,
                                phase_row, density_wave_rows::shift_harmonics);

    static constexpr std::u16string_view display_name =
        SeparateWidths ? u"Spin/Charge density wave [separate width]" : u"Spin/Charge density wave";
    static constexpr bool isotope_in_name = true;
    // [I I₂/I₁ I₃/I₁] [δ₀ … α] [h₁ … h₁₅] [φ δ₂ … δ₁₆]
    static constexpr std::array<int64_t, param_count + 3> param_groups = [] {
        std::array<int64_t, param_count + 3> g{};
        size_t k = 0;
        for (size_t i = 0; i < param_count; ++i) {
            if (i == iDelta0 || i == iH1 || i == iPhi) g[k++] = param_group_separator;
            g[k++] = static_cast<int64_t>(i);
        }
        return g;
    }();
    static constexpr std::array<int64_t, 1> area_params = {0};
    static constexpr GraphArgs graph_args = {iH0, iH1, wave_harmonics, iPhi, iD2, wave_harmonics};

    static constexpr int N = static_cast<int>(dual_size(param_count));

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, I₂/I₁ = 2/3, I₃/I₁ = 1/3, Γ = 2.5·Γτ (ratios 1), φ = 90, every
    // other field, shift and harmonic 0, then δ₀ and h₁ from the estimate:
    // with 5 or more guessed lines δ₀ is the middle of the first and the last
    // and h₁ their distance over |s|, otherwise δ₀ is the absorption centre
    // and h₁ the half-depth extent over |s|.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    std::pair<double, double> calcRange(std::span<const double> p) const;
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

using SDW_CDW_Sextet = SDW_CDW_SextetT<false>;
using SDW_CDW_Sextet_Ext = SDW_CDW_SextetT<true>;

extern template struct SDW_CDW_SextetT<false>;
extern template struct SDW_CDW_SextetT<true>;
extern template class SubSpecImpl<SDW_CDW_Sextet>;
extern template class SubSpecImpl<SDW_CDW_Sextet_Ext>;
extern template class SelectedDerivs<SDW_CDW_Sextet>;
extern template class SelectedDerivs<SDW_CDW_Sextet_Ext>;
extern template void SDW_CDW_Sextet::calcDual<SDW_CDW_Sextet::N>(
    std::span<const double>, std::span<const Dual<SDW_CDW_Sextet::N>>,
    Dual<SDW_CDW_Sextet::N>*) const;
extern template void SDW_CDW_Sextet_Ext::calcDual<SDW_CDW_Sextet_Ext::N>(
    std::span<const double>, std::span<const Dual<SDW_CDW_Sextet_Ext::N>>,
    Dual<SDW_CDW_Sextet_Ext::N>*) const;

}  // namespace ost
