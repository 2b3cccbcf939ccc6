// The many-state chain models: a sextet whose field follows a spin or a
// magnetic moment with n = 2S+1 levels m = S … −S (setting "Levels (2S+1)",
// default 101, 2 … 10000). Level m sees the field H·m/S; neighbouring
// levels exchange at rates proportional to S(S+1) − m(m−1). Every line and
// point solves the n-level chain with relax_chain_resolvent.
//
// "Many-state spin relaxation" (ManyStateRelaxSextet): level m holds p
// times the population of m − 1, and the upward rate is p times the
// downward one.
//
// "Many-state superparamagnetic relaxation" (ManyStateSPRelaxSextet): level
// weights exp(x·(α·x − h)) with x = m/S; the step into the level of lower
// weight is slowed by the ratio of the weights (detailed balance). The
// weights are taken relative to the largest, so no α or h inside the
// parameter bounds overflows them, and each ratio comes from the difference
// of the exponents, so neighbours far below the largest weight still give a
// finite ratio.
//
// Both export S_z and |S_z| averaged over the populations, and S, as
// expression texts over their own parameter references.
//
// Working storage grows with n (up to about 4 KB per level on the
// derivative path, which solves eight points at a time with AVX-512) and is
// taken from the heap per call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/subspec/default_sub_spec_data.h"
#include "core/subspec/sub_spec_impl.h"
#include "models/relaxation/relax_common.h"

namespace ost {

using LevelCountSetting = DefaultDataPoints<u"Levels (2S+1)", 101>;

// What both models share: the side interfaces, the level count, the line
// list (the static sextet of the level m = S), the range (that sextet
// widened by 12 times the largest of the three widths) and the starting
// values. N is the dual size, W the index of Γ₁.
template <class Self, int N, size_t W>
struct ManyStateSextetBase
    : DefaultArea,
      LineSet<Self>,
      SubSpecRange<Self>,
      relax::SextetVarTypes<IDistVarTypes::vtype{quantity::relaxation_param, false}>,
      LevelCountSetting,
      IModelExtVars {
    static constexpr size_t first_width = W;

    const Isotope* isotope = nullptr;

    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const {
        relax::many_state_guess(isotope, e, p, W);
    }
    LineList lineList(std::span<const double> p) const {
        LineList out;
        relax::many_state_line_list<double>(relax::consts(isotope), p, out);
        return out;
    }
    DualLineList<N> lineInfoDual(std::span<const Dual<N>> p) const {
        DualLineList<N> out;
        relax::many_state_line_list<Dual<N>>(relax::consts(isotope), p, out);
        return out;
    }
    std::pair<double, double> calcRange(std::span<const double> p) const {
        return relax::many_state_range(relax::consts(isotope), p, W);
    }
};

struct ManyStateRelaxSextet : ManyStateSextetBase<ManyStateRelaxSextet, 11, 8> {
    static constexpr size_t param_count = 11;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::I2_sextet,
        relax::rows::I3,
        relax::rows::delta,
        relax::rows::eps,
        relax::rows::H,
        {u"ln(R)", u"%.3g", quantity::log_rate, 0, 30, true},
        {u"p", u"%6.4f", quantity::relaxation_param, 0, 1, true},
        relax::rows::Gamma1,
        relax::rows::Gamma2,
        relax::rows::Gamma3,
    }};
    static constexpr std::u16string_view display_name = u"Many-state spin relaxation";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 14> param_groups = {
        0, 1, 2, param_group_separator, 3, 4, 5, param_group_separator, 6, 7, param_group_separator,
        8, 9, 10};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    void calcDual(std::span<const double> x, std::span<const Dual<11>> p, Dual<11>* out) const;
    // "[N:Sz_avg]", "[N:⎹Sz⎸_avg]" as quotients of polynomials in [N:p], "[N:S]".
    void exportVars(size_t component,
                    std::function<void(std::u16string, std::u16string)> add) const override;
};

struct ManyStateSPRelaxSextet : ManyStateSextetBase<ManyStateSPRelaxSextet, 13, 9> {
    static constexpr size_t param_count = 12;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::I2_sextet,
        relax::rows::I3,
        relax::rows::delta,
        relax::rows::eps,
        relax::rows::H,
        {u"ln(R)", u"%.3g", quantity::log_rate, 0, 30, true},
        {u"α", u"%6.4f", quantity::relaxation_param, 0, param_inf, true},
        {u"h", u"%6.4f", quantity::relaxation_param, 0, param_inf, true},
        relax::rows::Gamma1,
        relax::rows::Gamma2,
        relax::rows::Gamma3,
    }};
    static constexpr std::u16string_view display_name = u"Many-state superparamagnetic relaxation";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 15> param_groups = {
        0, 1, 2, param_group_separator, 3, 4,  5, param_group_separator,
        6, 7, 8, param_group_separator, 9, 10, 11};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    void calcDual(std::span<const double> x, std::span<const Dual<13>> p, Dual<13>* out) const;
    // "[N:Sz_avg]", "[N:⎹Sz⎸_avg]" as sums of exponentials in [N:α], [N:h]; "[N:S]".
    void exportVars(size_t component,
                    std::function<void(std::u16string, std::u16string)> add) const override;
};

extern template class SubSpecImpl<ManyStateRelaxSextet>;
extern template class SubSpecImpl<ManyStateSPRelaxSextet>;

}  // namespace ost
