// Statistics of a distribution as programs of the expression language.
//
// Every quantity (total intensity of a run of points, its share of the
// areas, the maximum and its width, per distributed variable the mean,
// variance, standard deviation, asymmetry and excess) is one named
// statement; the expression compiler turns the program into values with
// errors propagated from the fit covariance. With x_k = L + k·(R − L)/(N−1)
// and I_k the intensities of the run a … b:
//
//     I = Σ I_k          J = Σ k·I_k          X = L + (R − L)·J/((N−1)·I)
//     D = Σ (x_k − X)²·I_k / I                S = √D
//     As = Σ (x_k − X)³·I_k / (S³·I)          Ex = Σ (x_k − X)⁴·I_k / (S⁴·I) − 3
//
// Inside a macro another statement of the same program is written
// "<$name>"; the "$" is dropped (statistics) or replaced by "n@"
// (exported variables) before the program is compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/numeric/span2d.h"

namespace ost {

class SpectrumModel;
struct SubModel;

// One statement of a statistics program.
struct MacroDef {
    // Flag bits.
    static constexpr int group_start = 1;  // a display puts an empty line before it
    static constexpr int auxiliary = 2;    // used by others, not reported
    static constexpr int run_first = 4;    // a variable's value at the first point of the run
    static constexpr int run_last = 8;     // the same variable at the last point

    std::u16string name;
    std::u16string expr;
    std::u16string format;  // printf format, "%.3f"
    int flags = 0;
};

// One reported line of the statistics.
struct DistStat {
    std::u16string name;
    std::u16string format;
    double value = 0;
    double stddev = 0;
    bool group_start = false;
};

// format(first) "+" format(first + 1) … "+" format(last), where every "{0}"
// of the format receives the number; one term when last <= first.
std::u16string sum_of_terms(uint64_t first, uint64_t last, std::u16string_view format);

// The macros of the run a … b of the distribution `dist` of the model: the
// point numbers of the run, its maximum, width and centre (when the maximum
// is usable), Distribution::statistics_macros, and the maximum, width and
// centre on each variable's own axis. Empty when `dist` is no set-up
// distribution or the run does not lie inside its points.
std::vector<MacroDef> distribution_macros(const SpectrumModel& model, const SubModel& dist,
                                          uint64_t a, uint64_t b, std::span<const double> values);

// The reported lines of the run a … b of distribution number `dist`
// (counted among the model's distributions from 0), with standard
// deviations from the covariance. Empty when there is no such
// distribution or its program does not compile.
std::vector<DistStat> distribution_statistics(const SpectrumModel& model, size_t dist, uint64_t a,
                                              uint64_t b, std::span<const double> values,
                                              span2d covariance);

}  // namespace ost
