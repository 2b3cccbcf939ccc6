// "Single-ion spin relaxation [S=5/2]": the nucleus sees H·Sz/S while the
// electronic spin S = 5/2 jumps between neighbouring levels Sz = +5/2 …
// −5/2 (levels 1 … 6) at rates Ω·a₁₂, Ω·a₂₃, Ω·a₃₄ downwards and p times
// those upwards; level k holds p^(6−k). Every line and point solves the
// six-level chain with relax_chain_resolvent.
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

struct SpinRelaxSextet
    : DefaultArea,
      LineSet<SpinRelaxSextet>,
      SubSpecRange<SpinRelaxSextet>,
      relax::SextetVarTypes<IDistVarTypes::vtype{quantity::relaxation_param, false}>,
      SelectedDerivs<SpinRelaxSextet> {
    static constexpr size_t param_count = 12;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::I2_sextet,
        relax::rows::I3,
        relax::rows::delta,
        relax::rows::eps,
        relax::rows::H,
        relax::rows::ln_omega,
        {u"p", u"%6.4f", quantity::relaxation_param, 0, 1, true},
        relax::rows::Gamma,
        {u"a₁₂", u"%.3f", quantity::relaxation_param, 0.01, param_inf, false},
        {u"a₂₃", u"%.3f", quantity::relaxation_param, 0.01, param_inf, false},
        {u"a₃₄", u"%.3f", quantity::relaxation_param, 0.01, param_inf, false},
    }};
    static constexpr std::u16string_view display_name = u"Single-ion spin relaxation [S=5/2]";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 16> param_groups = {0,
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
                                                             param_group_separator,
                                                             9,
                                                             10,
                                                             11};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const;
    // Three groups of six static lines, for the fields H, 0.6·H and 0.2·H.
    LineList lineList(std::span<const double> p) const;
    DualLineList<13> lineInfoDual(std::span<const Dual<13>> p) const;
    // The static sextet at H widened by 12·|Γ| (δ, ε, H, Γ at 3, 4, 5, 8).
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

extern template class SubSpecImpl<SpinRelaxSextet>;
extern template class SelectedDerivs<SpinRelaxSextet>;
extern template void SpinRelaxSextet::calcDual<13>(std::span<const double>,
                                                   std::span<const Dual<13>>, Dual<13>*) const;

}  // namespace ost
