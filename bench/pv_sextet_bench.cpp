// Cost per point of the pseudo-Voigt sextets' value and derivative paths on
// 1024 points (six lines per point).
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/model_fixtures.h"
#include "core/subspec/pv_sextet.h"

namespace ost {
namespace {

using bench::make_fe57;

const std::vector<double> simple_params = {1, 0.6, 0.3, 0.1, 0.05, 330, 0.25, 1.1, 0.9, 0.3};
const std::vector<double> full_params = {1,    0.6, 0.3, 0.1,  0.05, 330,  0.02, -0.01,
                                         0.25, 1.1, 0.9, 1.05, 0.95, 1.02, 0.3};

// T appears in no argument, so callers must name it. The bench:: prefix is needed to reach the
// three-argument helper, as this template hides that name.
template <class T>
void run_calc(benchmark::State& state, const std::vector<double>& p) {
    bench::run_calc(state, make_fe57<T>(), p);
}

template <class T>
void run_calc_derivs(benchmark::State& state, const std::vector<double>& p) {
    bench::run_calc_derivs(state, make_fe57<T>(), p);
}

void BM_SimplePseudoVoigtSextetCalc(benchmark::State& state) {
    run_calc<SimplePseudoVoigtSextet>(state, simple_params);
}
BENCHMARK(BM_SimplePseudoVoigtSextetCalc);

void BM_SimplePseudoVoigtSextetCalcDerivs(benchmark::State& state) {
    run_calc_derivs<SimplePseudoVoigtSextet>(state, simple_params);
}
BENCHMARK(BM_SimplePseudoVoigtSextetCalcDerivs);

void BM_PseudoVoigtSextetCalc(benchmark::State& state) {
    run_calc<PseudoVoigtSextet>(state, full_params);
}
BENCHMARK(BM_PseudoVoigtSextetCalc);

void BM_PseudoVoigtSextetCalcDerivs(benchmark::State& state) {
    run_calc_derivs<PseudoVoigtSextet>(state, full_params);
}
BENCHMARK(BM_PseudoVoigtSextetCalcDerivs);

}  // namespace
}  // namespace ost
