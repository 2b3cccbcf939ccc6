// Cost per point of the pseudo-Voigt sextets' value and derivative paths on
// 1024 points (six lines per point).
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/model_fixtures.h"
#include "core/subspec/pv_sextet.h"

namespace ost {
namespace {

using bench::grid;
using bench::make_fe57;
using bench::per_point;
using bench::points;

const std::vector<double> simple_params = {1, 0.6, 0.3, 0.1, 0.05, 330, 0.25, 1.1, 0.9, 0.3};
const std::vector<double> full_params = {1,    0.6, 0.3, 0.1,  0.05, 330,  0.02, -0.01,
                                         0.25, 1.1, 0.9, 1.05, 0.95, 1.02, 0.3};

template <class T>
void run_calc(benchmark::State& state, const std::vector<double>& p) {
    const SubSpecPtr s = make_fe57<T>();
    const auto x = grid();
    std::vector<double> out(points);
    for (auto _ : state) {
        s->calc(x, p, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
}

template <class T>
void run_calc_derivs(benchmark::State& state, const std::vector<double>& p) {
    const SubSpecPtr s = make_fe57<T>();
    const auto x = grid();
    std::vector<double> out(points * (p.size() + 1));
    for (auto _ : state) {
        s->calcDerivs(x, p, out);
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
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
