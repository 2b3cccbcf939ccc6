// "Spin/Charge density wave [Hamilton]": a density wave whose every wave
// point contributes the eight lines of the full hyperfine Hamiltonian
// (hamilton_lines) instead of a first-order sextet.
//
// At wave point qx (density_wave.h): the field H (signed), A = |H|, the
// quadrupole coupling Q = Q₀ + (Q/H)·A and the shift δ = δ₀ + (δ/H)·A +
// Σₖ₌₁..₄ δ₂ₖ·sin(2k·qx + ψ); the lines (p_k, w_k) = hamilton_lines(Q, H, θ,
// φ, η, γ) become pseudo-Voigt lines of width Γ at δ + p_k with area
// I·w_k/qxPoints. δ₁₀ … δ₁₆ are stored slots that only the range and the
// δ(qx) graph read; they belong to no display group.
//
// Parameters: I γ δ₀ δ/H Q₀ Q/H H₀ θ φ η Γ α h₁ … h₁₅ ψ δ₂ … δ₁₆ (29).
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
#include "models/hamilton/hamilton.h"

namespace ost {

struct SDW_CDW_Hamilton : SDW_CDW_Base,
                          DefaultArea,
                          SubSpecRange<SDW_CDW_Hamilton>,
                          SubSpecExtraGraph<SDW_CDW_Hamilton>,
                          HamiltonDistKinds,
                          HamiltonLinesDual<29>,
                          SelectedDerivs<SDW_CDW_Hamilton> {
    static constexpr size_t param_count = 29;
    static constexpr size_t iI = 0, iGammaRay = 1, iDelta0 = 2, iDeltaH = 3, iQ0 = 4, iQH = 5,
                            iH0 = 6, iTheta = 7, iPhi = 8, iEta = 9, iGamma = 10, iAlpha = 11,
                            iH1 = 12, iPsi = 20, iD2 = 21;
    static constexpr size_t iCoupling0 = iQ0, iCouplingH = iQH;
    // Shift harmonics that enter the spectrum: δ₂ … δ₈.
    static constexpr int spectrum_shift_harmonics = 4;

    static constexpr std::array<ParamDesc, 12> front_rows = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"γ", u"%.3f", quantity::angle, -param_inf, param_inf, false},
        {u"δ₀", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"δ/H", u"%.3e", quantity::shift_field, -param_inf, param_inf, false},
        {u"Q₀", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"Q/H", u"%.3e", quantity::quadrupole_field, -param_inf, param_inf, false},
        {u"H₀", u"%.2f", quantity::field, 0, param_inf, false},
        {u"θ", u"%.3f", quantity::angle, -param_inf, param_inf, false},
        {u"φ", u"%.3f", quantity::angle, -param_inf, param_inf, false},
        {u"η", u"%.3f", quantity::asymmetry, -1, 1, false},
        {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, false},
    }};
    static constexpr std::array<ParamDesc, 1> phase_row = {
        {{u"ψ", u"%.3f", quantity::angle, -180, 180, false}}};
    static constexpr std::array<ParamDesc, param_count> param_table =
        density_wave_rows::join(front_rows, density_wave_rows::field_harmonics, phase_row,
                                density_wave_rows::shift_harmonics);

    static constexpr std::u16string_view display_name = u"Spin/Charge density wave [Hamilton]";
    static constexpr bool isotope_in_name = true;
    static constexpr int64_t sep = param_group_separator;
    // [I γ] [δ₀ δ/H Q₀ Q/H H₀] [θ φ η] [Γ α] [h₁ … h₁₅] [ψ δ₂ … δ₈]
    static constexpr std::array<int64_t, 30> param_groups = {
        0,   1,  sep, 2,  3,  4,  5,  6,  sep, 7,   8,  9,  sep, 10, 11,
        sep, 12, 13,  14, 15, 16, 17, 18, 19,  sep, 20, 21, 22,  23, 24};
    static constexpr std::array<int64_t, 1> area_params = {0};
    static constexpr GraphArgs graph_args = {iH0, iH1, wave_harmonics, iPsi, iD2, wave_harmonics};

    static constexpr int N = static_cast<int>(dual_size(param_count));
    // Selected partials on Dual<1>, <3>, <7>, <15> … up to Dual<N> alone.
    static constexpr bool few_selected_widths = true;

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, γ = magic angle, Γ = 2.5·Γτ, ψ = 90, δ₀ and h₁ from the estimate
    // (density_wave_guess), everything else 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // sdw_range with Q₀ in the place of ε₀ and all eight shift slots.
    std::pair<double, double> calcRange(std::span<const double> p) const;
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

extern template class SubSpecImpl<SDW_CDW_Hamilton>;
extern template class SelectedDerivs<SDW_CDW_Hamilton>;
extern template void SDW_CDW_Hamilton::calcDual<SDW_CDW_Hamilton::N>(
    std::span<const double>, std::span<const Dual<SDW_CDW_Hamilton::N>>,
    Dual<SDW_CDW_Hamilton::N>*) const;

}  // namespace ost
