// "Two state magnetic relaxation": a sextet whose field flips between +Hn
// (site A) and −Hn (site B) at the rates ΩAB and ΩBA = ρ·ΩAB. Line j at +Hn
// exchanges with its mirror line 7 − j; each of the six pairs has the
// closed-form exchange line of two_state_line.h.
//
// "Isotropic magnetic hyperfine field relaxation" (FluctuatingMMF): a field
// of fixed magnitude H that jumps at the rate Ω to isotropically drawn new
// orientations, a strong-collision model in closed form:
//   G = Σ_j c_j/(Γ/2 + Ω + i·(L_j − x)),  value (I/π)·Re[G/(1 − Ω·G)]
// with line weights c_j that sum to 1.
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

// What both sextets share: the static sextet at +H (params δ, ε, H at 3,
// 4, 5) as line list and, widened by 12·|Γ| (Γ at index G), as range, and
// the starting values; the rates start at ln 0, a ratio between them at 1.
template <class Self, size_t G, class DVTx>
struct StaticSextetBase : Sextet, DefaultArea, LineSet<Self>, SubSpecRange<Self>, DVTx {
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const;
    LineList lineList(std::span<const double> p) const;
    DualLineList<9> lineInfoDual(std::span<const Dual<9>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

using RelaxSextetVarTypes =
    relax::SextetVarTypes<IDistVarTypes::vtype{quantity::jump_rate_ratio, false}>;
using FluctuatingMMFVarTypes = relax::SextetVarTypes<>;

struct RelaxSextet : StaticSextetBase<RelaxSextet, 8, RelaxSextetVarTypes>,
                     SelectedDerivs<RelaxSextet> {
    static constexpr size_t param_count = 9;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::I2_sextet,
        relax::rows::I3,
        relax::rows::delta,
        relax::rows::eps,
        {u"Hn", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"ln(ΩAB)", u"%.3g", quantity::log_rate, 0, 30, true},
        {u"ΩBA/ΩAB", u"%6.4f", quantity::jump_rate_ratio, 0, param_inf, false},
        relax::rows::Gamma,
    }};
    static constexpr std::u16string_view display_name = u"Two state magnetic relaxation";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 12> param_groups = {
        0, 1, 2, param_group_separator, 3, 4, 5, param_group_separator, 6, 7, param_group_separator,
        8};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
};

struct FluctuatingMMF : StaticSextetBase<FluctuatingMMF, 7, FluctuatingMMFVarTypes>,
                        SelectedDerivs<FluctuatingMMF> {
    static constexpr size_t param_count = 8;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::I2_sextet,
        relax::rows::I3,
        relax::rows::delta,
        relax::rows::eps,
        relax::rows::H,
        relax::rows::ln_omega,
        relax::rows::Gamma,
    }};
    static constexpr std::u16string_view display_name =
        u"Isotropic magnetic hyperfine field relaxation";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 11> param_groups = {
        0, 1, 2, param_group_separator, 3, 4, 5, param_group_separator, 6, param_group_separator,
        7};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
};

extern template struct StaticSextetBase<RelaxSextet, 8, RelaxSextetVarTypes>;
extern template struct StaticSextetBase<FluctuatingMMF, 7, FluctuatingMMFVarTypes>;
extern template class SubSpecImpl<RelaxSextet>;
extern template class SelectedDerivs<RelaxSextet>;
extern template void RelaxSextet::calcDual<9>(std::span<const double>, std::span<const Dual<9>>,
                                              Dual<9>*) const;
extern template class SubSpecImpl<FluctuatingMMF>;
extern template class SelectedDerivs<FluctuatingMMF>;
extern template void FluctuatingMMF::calcDual<9>(std::span<const double>, std::span<const Dual<9>>,
                                                 Dual<9>*) const;

}  // namespace ost
