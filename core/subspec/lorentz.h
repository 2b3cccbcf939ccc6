// The Lorentz singlet: one Lorentzian line of area I, position δ and full
// width Γ at half maximum,
//
//     L(x) = (I·2/Γ) / (π·(1 + u²)),   u = (x − δ)·2/Γ,
//
// whose height is 2I/(πΓ). The only type with ILorenzLine, through which the
// deconvolution reads each point's line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/subspec/sub_spec_impl.h"

namespace ost {

struct LorenzLine : DefaultArea,
                    LineSet<LorenzLine>,
                    SubSpecRange<LorenzLine>,
                    DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false}>,
                    ILorenzLine,
                    SelectedDerivs<LorenzLine> {
    static constexpr size_t param_count = 3;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, true},
    }};
    static constexpr std::u16string_view display_name = u"Lorentz singlet";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 5> param_groups = {0, param_group_separator, 1,
                                                            param_group_separator, 2};
    static constexpr std::array<int64_t, 1> area_params = {0};

    // May be null: the singlet needs no isotope.
    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, δ = centroid, Γ = 2.5·Γτ (the default natural width without an isotope).
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    LineList lineList(std::span<const double> p) const;
    DualLineList<3> lineInfoDual(std::span<const Dual<3>> p) const;
    std::pair<double, double> calcRange(std::span<const double> p) const;

    void lorenzParams(std::span<const double> params, double* height, double* position,
                      double* width) const override;
};

extern template class SubSpecImpl<LorenzLine>;
extern template class SelectedDerivs<LorenzLine>;

}  // namespace ost
