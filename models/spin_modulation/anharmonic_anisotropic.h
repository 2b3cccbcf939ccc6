// "Anharmonic spin modulation [anisotropic]": an anharmonic spin modulation
// (spin_modulation.h) in a plane placed by the Euler angles α, β, γ in the
// frame of the electric field gradient, under an anisotropic hyperfine
// field tensor.
//
// At wave point t = i/n − ½, with (p, q) = (sn, cn) of (t, |m|) for m ≥ 0
// and (cn, sn) for m < 0, the spin points along u = (p·sinψ + q·cosψ, 0,
// p·cosψ − q·sinψ) in the plane, rotated (z-x-z) into the gradient frame as
// n. The field H = (Hxx·nx, Hyy·ny, Hzz·nz) sets the splitting |H|, its
// polar angle θ and azimuth φ. The lines of the point:
//
//   ε  = Qmagn/4 + Q/8·(3cos²θ − 1 + η·sin²θ·cos2φ)
//   J  = QQ²/(48·g_ex·κ·|H|)                          (0 at |H| = 0)
//   S₁ = (2η·cosθ·sin2φ)² + (3sin²θ + (cos²θ + 1)·η·cos2φ)²
//   S₂ = (η·sinθ·sin2φ)² + (cosθ·sinθ·(η·cos2φ − 3))²
//   a₊ = (S₁/8 + S₂)·J,  a₋ = (S₂ − S₁/8)·J
//
// in a pseudo-Voigt sextet (sextet_lines) of area I/n, intensities 1 :
// I₂/I₁ : I₃/I₁ and widths Γ₁, Γ₁·(Γ₂/Γ₁), Γ₁·(Γ₃/Γ₁). Where |H| = 0, cosθ =
// 1 and sinθ = 0; where its transverse part is 0, sin2φ = 0 and cos2φ = 1.
//
// Parameters: I I₂/I₁ I₃/I₁ δ Qmagn Q QQ η α β γ Hxx Hyy Hzz m ψ Γ₁ Γ₂/Γ₁
// Γ₃/Γ₁ αG.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/subspec/sub_spec_impl.h"
#include "models/spin_modulation/spin_modulation.h"

namespace ost {

struct AnharmonicSpinModulationAnisotropic
    : Sextet,
      DefaultArea,
      SubSpecRange<AnharmonicSpinModulationAnisotropic>,
      AnharmonicWave<14>,
      SubSpecExtraGraph<AnharmonicSpinModulationAnisotropic>,
      DefaultDVTx<IDistVarTypes::vtype{quantity::shift, false},
                  IDistVarTypes::vtype{quantity::quadrupole, false},
                  IDistVarTypes::vtype{quantity::field, false},
                  IDistVarTypes::vtype{quantity::elliptic_m, false}>,
      SelectedDerivs<AnharmonicSpinModulationAnisotropic> {
    static constexpr size_t param_count = 20;
    static constexpr int N = static_cast<int>(dual_size(param_count));
    // Selected partials on Dual<1>, <3>, <7>, <15> … up to Dual<N> alone.
    static constexpr bool few_selected_widths = true;
    static constexpr size_t iI = 0, iI2 = 1, iI3 = 2, iDelta = 3, iQmagn = 4, iQ = 5, iQQ = 6,
                            iEta = 7, iEulerA = 8, iEulerB = 9, iEulerG = 10, iHxx = 11, iHyy = 12,
                            iHzz = 13, iM = 14, iPsi = 15, iGamma1 = 16, iGamma2 = 17, iGamma3 = 18,
                            iAlpha = 19;

    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"I", u"%.3f", quantity::area, 0, param_inf, true},
        {u"I₂/I₁", u"%.3f", quantity::intensity_ratio, 0, 4.0 / 3.0, false},
        {u"I₃/I₁", u"%.3f", quantity::intensity_ratio, 0, param_inf, false},
        {u"δ", u"%.3f", quantity::shift, -param_inf, param_inf, true},
        {u"Qmagn", u"%.3f", quantity::quadrupole, -param_inf, param_inf, false},
        {u"Q", u"%.3f", quantity::quadrupole, -param_inf, param_inf, true},
        {u"QQ", u"%.3f", quantity::quadrupole, -param_inf, param_inf, false},
        {u"η", u"%.3f", quantity::asymmetry, 0, 1, false},
        {u"α", u"%.2f", quantity::angle, -param_inf, param_inf, false},
        {u"β", u"%.2f", quantity::angle, -param_inf, param_inf, false},
        {u"γ", u"%.2f", quantity::angle, -param_inf, param_inf, false},
        {u"Hxx", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"Hyy", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"Hzz", u"%.2f", quantity::field, -param_inf, param_inf, true},
        {u"m", u"%.3f", quantity::elliptic_m, -0.999999, 0.999999, true},
        {u"ψ", u"%.2f", quantity::angle, -param_inf, param_inf, false},
        {u"Γ₁", u"%.3f", quantity::width, 0.19, param_inf, true},
        {u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"Γ₃/Γ₁", u"%.3f", quantity::width_ratio, 0.01, param_inf, false},
        {u"αG", u"%.3f", quantity::gauss_fraction, 0, 1, false},
    }};
    static constexpr std::u16string_view display_name = u"Anharmonic spin modulation [anisotropic]";
    static constexpr bool isotope_in_name = true;
    static constexpr int64_t sep = param_group_separator;
    // [I I₂/I₁ I₃/I₁] [δ Qmagn Q QQ η] [α β γ] [Hxx Hyy Hzz] [m ψ]
    // [Γ₁ Γ₂/Γ₁ Γ₃/Γ₁] [αG]: every parameter in a group, Qmagn included, so
    // that no listing by group leaves a fitted parameter out.
    static constexpr std::array<int64_t, 26> param_groups = {
        0,   1,  2,  sep, 3,   4,  5,  6,   7,  sep, 8,  9,   10,
        sep, 11, 12, 13,  sep, 14, 15, sep, 16, 17,  18, sep, 19};
    static constexpr std::array<int64_t, 1> area_params = {0};

    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    template <int M>
    void calcDual(std::span<const double> x, std::span<const Dual<M>> p, Dual<M>* out) const;
    // I = 1, I₂/I₁ = 2/3, I₃/I₁ = 1/3, Γ₁ = 2.5·Γτ (ratios 1), everything
    // else 0 but δ and Hxx = Hyy = Hzz from the estimate as a plain sextet.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // The first-order sextet at |(Hxx, Hyy, Hzz)| with ε = 4·Q, widened by 12
    // times the largest width.
    std::pair<double, double> calcRange(std::span<const double> p) const;
    // Graph 1 the angle profile at DPoints points, graph 2 the p(H) of the
    // field magnitude over DPoints bins.
    void extraGraph(size_t index, std::span<const double> p, span2d covariance,
                    std::vector<double>& x, std::vector<double>& y, std::vector<double>& err) const;
};

extern template class SubSpecImpl<AnharmonicSpinModulationAnisotropic>;
extern template class SelectedDerivs<AnharmonicSpinModulationAnisotropic>;
extern template void
AnharmonicSpinModulationAnisotropic::calcDual<AnharmonicSpinModulationAnisotropic::N>(
    std::span<const double>, std::span<const Dual<AnharmonicSpinModulationAnisotropic::N>>,
    Dual<AnharmonicSpinModulationAnisotropic::N>*) const;

}  // namespace ost
