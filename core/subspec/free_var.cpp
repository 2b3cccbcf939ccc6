/*
 * Implements a parameter that contributes nothing to the curve, with its settings held in a
 * keyword list. The two numbers are mirrored into fields whenever the list is loaded or reread,
 * while the name is looked up in the list each time the description is asked for.
 */
#include "core/subspec/free_var.h"

#include <algorithm>
#include <cmath>

namespace ost {

void FreeVar::calc(std::span<const double> x, std::span<const double> /*p*/, double* out) const {
    std::fill(out, out + x.size(), 0.0);
}

void FreeVar::calcDual(std::span<const double> x, std::span<const Dual<1>> /*p*/,
                       Dual<1>* out) const {
    // Slot 0 is the value and slot 1 the derivative by the one parameter; both are written, so out
    // need not arrive cleared.
    for (size_t i = 0; i < x.size(); ++i) {
        out[i][0] = 0.0;
        out[i][1] = 0.0;
    }
}

void FreeVar::initialGuess(const SpectrumEstimate& /*estimate*/, std::span<double> p) const {
    p[0] = 0;
}

void FreeVar::initSettings(KWList& list) {
    kw_set_string(list, u"Name", std::u16string(), 0);
    kw_set_double(list, u"StdDev", default_stddev);
    kw_set_double(list, u"Step", default_step);
}

void FreeVar::readNumbers(KWList& list) {
    stddev_setting = kw_get_double_or(list, u"StdDev", default_stddev);
    step_setting = kw_get_double_or(list, u"Step", default_step);
}

void FreeVar::loadSettings(KWList& list) {
    if (!kw_has(list, u"Name")) kw_set_string(list, u"Name", std::u16string(), 0);
    readNumbers(list);
}

bool FreeVar::rereadSettings(KWList& list) {
    // The list as load leaves it: a missing "Name" empty, an unreadable
    // number its default.
    loadSettings(list);
    // By now loadSettings has changed the fields, so returning false would leave them out of step
    // with the list the caller keeps.
    return true;
}

std::optional<SettingRule> FreeVar::settingRule(std::u16string_view key) const {
    if (key == u"StdDev" || key == u"Step") return SettingRule{SettingRule::Kind::number};
    return std::nullopt;
}

std::u16string FreeVar::description() const {
    std::u16string name;
    kw_get_string(settings(), u"Name", &name);
    return name;
}

// The sign is dropped on the way out: a setting of -0.5 gives 0.5, and the field keeps -0.5.
double FreeVar::stdDev() const { return std::fabs(stddev_setting); }

double FreeVar::paramStep(size_t /*index*/) const { return step_setting; }

template class SubSpecImpl<FreeVar>;

}  // namespace ost
