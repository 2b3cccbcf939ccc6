// The hyperfine Hamiltonian: one line solve on each scalar, the Hamilton
// sub-spectra per point on 1024 channels, and fits of synthetic spectra:
// Hamilton on a baseline, and Hamilton with its field spread over a
// 100-point distribution, each in sequence (parallel:0) and on all cores.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fit_runs.h"
#include "bench/model_fixtures.h"
#include "core/fit/fit_model.h"
#include "core/fit/fit_workspace.h"
#include "core/model/spectrum_model.h"
#include "core/subspec/baseline.h"
#include "models/distribution/distribution.h"
#include "models/hamilton/hamilton.h"
#include "testing/fit_cases.h"

namespace ost {
namespace {

using bench::points;

// Fe57 as the shipped isotope table has it.
const Isotope* fe57() { return &testing::fe57(); }

template <class T>
SubSpecPtr make() {
    return bench::make_fe57<T>();
}

// A combined magnetic and quadrupole spectrum with the field off the axes.
const double solver_args[] = {0.6, 330, 40, 25, 0.3, 54.7};

void BM_HamiltonLinesPlain(benchmark::State& state) {
    const double* a = solver_args;
    const double t = a[2] * 3.141592653589793 / 180;
    HamiltonLines<double> out;
    for (auto _ : state) {
        hamilton_lines(out, *fe57(), a[0], a[1], std::cos(t), std::sin(t), a[3], a[4], a[5]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_HamiltonLinesPlain);

template <int N>
void BM_HamiltonLinesDual(benchmark::State& state) {
    using D = Dual<N>;
    D p[6];
    for (int j = 0; j < 6; ++j) p[j] = D::variable(solver_args[j], j);
    const D t = p[2] * 3.141592653589793 / 180.0;
    const D c = cos(t), s = sin(t);
    HamiltonLines<D> out;
    for (auto _ : state) {
        hamilton_lines<N>(out, *fe57(), p[0], p[1], c, s, p[3], p[4], p[5]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_HamiltonLinesDual<11>);
BENCHMARK(BM_HamiltonLinesDual<17>);
BENCHMARK(BM_HamiltonLinesDual<19>);
BENCHMARK(BM_HamiltonLinesDual<29>);

// I γ δ Q Hn θ φ η Γ α
const std::vector<double> hamilton_params = {1, 54.7, 0.1, 0.6, 330, 40, 25, 0.3, 0.25, 0.2};

std::vector<double> hamilton8_params() {
    std::vector<double> p(hamilton_params.begin(), hamilton_params.begin() + 8);
    for (int k = 0; k < 8; ++k) p.push_back(0.25 + 0.01 * k);
    p.push_back(0.2);
    return p;
}

template <class T>
void run_calc(benchmark::State& state, const std::vector<double>& p) {
    bench::run_calc(state, make<T>(), p);
}

template <class T>
void run_calc_derivs(benchmark::State& state, const std::vector<double>& p) {
    bench::run_calc_derivs(state, make<T>(), p);
}

void BM_HamiltonCalc(benchmark::State& state) { run_calc<Hamilton>(state, hamilton_params); }
void BM_HamiltonCalcDerivs(benchmark::State& state) {
    run_calc_derivs<Hamilton>(state, hamilton_params);
}
void BM_Hamilton8Calc(benchmark::State& state) { run_calc<Hamilton8>(state, hamilton8_params()); }
void BM_Hamilton8CalcDerivs(benchmark::State& state) {
    run_calc_derivs<Hamilton8>(state, hamilton8_params());
}
BENCHMARK(BM_HamiltonCalc);
BENCHMARK(BM_HamiltonCalcDerivs);
BENCHMARK(BM_Hamilton8Calc);
BENCHMARK(BM_Hamilton8CalcDerivs);

// ---- Fits

using testing::FitCase;

// Counts with Poisson noise around the model at the true parameters.
void simulate(FitCase& c, unsigned seed) {
    std::mt19937 rng(seed);
    c.simulate(points, 10, &rng);
}

SubSpecPtr baseline() { return bench::make<BaseLine>(nullptr); }

// The model's scale is the spectrum's area, as a document sets it, so that
// intensities are fractions of it.

// Baseline N∞ c v₀, then Hamilton I γ δ Q Hn θ φ η Γ α; N∞, I, δ, Q, Hn, θ
// and Γ free. The Hamiltonian's parameters start 10 % off, the baseline 1 %
// off, as a start from the spectrum's estimate would.
std::unique_ptr<FitCase> hamilton_case() {
    auto c = std::make_unique<FitCase>();
    c->model.append_subspec(baseline());
    c->model.append_subspec(make<Hamilton>());
    c->model.scale = -2e5;
    c->truth = {1e6, 0, 0, 1, 54.7, 0.1, 0.6, 330, 40, 0, 0.3, 0.28, 0};
    c->free = {true, false, false, true, false, true, true, true, true, false, false, true, false};
    simulate(*c, 1);
    c->start = c->truth;
    for (size_t i = 0; i < c->start.size(); ++i)
        if (c->free[i]) c->start[i] *= 1.1;
    c->start[0] = c->truth[0] * 1.01;
    return c;
}

// Baseline, then a distribution of Hamilton over Hn on 100 points from 280
// to 340 kOe: γ δ Q HnL HnR θ φ η Γ α I0 … I99. The intensities follow a
// smooth two-humped profile; fitted from equal intensities, with N∞, δ and Q.
std::unique_ptr<FitCase> distribution_case() {
    constexpr size_t n = 100;
    auto c = std::make_unique<FitCase>();
    c->model.append_subspec(baseline());
    auto* dist = new Distribution(make<Hamilton>());
    SubSpecPtr d(dist);
    const int64_t field = 4;
    dist->setup(n, std::span<const int64_t>(&field, 1));
    c->model.append_subspec(d);
    c->model.scale = -2e5;
    c->truth = {1e6, 0, 0, 54.7, 0.1, 0.6, 280, 340, 0, 0, 0, 0.25, 0};
    c->free.assign(c->truth.size(), false);
    c->free[0] = c->free[4] = c->free[5] = true;
    for (size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / (n - 1);
        const double g = std::exp(-std::pow((t - 0.7) / 0.12, 2)) +
                         0.5 * std::exp(-std::pow((t - 0.3) / 0.1, 2));
        c->truth.push_back(g / 30);
        c->free.push_back(true);
    }
    simulate(*c, 2);
    c->start = c->truth;
    double total = 0;
    for (size_t k = 0; k < n; ++k) total += c->truth[13 + k];
    for (size_t k = 0; k < n; ++k) c->start[13 + k] = total / n;
    c->start[0] *= 1.01;
    c->start[4] += 0.05;
    c->start[5] *= 1.1;
    return c;
}

void run_fit(benchmark::State& state, std::unique_ptr<FitCase> (*make_case)()) {
    bench::time_fits(state, *make_case(), state.range(0) != 0);
}

void BM_HamiltonFit1024(benchmark::State& state) { run_fit(state, hamilton_case); }
void BM_HamiltonDistributionFit1024(benchmark::State& state) { run_fit(state, distribution_case); }
BENCHMARK(BM_HamiltonFit1024)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HamiltonDistributionFit1024)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ost
