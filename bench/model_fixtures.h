// Shared inputs of the model benchmarks: a 1024-point axis and a bound Fe57.
#pragma once

#include <vector>

#include <benchmark/benchmark.h>

#include "core/subspec/sub_spec_impl.h"
#include "core/text/isotope.h"

namespace ost::bench {

constexpr size_t points = 1024;

inline std::vector<double> grid() {
    std::vector<double> x(points);
    for (size_t i = 0; i < points; ++i) x[i] = -10 + 20.0 * static_cast<double>(i) / (points - 1);
    return x;
}

// Fe57 with rounded constants, so benchmarks need no data file.
inline const Isotope* fe57() {
    static const Isotope iso = [] {
        Isotope i;
        i.name = u"57Fe";
        i.natural_width = 0.097;
        i.sextet_span = 0.0322;
        i.alpha = 0.58;
        i.beta = 0.16;
        return i;
    }();
    return &iso;
}

template <class T>
SubSpecPtr make(const Isotope* isotope = fe57()) {
    SubSpecPtr s;
    SubSpecImpl<T>::create(s, nullptr, isotope);
    return s;
}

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
