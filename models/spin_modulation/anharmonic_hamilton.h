// "Anharmonic spin modulation [Hamilton]": the anharmonic spin modulation of
// "Anharmonic spin modulation" with the eight lines of the full hyperfine
// Hamiltonian (hamilton_lines) at every wave point instead of a sextet.
//
// At t = i/n − ½ the field lies at θ from the principal axis of the field
// gradient with cosθ = sn(t, m), sinθ = cn(t, m) for m ≥ 0 and cosθ = cn,
// sinθ = sn of (t, −m) for m < 0; its size is H = His + Han·(1 − 1.5·sin²θ)
// (signed). The lines hamilton_lines(Q, H, θ, φ, η, γ) become pseudo-Voigt
// lines of width Γ at δ + p_k with area I·w_k/n.
//
// Parameters: I γ δ Q φ η His Han m Γ α.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/subspec/sub_spec_impl.h"
#include "models/hamilton/hamilton_lines.h"
#include "models/spin_modulation/spin_modulation.h"

namespace ost {

struct AnharmonicSpinModulationHamilton
    : Sextet,
      DefaultArea,
      SubSpecRange<AnharmonicSpinModulationHamilton>,
      AnharmonicWave<8>,
      SubSpecExtraGraph<AnharmonicSpinModulationHamilton>,
      DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                  IDistVarTypes::vtype{quantity::quadrupole, false},
                  IDistVarTypes::vtype{quantity::field, false},
                  IDistVarTypes::vtype{quantity::elliptic_m, false}>,
      HamiltonLinesDual<11>,
      SelectedDerivs<AnharmonicSpinModulationHamilton> {
    static constexpr size_t param_count = 11;
    static constexpr int N = static_cast<int>(dual_size(param_count));
    // Selected partials on Dual<1>, <3>, <7>, <15> … up to Dual<N> alone.
    static constexpr bool few_selected_widths = true;
    static constexpr size_t iI = 0, iGammaRay = 1, iDelta = 2, iQ = 3, iPhi = 4, iEta = 5, iHis = 6,
                            iHan = 7, iM = 8, iGamma = 9, iAlpha = 10;

    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"γ", u"%.3f", quantity::angle, -param_inf, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"Q", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"φ", u"%.3f", quantity::angle, -param_inf, param_inf, false},
        {u"η", u"%.3f", quantity::asymmetry, -1, 1, false},
        {u"His", u"%.2f", quantity::field, 0, param_inf, true},
        {u"Han", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"m", u"%.3f", quantity::elliptic_m, -0.999999, 0.999999, true},
        {u"Γ", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"α", u"%.3f", quantity::gauss_fraction, 0, 1, false},
    }};
    static constexpr std::u16string_view display_name = u"Anharmonic spin modulation [Hamilton]";
    static constexpr bool isotope_in_name = true;
    static constexpr int64_t sep = param_group_separator;
    // [I γ] [δ Q φ η His Han m] [Γ] [α]: δ in the second group, so that no
    // listing by group leaves the fitted shift out.
    static constexpr std::array<int64_t, 14> param_groups = {0, 1, sep, 2,   3, 4,   5,
                                                             6, 7, 8,   sep, 9, sep, 10};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, γ = magic angle, Γ = 2.5·Γτ, δ and His from the estimate as a
    // plain sextet (density_wave_guess), everything else 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // The first-order sextet at His + |Han| with ε = Q/4, widened by 12·|Γ|.
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // Graph 1 the angle profile at qxPoints points, graph 2 p(|H|).
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

extern template class SubSpecImpl<AnharmonicSpinModulationHamilton>;
extern template class SelectedDerivs<AnharmonicSpinModulationHamilton>;
extern template void
AnharmonicSpinModulationHamilton::calcDual<AnharmonicSpinModulationHamilton::N>(
    std::span<const double>, std::span<const Dual<AnharmonicSpinModulationHamilton::N>>,
    Dual<AnharmonicSpinModulationHamilton::N>*) const;

}  // namespace ost
