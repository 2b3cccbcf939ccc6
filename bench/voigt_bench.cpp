// Cost per point of the Voigt sextet's value and derivative paths on 1024
// points (six Faddeeva evaluations per point), and of one Faddeeva call on
// doubles and on Dual<3>.
#include <complex>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/subspec/faddeeva.h"
#include "core/subspec/voigt.h"
#include "core/text/isotope.h"

namespace ost {
namespace {

constexpr size_t points = 1024;

std::vector<double> grid() {
    std::vector<double> x(points);
    for (size_t i = 0; i < points; ++i) x[i] = -10 + 20.0 * static_cast<double>(i) / (points - 1);
    return x;
}

const Isotope* fe57() {
    static const Isotope iso = [] {
        Isotope i;
        i.name = u"57Fe";
        i.natural_width = 0.097;
        i.sextet_span = 0.0322;
        i.alpha = 0.58;
        i.beta = 0.16;
        return i;
    }();
    return &iso;
}

SubSpecPtr sextet() {
    SubSpecPtr s;
    SubSpecImpl<SimpleVoigtSextet>::create(s, nullptr, fe57());
    return s;
}

const std::vector<double> sextet_params = {1, 0.6, 0.3, 0.1, 0.05, 330, 0.2, 0.15, 1.1, 0.9};

void per_point(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * points),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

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
    std::vector<double> out(points * (sextet_params.size() + 1));
    for (auto _ : state) {
        s->calcDerivs(x, sextet_params, out);
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
}
BENCHMARK(BM_VoigtSextetCalcDerivs);

void BM_FaddeevaW(benchmark::State& state) {
    double x = 0.7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(faddeeva_w(x, 0.4));
        x += 1e-9;
    }
}
BENCHMARK(BM_FaddeevaW);

void BM_FaddeevaWDual(benchmark::State& state) {
    double x = 0.7;
    for (auto _ : state) {
        const ComplexDual<3> z(Dual<3>::variable(x, 0), Dual<3>::variable(0.4, 1));
        benchmark::DoNotOptimize(faddeeva_w_dual(z));
        x += 1e-9;
    }
}
BENCHMARK(BM_FaddeevaWDual);

}  // namespace
}  // namespace ost
