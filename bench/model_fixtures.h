// Shared inputs of the model benchmarks: a 1024-point axis, sub-spectra
// bound to Fe57 (testing/model_fixtures.h) and the per-point counter.
#pragma once

#include <vector>

#include <benchmark/benchmark.h>

#include "testing/model_fixtures.h"

namespace ost::bench {

constexpr size_t points = 1024;

inline std::vector<double> grid() { return testing::velocity_axis(points, 10); }

using testing::fe57;
using testing::make;
using testing::make_fe57;

// Items and nanoseconds per point of a run over the grid.
inline void per_point(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * points),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// calc and calcDerivs of one sub-spectrum over the grid, per point.
inline void run_calc(benchmark::State& state, const SubSpecPtr& s, const std::vector<double>& p) {
    const auto x = grid();
    std::vector<double> out(points);
    for (auto _ : state) {
        s->calc(x, p, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
}

inline void run_calc_derivs(benchmark::State& state, const SubSpecPtr& s,
                            const std::vector<double>& p) {
    const auto x = grid();
    std::vector<double> out(points * (p.size() + 1));
    for (auto _ : state) {
        s->calcDerivs(x, p, out);
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
}

}  // namespace ost::bench
