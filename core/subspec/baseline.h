// Baselines: the count level far from resonance with a small parabolic
// curvature, added to the model curve without its scale factor,
//
//     value(v) = L·q(v),   q(v) = 1 + 10⁻⁴·c·(v − v₀)².
//
// BaseLine fits the level L = N∞ directly. The automatic baselines hold a
// fixed base level N₀ handed over by the model (IAutoBaseLine::setN0) and fit
// only a correction: L = N₀ + ΔN₀ (AutoBaseLine) or L = N₀ + 10⁵·ΔN₀
// (AutoBaseLine2, so that spectra with millions of counts fit a correction
// of order 1). None of them reads the isotope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/subspec/sub_spec_impl.h"

namespace ost {

namespace detail {
// out[i] = L·(1 + t·(x[i] − v₀)²) with t = 10⁻⁴·c, on doubles and on duals.
void baseline_values(std::span<const double> x, double L, double c, double v0, double* out);
template <int N>
void baseline_duals(std::span<const double> x, const Dual<N>& L, const Dual<N>& c,
                    const Dual<N>& v0, Dual<N>* out);
// "[" → "[component:" unless component is no_component.
std::u16string baseline_level_refs(std::u16string text, size_t component);
}  // namespace detail

inline constexpr std::u16string_view baseline_formula = u"N∞∙(1+10⁻⁴∙c∙(v-v₀)²)";

// Parameter groups and area parameter shared by the three types.
struct BaseLineTables {
    static constexpr size_t param_count = 3;
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 3> param_groups = {0, 1, 2};
    static constexpr std::array<int64_t, 1> area_params = {0};
    static constexpr std::u16string_view formula_text = baseline_formula;
};

struct AutoBaseLine2 : BaseLineImpl<AutoBaseLine2, true>,
                       BaseLineTables,
                       SelectedDerivs<AutoBaseLine2> {
    static constexpr std::array<ParamDesc, 3> param_table = {{
        {u"ΔN₀", u"%.3f", quantity::count_level_1e5, -param_inf, param_inf, true},
        {u"c", u"%.3g", quantity::curvature, -param_inf, param_inf, false},
        {u"v₀", u"%.2f", quantity::centre, -param_inf, param_inf, false},
    }};
    static constexpr std::u16string_view display_name = u"Baseline [auto,scaled]";
    static constexpr std::u16string_view level_name = u"N₀+10⁵[ΔN₀]";
    static constexpr double baseline_order = 1;

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // ΔN₀ = 0, c = 0, v₀ = axis centre.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;
    double baseLevel(std::span<const double> p) const;
    double baseLevelStdDev(span2d covariance) const;
    std::u16string baseLevelExpr(size_t component) const;
};

struct AutoBaseLine : BaseLineImpl<AutoBaseLine, true>,
                      BaseLineTables,
                      SelectedDerivs<AutoBaseLine> {
    static constexpr std::array<ParamDesc, 3> param_table = {{
        {u"ΔN₀", u"%.0f", quantity::count_level, -param_inf, param_inf, true},
        {u"c", u"%.3g", quantity::curvature, -param_inf, param_inf, false},
        {u"v₀", u"%.2f", quantity::centre, -param_inf, param_inf, false},
    }};
    static constexpr std::u16string_view display_name = u"@Baseline [auto]";
    static constexpr std::u16string_view level_name = u"N₀+[ΔN₀]";
    static constexpr double baseline_order = 1;

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;
    double baseLevel(std::span<const double> p) const;
    double baseLevelStdDev(span2d covariance) const;
    std::u16string baseLevelExpr(size_t component) const;
};

struct BaseLine : BaseLineImpl<BaseLine, false>, BaseLineTables, SelectedDerivs<BaseLine> {
    static constexpr std::array<ParamDesc, 3> param_table = {{
        {u"N∞", u"%.0f", quantity::count_level, 0, param_inf, true},
        {u"c", u"%.3g", quantity::curvature, -param_inf, param_inf, false},
        {u"v₀", u"%.2f", quantity::centre, -param_inf, param_inf, false},
    }};
    static constexpr std::u16string_view display_name = u"Baseline";
    static constexpr std::u16string_view level_name = u"[N∞]";
    static constexpr double baseline_order = 0;

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // N∞ = estimated baseline, c = 0, v₀ = axis centre.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;
    double baseLevel(std::span<const double> p) const;
    double baseLevelStdDev(span2d covariance) const;
    std::u16string baseLevelExpr(size_t component) const;
};

extern template class SubSpecImpl<AutoBaseLine2>;
extern template class SelectedDerivs<AutoBaseLine2>;
extern template class SubSpecImpl<AutoBaseLine>;
extern template class SelectedDerivs<AutoBaseLine>;
extern template class SubSpecImpl<BaseLine>;
extern template class SelectedDerivs<BaseLine>;

}  // namespace ost
