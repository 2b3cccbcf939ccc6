// Where the grid lines and labels of an axis go: a step of 1, 2 or 5 times
// a power of ten chosen for an interval and a largest tick count, the
// number of decimals that step needs, and the label of one tick. Shared by
// the plot windows and the SVG figures.
#pragma once

#include <climits>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace ost {

// The ticks first + k·step, k = 0, 1, …, while strictly below end. The empty
// run is {0, 0, 0}.
struct TickRun {
    double first = 0;
    double step = 0;
    double end = 0;

    bool empty() const { return !(step > 0); }
    // Every tick of the run, in order.
    std::vector<double> values() const;
};

// Ticks for [a, b] with at most n of them (n need not be whole); empty when
// a >= b or n < 2.
TickRun axis_ticks(double a, double b, double n);

// Decimals of the labels for a step: −floor(log10 step); INT_MIN when the
// step is not positive.
int tick_decimals(double step);

// The label of a tick: INT_MIN the shortest exact form, up to 0 decimals
// "{:.0f}", 1 to 5 that many decimals, 6 and more "{:.2e}". A value that
// rounds to zero is written without a minus sign; one that is not finite
// is no_number.
std::u16string format_tick_label(double value, int decimals);
std::string format_tick_label_utf8(double value, int decimals);

// The characters a tick label may take in its fixed form.
inline constexpr int tick_label_place = 12;

// How the labels of one run are written: with the decimals of its step
// (tick_decimals), or, when the widest of them would take more than
// tick_label_place characters or the step has six decimals or more, every
// one in the exponent form "{:.Ne}", N the mantissa decimals that tell its
// ticks apart (at least two).
struct TickLabelForm {
    int decimals = INT_MIN;
    int exponent_decimals = -1;  // the exponent form when not negative
};
TickLabelForm tick_label_form(const TickRun& run);

// The label of a tick of a run in the run's form.
std::u16string format_tick_label(double value, const TickLabelForm& form);
std::string format_tick_label_utf8(double value, const TickLabelForm& form);

// Where a tick label lies along its axis, as drawn (pixels or any unit).
struct LabelSpan {
    double from = 0;
    double to = 0;
};

// Which ticks of a run to label, given where each tick's label would lie
// (one span per tick of run.values(), in order): every k-th tick, k the
// smallest of 1, 2, 5, 10, 20, 50, … for which the labels of the ticks at
// multiples of k·step, less those not wholly inside [lo, hi], keep at
// least gap apart. When that leaves none, the first label inside [lo, hi]
// alone. Indices into the run's ticks, ascending.
std::vector<std::size_t> spaced_tick_labels(const TickRun& run, std::span<const LabelSpan> labels,
                                            double lo, double hi, double gap);

}  // namespace ost
