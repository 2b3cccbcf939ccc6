// Fits of the model families on 1024 channels, one per benchmark: a
// pseudo-Voigt sextet for scale, "Hamilton", the two-state relaxation and
// field distributions of a pseudo-Voigt sextet on 24 and 50 points. Time per
// fit in sequence (parallel:0) and on all cores (parallel:1).
#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fit_runs.h"
#include "core/subspec/baseline.h"
#include "core/subspec/pv_sextet.h"
#include "models/hamilton/hamilton.h"
#include "models/relaxation/two_state_relax.h"
#include "testing/distribution_cases.h"
#include "testing/fit_cases.h"

namespace ost {
namespace {

using testing::FitCase;
using testing::make_fe57;

constexpr std::size_t channels = 1024;

void finish(FitCase& c, unsigned seed, double off) {
    std::mt19937 rng(seed);
    c.simulate(channels, 10, &rng);
    c.start_off(off);
}

// Baseline (N∞ free) and a pseudo-Voigt sextet (I, δ, ε, Hn, Γ free).
std::unique_ptr<FitCase> pv_sextet_case() {
    auto c = std::make_unique<FitCase>();
    c->model.scale = -2e5;
    c->add(make_fe57<BaseLine>(), {1e6, 0, 0}, {true, false, false});
    c->add(make_fe57<SimplePseudoVoigtSextet>(),
           {1, 2.0 / 3, 1.0 / 3, 0.3, 0.05, 330, 0.3, 1, 1, 0},
           {true, false, false, true, true, true, true, false, false, false});
    finish(*c, 1, 1.05);
    return c;
}

// Baseline (N∞ free, 1 % off) and "Hamilton" with I, δ, Q, Hn, θ and Γ
// free (10 % off).
std::unique_ptr<FitCase> hamilton_case() {
    auto c = std::make_unique<FitCase>();
    c->model.scale = -2e5;
    c->add(make_fe57<BaseLine>(), {1e6, 0, 0}, {true, false, false});
    c->add(make_fe57<Hamilton>(), {1, 54.7, 0.1, 0.6, 330, 40, 25, 0.3, 0.28, 0},
           {true, false, true, true, true, true, false, false, true, false});
    finish(*c, 2, 1.1);
    c->start[0] = c->truth[0] * 1.01;
    return c;
}

// Baseline (N∞ free) and the two-state relaxation with rates near the line
// splittings: I, δA, εA, HA, δB, HB, ln(ΩAB) and Γ free.
std::unique_ptr<FitCase> two_state_case() {
    auto c = std::make_unique<FitCase>();
    c->model.scale = -2e5;
    c->add(make_fe57<BaseLine>(), {1e6, 0, 0}, {true, false, false});
    c->add(make_fe57<TwoStateRelaxSextet>(),
           {1, 0.67, 0.33, 0.3, 0.05, 330, 0.1, -0.1, 250, 18, 0.7, 0.25},
           {true, false, false, true, true, true, true, false, true, true, false, true});
    finish(*c, 3, 1.02);
    return c;
}

void run(benchmark::State& state, std::unique_ptr<FitCase> c) {
    const bench::FitOutcome o = bench::time_fits(state, *c, state.range(0) != 0);
    state.counters["chi2"] = o.chi2;
}

void BM_FitPvSextet(benchmark::State& state) { run(state, pv_sextet_case()); }
void BM_FitHamilton(benchmark::State& state) { run(state, hamilton_case()); }
void BM_FitTwoStateRelax(benchmark::State& state) { run(state, two_state_case()); }
void BM_FitFieldDistribution24(benchmark::State& state) {
    run(state, testing::field_distribution_case(24, channels));
}
void BM_FitFieldDistribution50(benchmark::State& state) {
    run(state, testing::field_distribution_case(50, channels));
}

#define OST_FAMILY_FIT(name) \
    BENCHMARK(name)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
OST_FAMILY_FIT(BM_FitPvSextet);
OST_FAMILY_FIT(BM_FitHamilton);
OST_FAMILY_FIT(BM_FitTwoStateRelax);
OST_FAMILY_FIT(BM_FitFieldDistribution24);
OST_FAMILY_FIT(BM_FitFieldDistribution50);
#undef OST_FAMILY_FIT

}  // namespace
}  // namespace ost
