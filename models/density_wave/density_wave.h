// Density waves: a hyperfine field and a shift modulated along one period of
// a spin or charge density wave, the wave coordinate qx running from 0 to 2π:
//
//   H(qx) = H₀ + Σₖ₌₀..₇ h₂ₖ₊₁·sin((2k+1)·qx)             (signed)
//   δ(qx) = δ₀ + (δ/H)·|H| + Σₖ₌₁..₈ δ₂ₖ·sin(2k·qx + φ)    (φ in degrees)
//
// A spectrum is the mean over qxPoints wave points qx = 2π·i/qxPoints, each
// carrying the weight 1/qxPoints, so the sub-spectrum's area is its I.
//
// This header holds what the density-wave types share and what the
// spin-modulation family reuses: the wave settings (DefaultWavePoints, kept
// in the settings list through DefaultSubSpecData), the velocity range
// sdw_range, the extra graphs δ(qx), H(qx) with error bands from the fit
// covariance and p(H) (SDW_CDW_Base::getGraph), and the p(H) histogram of
// any field function over one period (field_histogram).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/numeric/span2d.h"
#include "core/spectrum/isotope.h"
#include "core/subspec/default_sub_spec_data.h"
#include "core/subspec/param_desc.h"

namespace ost {

struct SpectrumEstimate;

// Odd field harmonics h₁ … h₁₅ and even shift harmonics δ₂ … δ₁₆.
inline constexpr int wave_harmonics = 8;
using WaveHarmonics = std::span<const double, wave_harmonics>;

// Lowest and highest velocity of a density-wave sub-spectrum: the six sextet
// lines at δ₀, ε₀ and the largest field Hm = H₀ + Σ|h|, widened by 12·|Γ| and
// by the largest shift modulation Σ|δ₂ₖ|. Phase, field-dependent terms and
// intensities do not enter.
std::pair<double, double> sdw_range(const Isotope& isotope, double delta0, double epsilon0,
                                    double H0, double gamma, WaveHarmonics h, WaveHarmonics d);

// The p(H) histogram of field(t), t ∈ [0, 1] along one period: extremes m, M
// from qxPoints samples t = j/(qxPoints − 1); bins from lo = max(0, m − c) to
// hi = M + c, c = 0.1·(M − m), in DPoints bins; HPoints samples
// t = j/(HPoints − 1) each counted in the bin nearest to it (samples beyond
// [lo, hi] in the end bins), then scaled to fractions that sum to 1. x holds
// the bin centres, y the fractions; err is emptied.
//
// Explicit rules where the above has no bin width: a field that is the
// same at every extreme sample gets the margin c = 0.1·|m| (0.1 at m = 0),
// so its samples fill the bin centred on m; a field below −c all along
// (never a magnitude) keeps lo = m − c; NaN samples are left out of the
// extremes and counted in no bin; infinite samples count in the end bins;
// with no finite extreme sample, or with DPoints < 1, x and y are emptied.
// No float is ever converted to an integer outside its range.
void field_histogram(int qxPoints, int HPoints, int DPoints, std::function<double(double)> field,
                     std::vector<double>& x, std::vector<double>& y, std::vector<double>& err);

// Starting values of the density-wave types from a spectrum estimate: with 5
// or more guessed lines δ₀ is the middle of the first and the last and the
// spread their distance, otherwise δ₀ is the absorption centre and the
// spread the half-depth extent. h₁ = spread/|s| makes the outer lines at the
// crests of a pure first harmonic lie that far apart; 0 where the quotient
// is not finite (no isotope constant, no extent).
struct WaveGuess {
    double delta0;
    double h1;
};
WaveGuess density_wave_guess(const Isotope& isotope, const SpectrumEstimate& estimate);

// Parameter rows the density-wave types share.
namespace density_wave_rows {
inline constexpr std::array<ParamDesc, wave_harmonics> field_harmonics = {{
    {u"h₁", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, true},
    {u"h₃", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"h₅", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"h₇", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"h₉", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"h₁₁", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"h₁₃", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
    {u"h₁₅", u"%.2f", quantity::field_harmonic, -param_inf, param_inf, false},
}};
inline constexpr std::array<ParamDesc, wave_harmonics> shift_harmonics = {{
    {u"δ₂", u"%.3f", quantity::shift_harmonic, -param_inf, param_inf, false},
    {u"δ₄", u"%.3f", quantity::shift_harmonic, -param_inf, param_inf, false},
    {u"δ₆", u"%.3f", quantity::shift_harmonic, -param_inf, param_inf, false},
    {u"δ₈", u"%.3f", quantity::shift_harmonic, -param_inf, param_inf, false},
    {u"δ₁₀", u"%.3f", quantity::shift_harmonic, -param_inf, param_inf, false},
    {u"δ₁₂", u"%.3f", quantity::shift_harmonic, -param_inf, param_inf, false},
    {u"δ₁₄", u"%.3f", quantity::shift_harmonic, -param_inf, param_inf, false},
    {u"δ₁₆", u"%.3f", quantity::shift_harmonic, -param_inf, param_inf, false},
}};

// The rows of the parts in order.
template <size_t... Sizes>
constexpr std::array<ParamDesc, (Sizes + ...)> join(const std::array<ParamDesc, Sizes>&... parts) {
    std::array<ParamDesc, (Sizes + ...)> out{};
    size_t k = 0;
    (([&] {
         for (const ParamDesc& d : parts) out[k++] = d;
     }()),
     ...);
    return out;
}
}  // namespace density_wave_rows

// The base of every density-wave type: the wave settings (qxPoints, HPoints,
// DPoints with their keys, limits, init, load, save, edit and description)
// and the three extra graphs.
class SDW_CDW_Base : public DefaultWavePoints<0, 1> {
public:
    // Where the wave parameters stand in a type's parameter vector; used
    // only to address the covariance for the error bands.
    struct GraphArgs {
        uint64_t fieldIndex;          // H₀
        uint64_t fieldHarmonicIndex;  // h₁, then h₃ … h₁₅
        uint64_t fieldHarmonicCount;
        uint64_t phaseIndex;          // φ
        uint64_t shiftHarmonicIndex;  // δ₂, then δ₄ … δ₁₆
        uint64_t shiftHarmonicCount;
    };

    // Graph index 0 δ(qx) (the shift modulation alone), 1 H(qx) (signed),
    // both at qxPoints + 1 points closing the period at 2π; 2 p(H) of |H(qx)|
    // through field_histogram. With a non-empty covariance, graphs 0 and 1
    // get the first-order standard error √(gᵀ·C·g) over the parameters they
    // depend on (a variance below 0 from rounding counts as 0; indexes beyond
    // the view are left out); otherwise err is emptied. Another index leaves
    // every output untouched.
    void getGraph(const GraphArgs& args, uint64_t index, std::vector<double>& x,
                  std::vector<double>& y, std::vector<double>& err, span2d cov, double H0,
                  WaveHarmonics h, double phase, WaveHarmonics d) const;

    // Titles through SubSpecExtraGraph: ("qx", "δ(qx)"), ("qx", "H(qx)"),
    // ("H", "p(H)"); no note.
    void extraGraphTitles(size_t index, std::u16string& xLabel, std::u16string& title) const;
    std::u16string extraGraphNote(std::span<const double> params) const { return {}; }
};

}  // namespace ost
