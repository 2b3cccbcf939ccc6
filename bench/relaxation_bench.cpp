// Cost per point of the relaxation models on 1024 points: the two-state
// chain (two levels per line) and the many-state chain, whose cost grows
// linearly with its level count (101 by default), and its superparamagnetic
// form. The two-state model also with the partials of a fit's free
// parameters alone.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/model_fixtures.h"
#include "models/relaxation/many_state_relax.h"
#include "models/relaxation/two_state_relax.h"

namespace ost {
namespace {

using bench::make_fe57;
using bench::run_calc;
using bench::run_calc_derivs;

// Rates near the line splittings (ln 18 ≈ 1 mm/s for Fe57).
const std::vector<double> two_state_params = {1,   0.67, 0.33, 0.3, 0.05, 330,
                                              0.1, -0.1, 250,  18,  0.7,  0.25};
const std::vector<double> many_state_params = {1,  0.67, 0.33, 0.1, 0.05, 330,
                                               15, 0.8,  0.25, 1.1, 0.9};

SubSpecPtr many_state(int levels) {
    SubSpecPtr s = make_fe57<ManyStateRelaxSextet>();
    static_cast<SubSpecImpl<ManyStateRelaxSextet>*>(s.get())->points = levels;
    return s;
}

void BM_TwoStateRelaxCalc(benchmark::State& state) {
    run_calc(state, make_fe57<TwoStateRelaxSextet>(), two_state_params);
}
BENCHMARK(BM_TwoStateRelaxCalc);

void BM_TwoStateRelaxCalcDerivs(benchmark::State& state) {
    run_calc_derivs(state, make_fe57<TwoStateRelaxSextet>(), two_state_params);
}
BENCHMARK(BM_TwoStateRelaxCalcDerivs);

// The free parameters of the two-state fit in family_fit_bench: I, δA, εA,
// HA, δB, HB, ln(ΩAB) and Γ.
void BM_TwoStateRelaxSelectedDerivs(benchmark::State& state) {
    const SubSpecPtr s = make_fe57<TwoStateRelaxSextet>();
    const bool free[12] = {true, false, false, true, true,  true,
                           true, false, true,  true, false, true};
    const auto x = bench::grid();
    std::vector<double> out(bench::points * 9);
    const auto* selected = dynamic_cast<const ISubSpecSelectedDerivs*>(s.get());
    for (auto _ : state) {
        selected->calcSelectedDerivs(x, two_state_params, free, out);
        benchmark::DoNotOptimize(out.data());
    }
    bench::per_point(state);
}
BENCHMARK(BM_TwoStateRelaxSelectedDerivs);

// Argument: the level count.
void BM_ManyStateRelaxCalc(benchmark::State& state) {
    run_calc(state, many_state(static_cast<int>(state.range(0))), many_state_params);
}
BENCHMARK(BM_ManyStateRelaxCalc)->Arg(101)->Arg(1001)->Unit(benchmark::kMillisecond);

void BM_ManyStateRelaxCalcDerivs(benchmark::State& state) {
    run_calc_derivs(state, many_state(static_cast<int>(state.range(0))), many_state_params);
}
BENCHMARK(BM_ManyStateRelaxCalcDerivs)->Arg(11)->Arg(101)->Arg(1001)->Unit(benchmark::kMillisecond);

// The superparamagnetic chain with partials at the parameters of the
// program's model self-test (its middle τ, the narrowest Γ₁), 101 levels.
void BM_ManyStateSPRelaxCalcDerivs(benchmark::State& state) {
    SubSpecPtr s = make_fe57<ManyStateSPRelaxSextet>();
    static_cast<SubSpecImpl<ManyStateSPRelaxSextet>*>(s.get())->points = 101;
    run_calc_derivs(state, s, {1, 2.0 / 3, 1.0 / 3, 0.343, 0.443, 40, 30, 32.6308, 0, 0.297, 1, 1});
}
BENCHMARK(BM_ManyStateSPRelaxCalcDerivs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ost
