// The spin-modulation and spiral sub-spectra per point on 1024 channels at
// the default 250 wave points: each point of the curve sums 250 sextets,
// Hamiltonian line sets or single NMR lines. FitDerivs: the partials of the
// parameters free by default, all computed or only those.
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/model_fixtures.h"
#include "models/spin_modulation/anharmonic_anisotropic.h"
#include "models/spin_modulation/anharmonic_hamilton.h"
#include "models/spin_modulation/anharmonic_spin_modulation.h"
#include "models/spin_modulation/nmr_spin_modulation.h"
#include "models/spin_modulation/spiral_spin.h"

namespace ost {
namespace {

// A new sub-spectrum with the default wave settings.
template <class T>
SubSpecPtr make() {
    SubSpecPtr s = T::isotope_in_name ? bench::make_fe57<T>() : bench::make<T>(nullptr);
    dynamic_cast<ISubSpecData*>(s.get())->init({});
    return s;
}

// Fields of some 300 kOe with an anisotropic part, an elliptic profile of
// m = 0.7, quadrupole terms of both orders, partly Gaussian lines.
const std::vector<double> anharmonic = {1,   0.6, 0.3, 0.1, 0.05, 0.2, 0.3,
                                        300, -40, 0.7, 0.3, 1.1,  0.9, 0.3};
const std::vector<double> anisotropic = {1,   0.6, 0.3, 0.1, 0.05, 0.8, 0.3, 0.4, 20,  40,
                                         -30, 280, 310, 330, 0.7,  15,  0.3, 1.1, 0.9, 0.3};
const std::vector<double> anharmonic_hamilton = {1,   54.7, 0.1, 0.8, 20, 0.3,
                                                 300, -40,  0.7, 0.3, 0.3};
// A spiral of three harmonics, elliptic (hb/hc ≠ 1), shifted in phase.
const std::vector<double> spiral = {1,   0.6, 0.3, 0.1, 0.2, 0.3, 5, -8, 0.3, 1.1, 0.9,
                                    0.3, 25,  0.8, 300, -20, 10,  0, 0,  0,   0,   0};
const std::vector<double> spiral_hamilton = {1,   54.7, 0.1, 0.8, 5, -8, 0.3, 0.3, 25,
                                             0.8, 300,  -20, 10,  0, 0,  0,   0,   0};
// NMR lines between 3 and 8 on the same axis.
const std::vector<double> nmr_anharmonic = {1, 5, 3, 0.7, 0.2, 0.1, 0.3};
const std::vector<double> nmr_spiral = {1, 0.5,  0.3, 0.2, 0.1, 0.3, 25, 0.8,
                                        6, -0.5, 0.2, 0,   0,   0,   0,  0};

#define OST_SPIN_BENCH(Type, params)                         \
    void BM_##Type##Calc(benchmark::State& state) {          \
        bench::run_calc(state, make<Type>(), params);        \
    }                                                        \
    void BM_##Type##CalcDerivs(benchmark::State& state) {    \
        bench::run_calc_derivs(state, make<Type>(), params); \
    }                                                        \
    void BM_##Type##FitDerivs(benchmark::State& state) {     \
        bench::run_fit_derivs(state, make<Type>(), params);  \
    }                                                        \
    BENCHMARK(BM_##Type##Calc);                              \
    BENCHMARK(BM_##Type##CalcDerivs);                        \
    BENCHMARK(BM_##Type##FitDerivs)->ArgName("selected")->Arg(0)->Arg(1);

OST_SPIN_BENCH(AnharmonicSpinModulation, anharmonic)
OST_SPIN_BENCH(AnharmonicSpinModulationAnisotropic, anisotropic)
OST_SPIN_BENCH(AnharmonicSpinModulationHamilton, anharmonic_hamilton)
OST_SPIN_BENCH(Spiral_Spin_Sextet, spiral)
OST_SPIN_BENCH(Spiral_Spin_Hamilton, spiral_hamilton)
OST_SPIN_BENCH(NMR_AnharmonicSpinModulation, nmr_anharmonic)
OST_SPIN_BENCH(NMR_Spiral_Spin, nmr_spiral)

#undef OST_SPIN_BENCH

}  // namespace
}  // namespace ost
