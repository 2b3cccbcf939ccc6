// The density-wave sub-spectra per point on 1024 channels at the default
// 250 wave points: each point of the curve sums 250 sextets (1500 lines) or
// 250 Hamiltonian line sets (2000 lines). FitDerivs: the partials of the
// parameters free by default, all computed or only those.
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/model_fixtures.h"
#include "models/density_wave/sdw_cdw_hamilton.h"
#include "models/density_wave/sdw_cdw_sextet.h"

namespace ost {
namespace {

// A new sub-spectrum with the default wave settings.
template <class T>
SubSpecPtr make() {
    SubSpecPtr s = bench::make_fe57<T>();
    dynamic_cast<ISubSpecData*>(s.get())->init({});
    return s;
}

// A field wave crossing zero with three harmonics, field-dependent shift
// and quadrupole terms, two shift harmonics, partly Gaussian lines.
const std::vector<double> harmonics = {250, 0, -30, 0, 10, 0, 0, 0};
const std::vector<double> shifts = {0.05, -0.02, 0, 0, 0, 0, 0, 0};

std::vector<double> sextet_params(std::vector<double> widths) {
    std::vector<double> p = {1, 0.6, 0.3, 0.1, 1e-3, 0.05, 1e-4, 40};
    p.insert(p.end(), widths.begin(), widths.end());
    p.push_back(0.3);
    p.insert(p.end(), harmonics.begin(), harmonics.end());
    p.push_back(30);
    p.insert(p.end(), shifts.begin(), shifts.end());
    return p;
}

std::vector<double> hamilton_params() {
    std::vector<double> p = {1, 54.7, 0.1, 1e-3, 0.6, 1e-3, 40, 35, 20, 0.3, 0.25, 0.3};
    p.insert(p.end(), harmonics.begin(), harmonics.end());
    p.push_back(30);
    p.insert(p.end(), shifts.begin(), shifts.end());
    return p;
}

void BM_SDW_CDW_SextetCalc(benchmark::State& state) {
    bench::run_calc(state, make<SDW_CDW_Sextet>(), sextet_params({0.25}));
}
void BM_SDW_CDW_SextetCalcDerivs(benchmark::State& state) {
    bench::run_calc_derivs(state, make<SDW_CDW_Sextet>(), sextet_params({0.25}));
}
void BM_SDW_CDW_SextetFitDerivs(benchmark::State& state) {
    bench::run_fit_derivs(state, make<SDW_CDW_Sextet>(), sextet_params({0.25}));
}
void BM_SDW_CDW_Sextet_ExtCalc(benchmark::State& state) {
    bench::run_calc(state, make<SDW_CDW_Sextet_Ext>(), sextet_params({0.25, 1.1, 0.9}));
}
void BM_SDW_CDW_Sextet_ExtCalcDerivs(benchmark::State& state) {
    bench::run_calc_derivs(state, make<SDW_CDW_Sextet_Ext>(), sextet_params({0.25, 1.1, 0.9}));
}
void BM_SDW_CDW_HamiltonCalc(benchmark::State& state) {
    bench::run_calc(state, make<SDW_CDW_Hamilton>(), hamilton_params());
}
void BM_SDW_CDW_HamiltonCalcDerivs(benchmark::State& state) {
    bench::run_calc_derivs(state, make<SDW_CDW_Hamilton>(), hamilton_params());
}
void BM_SDW_CDW_HamiltonFitDerivs(benchmark::State& state) {
    bench::run_fit_derivs(state, make<SDW_CDW_Hamilton>(), hamilton_params());
}
BENCHMARK(BM_SDW_CDW_SextetCalc);
BENCHMARK(BM_SDW_CDW_SextetCalcDerivs);
BENCHMARK(BM_SDW_CDW_SextetFitDerivs)->ArgName("selected")->Arg(0)->Arg(1);
BENCHMARK(BM_SDW_CDW_Sextet_ExtCalc);
BENCHMARK(BM_SDW_CDW_Sextet_ExtCalcDerivs);
BENCHMARK(BM_SDW_CDW_HamiltonCalc);
BENCHMARK(BM_SDW_CDW_HamiltonCalcDerivs);
BENCHMARK(BM_SDW_CDW_HamiltonFitDerivs)->ArgName("selected")->Arg(0)->Arg(1);

}  // namespace
}  // namespace ost
