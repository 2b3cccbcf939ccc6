#include "app/figures/axis_ticks.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

std::vector<double> TickRun::values() const {
    std::vector<double> out;
    if (empty()) return out;
    for (double k = 0;; ++k) {
        const double v = first + k * step;
        if (!(v < end)) break;
        out.push_back(v);
    }
    return out;
}

TickRun axis_ticks(double a, double b, double n) {
    if (!(a < b) || !(n >= 2)) return {};
    const double d = (b - a) / n;
    if (!std::isfinite(d) || !(d > 0)) return {};
    // The power of ten exactly (10^k for k up to 22) or correctly rounded
    // (1/10^k): through exp and ln 10 the step 2 would come out as
    // 2.0000000000000004 and a tick could land on the end of the interval.
    const double k = std::ceil(std::log10(d));
    double p = 1;
    for (double i = 0; i < std::fabs(k); ++i) p *= 10;
    double s = k >= 0 ? p : 1 / p;
    if (s >= 5 * d)
        s /= 5;
    else if (s >= 2 * d)
        s *= 0.5;
    if (!std::isfinite(s) || !(s > 0)) return {};
    // ceil of a small negative quotient is −0; the first tick is then 0.
    const double first = std::ceil(a / s) * s + 0.0;
    return {first, s, b};
}

int tick_decimals(double step) {
    if (!(step > 0) || !std::isfinite(step)) return INT_MIN;
    return -static_cast<int>(std::floor(std::log10(step)));
}

namespace {

// "-0", "-0.00", "-0.00e+00": a zero tick reads "0".
std::string without_minus_zero(std::string s) {
    if (s.size() > 1 && s[0] == '-' && s.find_first_of("123456789") == std::string::npos &&
        s.find_first_of("in") == std::string::npos)
        s.erase(0, 1);
    return s;
}

}  // namespace

std::string format_tick_label_utf8(double value, int decimals) {
    if (!std::isfinite(value)) return std::string(no_number_utf8);
    std::string s;
    if (decimals == INT_MIN)
        s = format_shortest(value);
    else if (decimals <= 0)
        s = fmt::format("{:.0f}", value);
    else if (decimals <= 5)
        s = fmt::format("{:.{}f}", value, decimals);
    else
        s = fmt::format("{:.2e}", value);
    return without_minus_zero(std::move(s));
}

TickLabelForm tick_label_form(const TickRun& run) {
    TickLabelForm form{tick_decimals(run.step), -1};
    if (run.empty()) return form;
    // The widest label is at one end of the run.
    const std::vector<double> ticks = run.values();
    if (ticks.empty()) return form;
    std::size_t widest = 0;
    for (double t : {ticks.front(), ticks.back()})
        widest = std::max(widest, format_tick_label_utf8(t, form.decimals).size());
    // Steps of six and more decimals take the exponent form whatever the
    // width, with the digits that tell ticks far from zero apart.
    if (widest <= static_cast<std::size_t>(tick_label_place) && form.decimals <= 5) return form;
    // Mantissa digits down to the step's own digit, for the largest tick.
    const double top = std::max(std::fabs(ticks.front()), std::fabs(ticks.back()));
    const double digits = std::floor(std::log10(top)) - std::floor(std::log10(run.step));
    form.exponent_decimals = static_cast<int>(std::clamp(digits, 2.0, 16.0));
    return form;
}

std::string format_tick_label_utf8(double value, const TickLabelForm& form) {
    if (form.exponent_decimals < 0 || !std::isfinite(value))
        return format_tick_label_utf8(value, form.decimals);
    return without_minus_zero(fmt::format("{:.{}e}", value, form.exponent_decimals));
}

std::u16string format_tick_label(double value, const TickLabelForm& form) {
    return from_utf8(format_tick_label_utf8(value, form));
}

std::vector<std::size_t> spaced_tick_labels(const TickRun& run, std::span<const LabelSpan> labels,
                                            double lo, double hi, double gap) {
    std::vector<std::size_t> inside;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i].from >= lo && labels[i].to <= hi) inside.push_back(i);
    if (inside.size() < 2 || run.empty()) return inside;
    // Tick i is the multiple m = first/step + i of the step.
    const double m0 = std::round(run.first / run.step);
    std::vector<std::size_t> chosen;
    for (double k = 1;; k *= 10) {
        for (double stride : {k, 2 * k, 5 * k}) {
            chosen.clear();
            for (std::size_t i : inside)
                if (std::fmod(m0 + static_cast<double>(i), stride) == 0) chosen.push_back(i);
            bool apart = true;
            for (std::size_t j = 1; apart && j < chosen.size(); ++j)
                apart = labels[chosen[j]].from - labels[chosen[j - 1]].to >= gap;
            if (apart) {
                if (chosen.empty()) chosen.push_back(inside.front());
                return chosen;
            }
        }
    }
}

std::u16string format_tick_label(double value, int decimals) {
    return from_utf8(format_tick_label_utf8(value, decimals));
}

}  // namespace ost
