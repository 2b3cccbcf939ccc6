// The timing loop of the fit benchmarks.
#pragma once

#include <vector>

#include <benchmark/benchmark.h>

#include "core/fit/fit_model.h"
#include "testing/fit_cases.h"

namespace ost::bench {

struct FitOutcome {
    int iterations = 0;
    FitExitCode code{};
    double chi2 = 0;
    double reduced_chi2 = 0;
};

// Fits c from its start values within its bounds once per benchmark
// iteration, on all cores or on one thread; returns the last fit's outcome
// and sets the counters "iterations", "code" and "reduced_chi2".
inline FitOutcome time_fits(benchmark::State& state, testing::FitCase& c, bool all_cores) {
    use_all_cpu_cores = all_cores;
    std::vector<double> out;
    DenseMatrix covariance, vectors;
    FitOutcome r;
    for (auto _ : state) {
        fit_model(c.model, c.data, c.start, c.free, c.lower, c.upper, FitSettings{}, out,
                  covariance, vectors, r.chi2, r.reduced_chi2, r.iterations, r.code, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    use_all_cpu_cores = true;
    state.counters["iterations"] = r.iterations;
    state.counters["code"] = static_cast<int>(r.code);
    state.counters["reduced_chi2"] = r.reduced_chi2;
    return r;
}

}  // namespace ost::bench
