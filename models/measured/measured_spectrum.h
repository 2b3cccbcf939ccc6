// SpectrumM, the sub-spectrum type "Spectrum": its shape is a measured
// spectrum (a reference compound, say) that the model shifts, stretches,
// scales and adds to the other sub-spectra. The spectrum is chosen from a
// ".spc" file when the sub-spectrum is added and from then on is kept
// whole inside the sub-spectrum and the model file.
//
// Parameters S (intensity), ΔN (baseline correction in units of 100000
// counts), Δδ (shift) and Γv (velocity scale). With X, Y the spectrum's
// axis and counts, B its estimated baseline and A its estimated area,
//
//     u = (x − Δδ)/Γv,   f(x) = σ·S·(Y(u) − 100000·ΔN − B)/A,
//
// Y(u) read by linear interpolation (the end counts outside the axis),
// σ = +1 for an emission spectrum, −1 for absorption: at S = 1 the curve is
// the measured line shape with its baseline removed, normalised to unit
// area and positive either way.
//
// The partials by Δδ and Γv use D(u), a smoothed slope of the counts (a
// 7-point Savitzky-Golay first derivative of order 4) read the same way:
//     ∂f/∂Δδ = −σ·S·D(u)/(A·Γv),   ∂f/∂Γv = −σ·S·D(u)·(x − Δδ)/(A·Γv²).
// D is per velocity unit: the filter's per-point slope divided by the
// local point spacing, so the partials match the curve's own slope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/spectrum/spectrum_data.h"
#include "core/subspec/setting_rules.h"
#include "core/subspec/sub_spec.h"

namespace ost {

class SpectrumM final : public ISubSpec,
                        public ISubSpecArea,
                        public ISubSpecData,
                        public ISubSpecProperties,
                        public ISubSpecSettingRules,
                        public ISubSpecDesc,
                        public ISubSpecRange,
                        public IDistVarTypes {
public:
    static constexpr std::array<ParamDesc, 4> param_table = {{
        {u"S", u"%.3f", quantity::area, 0, param_inf, true},
        {u"ΔN", u"%.3f", quantity::count_level, -param_inf, param_inf, false},
        {u"Δδ", u"%.3f", quantity::shift, -param_inf, param_inf, false},
        {u"Γv", u"%.3f", quantity::width, 0.01, param_inf, false},
    }};

    // The registry factory: an empty spectrum. Never fails.
    static SubSpecPtr& create(SubSpecPtr& out, void* user_data, const Isotope* isotope);

    SpectrumM() = default;

    size_t paramCount() const override { return 4; }
    size_t shapeParamCount() const override { return 4; }
    // An empty spectrum gives zeros.
    void calc(std::span<const double> x, std::span<const double> params,
              double* out) const override;
    void calcDerivs(std::span<const double> x, std::span<const double> params,
                    std::span<double> out) const override;
    // S 1, ΔN 0, Δδ 0, Γv 1 whatever the estimate.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> params) const override;
    const ParamDesc& paramDesc(size_t index) const override;
    std::u16string name() const override { return u"Spectrum"; }
    std::vector<int64_t> paramGroups() const override { return {0, 1, 2, 3}; }
    SubSpecPtr clone() const override;

    std::u16string area_expr(size_t component) const override;

    // Asks for a ".spc" file; false when there is no chooser or the user
    // cancels. Read errors propagate.
    bool init(const SubSpecInitArgs& args) override;
    // The spectrum's document from its one-line form; parse errors propagate.
    bool load(std::u16string_view text) override;
    // The whole document in the one-line form (no blank or tab in it).
    std::u16string save() const override;
    // True only when the editor accepted and the edited document parsed.
    bool editProperties(std::function<bool(KWList&)> edit) override;
    // The numbers of a spectrum document (spectrum_setting_rule).
    std::optional<SettingRule> settingRule(std::u16string_view key) const override {
        return spectrum_setting_rule(key);
    }
    // "FileName" when the document has it (even empty), else "Comment".
    std::u16string description() const override;
    // (X₀·Γv + Δδ, X_last·Γv + Δδ); (0, 0) for an empty spectrum.
    std::pair<double, double> range(std::span<const double> params) const override;
    std::span<const vtype> distVarTypes() const override;

    const SpectrumData& spectrum() const { return spectrum_; }
    const std::vector<double>& slope() const { return slope_; }
    bool emission() const { return emission_; }
    double baseline() const { return estimate_.baseline; }
    double area() const { return estimate_.area; }

private:
    // Slope, direction and estimate after every change of the spectrum.
    void refresh();

    SpectrumData spectrum_;
    std::vector<double> slope_;  // counts per velocity unit, one per point
    SpectrumEstimate estimate_;
    bool emission_ = false;
};

}  // namespace ost
