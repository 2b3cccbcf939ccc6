// Fits of synthetic spectra: time per fit, accepted steps and model
// evaluations, with chunks run in parallel (arg 1) or in sequence (arg 0).
// The models are the analytic fakes of the fitter tests; swap in real
// sub-spectrum models by changing make_case.

#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "core/fit/fit_model.h"
#include "fixtures/fit_fakes.h"

namespace {

using namespace ost;

struct Case {
    fit_test::FakeModel model;
    fit_test::FakeData data;
    std::vector<double> start;
};

// Baseline, six lines and a doublet on 512 channels: 11 free parameters.
std::unique_ptr<Case> sextet_doublet_case() {
    auto made =
        std::unique_ptr<Case>(new Case{fit_test::FakeModel(11, fit_test::sextet_doublet), {}, {}});
    Case& c = *made;
    const std::vector<double> truth = fit_test::sextet_doublet_truth();
    std::mt19937 rng(1);
    c.data = fit_test::simulate(c.model, truth, 512, 8, &rng);
    c.start = truth;
    for (double& v : c.start) v = v == 0 ? 0.001 : v * 1.1;
    return made;
}

// Baseline and three six-line patterns on 1024 channels: 13 free parameters.
std::unique_ptr<Case> three_sextets_case() {
    auto made =
        std::unique_ptr<Case>(new Case{fit_test::FakeModel(13, fit_test::multi_sextet(3)), {}, {}});
    Case& c = *made;
    const std::vector<double> truth = fit_test::multi_sextet_truth(3);
    std::mt19937 rng(2);
    c.data = fit_test::simulate(c.model, truth, 1024, 10, &rng);
    c.start = truth;
    for (std::size_t i = 1; i < c.start.size(); ++i) c.start[i] *= 1.03;
    return made;
}

void run(benchmark::State& state, std::unique_ptr<Case> (*make_case)()) {
    const std::unique_ptr<Case> made = make_case();
    Case& c = *made;
    use_all_cpu_cores = state.range(0) != 0;
    const std::vector<bool> mask(c.start.size(), true);
    std::vector<double> out;
    DenseMatrix covariance, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    long fits = 0;
    c.model.calc_calls = 0;
    c.model.derivs_calls = 0;
    for (auto _ : state) {
        fit_model(c.model, c.data, c.start, mask, {}, {}, FitSettings{}, out, covariance, vectors,
                  chi2, reduced, iterations, code, nullptr);
        benchmark::DoNotOptimize(out.data());
        ++fits;
    }
    use_all_cpu_cores = true;
    state.counters["iterations"] = iterations;
    state.counters["code"] = static_cast<int>(code);
    state.counters["reduced_chi2"] = reduced;
    // Trials evaluate values only; evaluations with derivatives run per chunk.
    state.counters["trials"] = static_cast<double>(c.model.calc_calls) / static_cast<double>(fits);
    state.counters["deriv_chunks"] =
        static_cast<double>(c.model.derivs_calls) / static_cast<double>(fits);
}

void BM_FitSextetDoublet512(benchmark::State& state) { run(state, sextet_doublet_case); }
void BM_FitThreeSextets1024(benchmark::State& state) { run(state, three_sextets_case); }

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

}  // namespace
