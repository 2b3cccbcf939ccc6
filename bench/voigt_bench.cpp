// Cost per point of the Voigt sextet's value and derivative paths on 1024
// points (six Faddeeva evaluations per point), and of one Faddeeva call on
// doubles and on Dual<3>.
#include <complex>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/model_fixtures.h"
#include "core/numeric/faddeeva.h"
#include "core/subspec/voigt.h"

namespace ost {
namespace {

using bench::grid;
using bench::per_point;
using bench::points;

// Called once per benchmark, ahead of the timed loop, so building the sub-spectrum is not part of
// the measured cost.
SubSpecPtr sextet() { return bench::make_fe57<SimpleVoigtSextet>(); }

const std::vector<double> sextet_params = {1, 0.6, 0.3, 0.1, 0.05, 330, 0.2, 0.15, 1.1, 0.9};

void BM_VoigtSextetCalc(benchmark::State& state) {
    const SubSpecPtr s = sextet();
    const auto x = grid();
    std::vector<double> out(points);
    for (auto _ : state) {
        s->calc(x, sextet_params, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
}
BENCHMARK(BM_VoigtSextetCalc);

void BM_VoigtSextetCalcDerivs(benchmark::State& state) {
    const SubSpecPtr s = sextet();
    const auto x = grid();
    // Each point takes one slot per parameter plus one: 10 + 1 = 11 doubles. The size follows
    // sextet_params, so that list must hold exactly the type's parameter count.
    std::vector<double> out(points * (sextet_params.size() + 1));
    for (auto _ : state) {
        s->calcDerivs(x, sextet_params, out);
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
}
BENCHMARK(BM_VoigtSextetCalcDerivs);

// Without per_point the reported time is that of a single call.
void BM_FaddeevaW(benchmark::State& state) {
    double x = 0.7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(faddeeva_w(x, 0.4));
        // The tiny step keeps the argument from being a constant, yet a million iterations only
        // move x from 0.7 to 0.701.
        x += 1e-9;
    }
}
BENCHMARK(BM_FaddeevaW);

void BM_FaddeevaWDual(benchmark::State& state) {
    double x = 0.7;
    for (auto _ : state) {
        // Real and imaginary part are seeded as variables 0 and 1; the third derivative slot has
        // no variable here but is still carried along.
        const ComplexDual<3> z(Dual<3>::variable(x, 0), Dual<3>::variable(0.4, 1));
        benchmark::DoNotOptimize(faddeeva_w_dual(z));
        x += 1e-9;
    }
}
BENCHMARK(BM_FaddeevaWDual);

}  // namespace
}  // namespace ost
