// Voigt lines: the convolution of a Lorentzian of full width ΓL with a
// Gaussian of full width Γ, area-normalised, through the Faddeeva function:
//
//     V(x) = A·k/Γ · Re w(2s·(x − P)/Γ + i·s·ΓL/Γ),   s = √(ln 2), k = 2s/√π.
//
// One Lorentzian width is shared by all lines of a type; each line or line
// pair has its own Gaussian width. Ranges and line lists use ΓL only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/subspec/sub_spec_impl.h"

namespace ost {

struct VoigtLine : DefaultArea,
                   LineSet<VoigtLine>,
                   SubSpecRange<VoigtLine>,
                   DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false}>,
                   SelectedDerivs<VoigtLine> {
    static constexpr size_t param_count = 4;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"ΓL", u"%.3f", quantity::width, 0.1, param_inf, true},
        {u"ΓG", u"%.3f", quantity::width, 0.01, param_inf, true},
    }};
    static constexpr std::u16string_view display_name = u"Voigt singlet";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 6> param_groups = {
        0, param_group_separator, 1, param_group_separator, 2, 3};
    static constexpr std::array<int64_t, 1> area_params = {0};

    // May be null: the singlet needs no isotope.
    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, δ = centroid, ΓL = 2·Γτ, ΓG = 0.01.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<5> lineInfoDual(std::span<const Dual<5>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

// Lines at δ ∓ ε with areas in the ratio 1 : I₂/I₁ and Gaussian widths
// ΓG₁ and ΓG₁·(ΓG₂/ΓG₁).
struct VoigtDoublet : DefaultArea,
                      LineDistance<VoigtDoublet>,
                      LineSet<VoigtDoublet>,
                      SubSpecRange<VoigtDoublet>,
                      DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                  IDistVarTypes::vtype{quantity::quadrupole, false}>,
                      SelectedDerivs<VoigtDoublet> {
    static constexpr size_t param_count = 7;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"ε", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"ΓL", u"%.3f", quantity::width, 0.1, param_inf, true},
        {u"ΓG₁", u"%.3f", quantity::width, 0.01, param_inf, true},
        {u"ΓG₂/ΓG₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
    }};
    static constexpr std::u16string_view display_name = u"Voigt doublet";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 9> param_groups = {
        0, 1, param_group_separator, 2, 3, param_group_separator, 4, 5, 6};
    static constexpr std::array<int64_t, 1> area_params = {0};

    // May be null: the doublet needs only the natural width, which has a default.
    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, I₂/I₁ = 1, ΓL = 2·Γτ, ΓG₁ = 0.01, ΓG₂/ΓG₁ = 1; δ and ε from
    // exactly two guessed lines, else δ = centroid and ε = 3·Γτ.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<7> lineInfoDual(std::span<const Dual<7>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // 2ε.
    double calcLineDistance(std::span<const double> p) const;
};

// Six lines placed by the isotope's sextet constants k₁ (sextet_span), k₂
// (alpha) and k₃ (beta): lines 1 and 6 at δ + ε ± ½·k₁·Hn, lines 2 to 5 at
// δ − ε ± ½·k₁·k₂·Hn and ± ½·k₁·k₃·Hn, areas a, a·I₂/I₁, a·I₃/I₁ per pair
// with a = I/(2·(1 + I₂/I₁ + I₃/I₁)). An unbound object (no isotope) takes
// all three constants as 0.
struct SimpleVoigtSextet : Sextet,
                           DefaultArea,
                           LineSet<SimpleVoigtSextet>,
                           SubSpecRange<SimpleVoigtSextet>,
                           DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                       IDistVarTypes::vtype{quantity::quadrupole, false},
                                       IDistVarTypes::vtype{quantity::field, false}>,
                           SelectedDerivs<SimpleVoigtSextet> {
    static constexpr size_t param_count = 10;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, 4.0 / 3.0, false},
        {u"I₃/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"ε", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"Hn", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"ΓL", u"%.3f", quantity::width, 0.1, param_inf, true},
        {u"ΓG₁", u"%.3f", quantity::width, 0.01, param_inf, true},
        {u"ΓG₂/ΓG₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"ΓG₃/ΓG₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
    }};
    static constexpr std::u16string_view display_name = u"Voigt sextet [simple]";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 12> param_groups = {
        0, 1, 2, param_group_separator, 3, 4, 5, param_group_separator, 6, 7, 8, 9};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, I₂/I₁ = 2/3, I₃/I₁ = 1/3, δ = centroid, ε = 0,
    // Hn = max(S − 2·Γτ, 0)/|k₁| (0 when that is NaN), ΓL = 2·Γτ, ΓG₁ = 0.01,
    // width ratios 1.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<11> lineInfoDual(std::span<const Dual<11>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

extern template class SubSpecImpl<VoigtLine>;
extern template class SelectedDerivs<VoigtLine>;
extern template class SubSpecImpl<VoigtDoublet>;
extern template class SelectedDerivs<VoigtDoublet>;
extern template class SubSpecImpl<SimpleVoigtSextet>;
extern template class SelectedDerivs<SimpleVoigtSextet>;

}  // namespace ost
