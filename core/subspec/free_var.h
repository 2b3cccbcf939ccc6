// FreeVar: a pseudo sub-spectrum with one parameter "x" and no curve. It
// gives the user a named quantity of their own that expressions and links
// can use and a fit can adjust.
//
// Settings: "Name" (free text, shown as the description), "StdDev" (prior
// standard deviation of x) and "Step" (change of x per wheel notch). The
// record keeps the two numbers as read, without limits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/subspec/default_sub_spec_data.h"
#include "core/subspec/sub_spec_impl.h"

namespace ost {

struct FreeVar : DefaultSubSpecData<FreeVar>, ISubSpecDesc, ISubSpecStdDev, ISubSpecParamStep {
    static constexpr size_t param_count = 1;
    static constexpr std::array<ParamDesc, param_count> param_table = {{
        {u"x", u"%.6g", quantity::any, -param_inf, param_inf, true},
    }};
    static constexpr std::u16string_view display_name = u"@FreeVar";
    static constexpr bool isotope_in_name = false;
    static constexpr std::array<int64_t, 1> param_groups = {0};
    static constexpr std::array<int64_t, 0> area_params = {};

    static constexpr double default_stddev = 0;
    static constexpr double default_step = 0.01;

    double stddev_setting = default_stddev;
    double step_setting = default_step;
    const Isotope* isotope = nullptr;

    // Zeros, value and derivative alike.
    void calc(std::span<const double> x, std::span<const double> p, double* out) const;
    void calcDual(std::span<const double> x, std::span<const Dual<1>> p, Dual<1>* out) const;
    // x = 0.
    void initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const;

    // "Name" empty, "StdDev" 0, "Step" 0.01; the fields keep their values.
    void initSettings(KWList& list);
    // An empty "Name" when there is none, then the two numbers (defaults
    // stored when missing or unreadable).
    void loadSettings(KWList& list);
    // As load; "Name" is read by description().
    bool rereadSettings(KWList& list);
    // "StdDev" and "Step" take a number, "Name" any text.
    std::optional<SettingRule> settingRule(std::u16string_view key) const override;

    std::u16string description() const override;
    double stdDev() const override;
    double paramStep(size_t index) const override;

private:
    void readNumbers(KWList& list);
};

extern template class SubSpecImpl<FreeVar>;

}  // namespace ost
