// "Two state relaxation": a magnetic sextet whose surroundings jump between
// two sites A and B, each with its own δ, ε and H, at the rates ΩAB and
// ΩBA = ρ·ΩAB. Every line and point solves the two-state chain (the
// elimination of relax_chain_resolvent, written out for two states and run
// on several points side by side, rounded as one point alone); the sites
// are weighted by their populations ρ/(1 + ρ) and 1/(1 + ρ). A fit's
// derivative path carries only its free parameters' partials
// (SelectedDerivs); it takes the partials of each solve from the inverse of
// its 2×2 matrix and the values from the value path's operations.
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

struct TwoStateRelaxSextet
    : DefaultArea,
      LineSet<TwoStateRelaxSextet>,
      SubSpecRange<TwoStateRelaxSextet>,
      relax::SextetVarTypes<IDistVarTypes::vtype{quantity::jump_rate_ratio, false}>,
      SelectedDerivs<TwoStateRelaxSextet> {
    static constexpr size_t param_count = 12;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::I2_sextet,
        relax::rows::I3,
        {u"δA", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"εA", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"HA", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"δB", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"εB", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"HB", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"ln(ΩAB)", u"%.3g", quantity::log_rate, 0, 30, true},
        {u"ΩBA/ΩAB", u"%6.4f", quantity::jump_rate_ratio, 0, param_inf, true},
        relax::rows::Gamma,
    }};
    static constexpr std::u16string_view display_name = u"Two state relaxation";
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
                                                             8,
                                                             param_group_separator,
                                                             9,
                                                             10,
                                                             param_group_separator,
                                                             11};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const;
    // Site A's six static lines, a separator, site B's.
    LineList lineList(std::span<const double> p) const;
    DualLineList<13> lineInfoDual(std::span<const Dual<13>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

extern template class SubSpecImpl<TwoStateRelaxSextet>;
extern template class SelectedDerivs<TwoStateRelaxSextet>;
extern template void TwoStateRelaxSextet::calcDual<13>(std::span<const double>,
                                                       std::span<const Dual<13>>, Dual<13>*) const;

}  // namespace ost
