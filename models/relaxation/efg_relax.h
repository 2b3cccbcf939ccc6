// Relaxation of the electric field gradient: quadrupole doublets δ ± ε.
//
// "Isotropic electric field gradient relaxation" (FluctuatingEFG): the
// gradient jumps at the rate Ω to isotropically drawn orientations, a
// strong-collision model in closed form:
//   F = w₊/(Γ/2 + Ω + i·(δ + ε − x)) + w₋/(Γ/2 + Ω + i·(δ − ε − x)),
//   value (I/π)·Re[F/(1 − Ω·F)], w₋ = 1/(I₂/I₁ + 1), w₊ = 1 − w₋.
//
// "Anisotropic electric field gradient relaxation" (AnisotropicEFG): the
// principal axis jumps between three orthogonal states x, y, z with rates
// Ωab (a → b) and populations px, py, pz = 1 − px − py; the two rates out
// of z follow from stationarity. M is the rate matrix in mm/s with the
// total rate out of each state on its diagonal and minus the rates into a
// state off it (every column sums to zero), so z₀·I + M has eigenvalues of
// positive real part. Per point and line flag s = ±1 the two coupled
// branches A₁ = M + diag(z₀ + i·s·q_k), A₂ = M + diag(z₀ − i·s·q_k), with
// z₀ = Γ/2 + i·(δ − x), q = (−A, 2A, −A), A = ε/2, κ² = 3A², P =
// diag(1, 0, −1), give G = (I + κ²·A₁⁻¹·P·A₂⁻¹·P)⁻¹·A₁⁻¹ and the value
// (I/2π)·Σ_states p_j·Σ_flags Re(column sum j of G). Each state alone is
// the doublet δ ± √(q_k² + κ_k²) = δ ± ε.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/subspec/sub_spec_impl.h"
#include "models/relaxation/relax_common.h"

namespace ost {

struct FluctuatingEFG : DefaultArea,
                        LineSet<FluctuatingEFG>,
                        SubSpecRange<FluctuatingEFG>,
                        DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                    IDistVarTypes::vtype{quantity::quadrupole, false},
                                    IDistVarTypes::vtype{quantity::log_rate, false}>,
                        SelectedDerivs<FluctuatingEFG> {
    static constexpr size_t param_count = 6;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::I2_doublet,
        relax::rows::delta,
        relax::rows::eps,
        relax::rows::ln_omega,
        relax::rows::Gamma,
    }};
    static constexpr std::u16string_view display_name =
        u"Isotropic electric field gradient relaxation";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 9> param_groups = {
        0, 1, param_group_separator, 2, 3, param_group_separator, 4, param_group_separator, 5};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const;
    // One group: δ + ε, δ − ε.
    LineList lineList(std::span<const double> p) const;
    DualLineList<7> lineInfoDual(std::span<const Dual<7>> p) const;
    // (δ − |ε| − 12·|Γ|, δ + |ε| + 12·|Γ|).
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

struct AnisotropicEFG : DefaultArea,
                        LineSet<AnisotropicEFG>,
                        SubSpecRange<AnisotropicEFG>,
                        DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                                    IDistVarTypes::vtype{quantity::quadrupole, false},
                                    IDistVarTypes::vtype{quantity::log_rate, false},
                                    IDistVarTypes::vtype{quantity::relaxation_rate_ratio, false}> {
    static constexpr size_t param_count = 10;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        relax::rows::I,
        relax::rows::delta,
        relax::rows::eps,
        {u"ln(Ωxy)", u"%.3f", quantity::log_rate, 0, 30, true},
        {u"Ωyx/Ωxy", u"%.3f", quantity::relaxation_rate_ratio, 0, param_inf, true},
        {u"ln(Ωyz)", u"%.3f", quantity::log_rate, 0, 30, true},
        {u"ln(Ωxz)", u"%.3f", quantity::log_rate, 0, 30, true},
        {u"px", u"%.3f", quantity::relaxation_param, 0, 1, true},
        {u"py", u"%.3f", quantity::relaxation_param, 0, 1, true},
        relax::rows::Gamma,
    }};
    static constexpr std::u16string_view display_name =
        u"Anisotropic electric field gradient relaxation";
    static constexpr bool isotope_in_name = true;
    static constexpr std::array<int64_t, 13> param_groups = {
        0, param_group_separator, 1, 2, param_group_separator, 3, 4, 5, 6, 7,
        8, param_group_separator, 9};
    static constexpr std::array<int64_t, 1> area_params = {0};

    const Isotope* isotope = nullptr;

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    void calcDual(std::span<const double> x, std::span<const Dual<11>> p, Dual<11>* out) const;
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const;
    // One group: δ + ε, δ − ε.
    LineList lineList(std::span<const double> p) const;
    DualLineList<11> lineInfoDual(std::span<const Dual<11>> p) const;
    // (δ − |ε| − 12·|Γ|, δ + |ε| + 12·|Γ|).
    std::pair<double, double> calcRange(std::span<const double> p) const;
};

namespace relax {

// The line group δ + ε, δ − ε of both models, δ and ε at d, d + 1.
template <class R, class List>
void efg_line_list(std::span<const R> p, size_t d, List& out) {
    const R n(nan);
    out.push_back({p[d] + p[d + 1], n, n});
    out.push_back({p[d] - p[d + 1], n, n});
}

// (δ − |ε| − 12·|Γ|, δ + |ε| + 12·|Γ|).
inline std::pair<double, double> efg_range(double delta, double eps, double gamma) {
    const double e = std::abs(eps), w = 12 * std::abs(gamma);
    return {delta - e - w, delta + e + w};
}

}  // namespace relax

// The inverse of a complex 3×3 matrix (row-major) by its adjugate: the
// cofactors of the first row give the determinant, its reciprocal is one
// scaled division, every entry the transposed cofactor times it. No
// pivoting; a singular matrix gives infinities or NaN. Value and derivative
// paths of AnisotropicEFG both use it, so they round alike.
template <class C>
std::array<C, 9> complex_inverse3(const std::array<C, 9>& m);

extern template class SubSpecImpl<FluctuatingEFG>;
extern template class SelectedDerivs<FluctuatingEFG>;
extern template void FluctuatingEFG::calcDual<7>(std::span<const double>, std::span<const Dual<7>>,
                                                 Dual<7>*) const;
extern template class SubSpecImpl<AnisotropicEFG>;

}  // namespace ost
