// "Two state paramagnetic relaxation": a quadrupole doublet jumping between
// sites A (δA ± εA) and B (δB ± εB) at the rates ΩAB and ΩBA = ρ·ΩAB. The
// line at δA − εA exchanges with the one at δB − εB, the line at δA + εA
// with the one at δB + εB; each pair has the closed-form exchange line of
// two_state_line.h, the upper pair r = I₂/I₁ times the area of the lower.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/subspec/sub_spec_impl.h"
#include "models/relaxation/relax_common.h"

namespace ost {

struct RelaxDoublet : DefaultArea,
                      LineSet<RelaxDoublet>,
                      DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                  IDistVarTypes::vtype{quantity::quadrupole, false},
                                  IDistVarTypes::vtype{quantity::log_rate, false},
                                  IDistVarTypes::vtype{quantity::jump_rate_ratio, false}>,
                      SubSpecRange<RelaxDoublet>,
                      SelectedDerivs<RelaxDoublet> {
    static constexpr size_t param_count = 9;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::I2_doublet,
        {u"δA", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"εA", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"δB", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"εB", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"ln(ΩAB)", u"%.3g", quantity::log_rate, 0, 30, true},
        {u"ΩBA/ΩAB", u"%6.4f", quantity::jump_rate_ratio, 0, param_inf, false},
        relax::rows::Gamma,
    }};
    static constexpr std::u16string_view display_name = u"Two state paramagnetic relaxation";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 13> param_groups = {
        0, 1, param_group_separator, 2, 3, param_group_separator, 4, 5, param_group_separator,
        6, 7, param_group_separator, 8};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const;
    // {δA − εA}, {δA + εA}, separator, {δB − εB}, {δB + εB}.
    LineList lineList(std::span<const double> p) const;
    DualLineList<9> lineInfoDual(std::span<const Dual<9>> p) const;
    // min(δA, δB) − max(|εA|, |εB|) − 12·|Γ| … max(δA, δB) + max(|εA|, |εB|) + 12·|Γ|.
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

extern template class SubSpecImpl<RelaxDoublet>;
extern template class SelectedDerivs<RelaxDoublet>;
extern template void RelaxDoublet::calcDual<9>(std::span<const double>, std::span<const Dual<9>>,
                                               Dual<9>*) const;

}  // namespace ost
