// Fits of simulated Fe57 spectra with the registered pseudo-Voigt and Voigt types:
// time per fit, accepted steps and reduced χ², with chunks run in parallel
// (arg 1) or in sequence (arg 0).

#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "bench/fit_runs.h"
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
    bench::time_fits(state, *make_case(), state.range(0) != 0);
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
