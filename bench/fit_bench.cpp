// Fits of simulated Fe57 spectra with the registered pseudo-Voigt and Voigt types:
// time per fit, accepted steps and reduced χ², with chunks run in parallel
// (arg 1) or in sequence (arg 0).

#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "core/fit/fit_model.h"
#include "testing/fit_cases.h"

namespace {

using namespace ost;

// Baseline, sextet and doublet on 512 channels: 10 free parameters.
std::unique_ptr<testing::FitCase> sextet_doublet_case() {
    std::mt19937 rng(1);
    return testing::sextet_doublet_case(512, 8, &rng);
}

// Baseline and three sextets on 1024 channels: 13 free parameters.
std::unique_ptr<testing::FitCase> three_sextets_case() {
    std::mt19937 rng(2);
    return testing::three_sextets_case(1024, 10, &rng);
}

// Baseline and a Voigt sextet on 2048 channels: 7 free parameters.
std::unique_ptr<testing::FitCase> voigt_sextet_case() {
    std::mt19937 rng(3);
    return testing::voigt_sextet_case(2048, 10, &rng);
}

void run(benchmark::State& state, std::unique_ptr<testing::FitCase> (*make_case)()) {
    const std::unique_ptr<testing::FitCase> c = make_case();
    use_all_cpu_cores = state.range(0) != 0;
    std::vector<double> out;
    DenseMatrix covariance, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    for (auto _ : state) {
        fit_model(c->model, c->data, c->start, c->free, c->lower, c->upper, FitSettings{}, out,
                  covariance, vectors, chi2, reduced, iterations, code, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    use_all_cpu_cores = true;
    state.counters["iterations"] = iterations;
    state.counters["code"] = static_cast<int>(code);
    state.counters["reduced_chi2"] = reduced;
}

void BM_FitSextetDoublet512(benchmark::State& state) { run(state, sextet_doublet_case); }
void BM_FitThreeSextets1024(benchmark::State& state) { run(state, three_sextets_case); }
void BM_FitVoigtSextet2048(benchmark::State& state) { run(state, voigt_sextet_case); }

BENCHMARK(BM_FitSextetDoublet512)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitThreeSextets1024)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitVoigtSextet2048)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
