// Model evaluation: a baseline and three Lorentz lines on 1024 points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <execution>
#include <vector>

#include "bench/model_fixtures.h"
#include "core/model/spectrum_model.h"
#include "core/subspec/baseline.h"
#include "core/subspec/lorentz.h"

namespace {

using namespace ost;

// Buffers sized once for one benchmark run; built ahead of the timed loop, so their allocation is
// not measured.
struct Fixture {
    SpectrumModel model;
    std::vector<double> x, params, out, jac;

    Fixture() {
        model.append_subspec(bench::make<BaseLine>(nullptr));
        for (int i = 0; i < 3; ++i) model.append_subspec(bench::make<LorenzLine>(nullptr));
        // Flat list in the order the sub-spectra were appended: 3 baseline values, then 3 per
        // line, 3 + 3·3 = 12. Adding or reordering a sub-spectrum means changing this list to
        // match.
        params = {1e6, 0.1, 0.0, 3e4, -2.0, 0.3, 2e4, 0.0, 0.25, 1e4, 2.5, 0.35};
        x = bench::grid();
        const std::size_t n = x.size();
        out.resize(n);
        // One row per point, one column per parameter: 1024·12 = 12288 values.
        jac.resize(n * params.size());
    }
};

void BM_ModelCalc(benchmark::State& state) {
    Fixture f;
    const bool parallel = state.range(0) != 0;
    for (auto _ : state) {
        f.model.calc_chunked(f.x, f.params, f.out, parallel);
        benchmark::DoNotOptimize(f.out.data());
    }
}
BENCHMARK(BM_ModelCalc)->Arg(0)->Arg(1)->ArgNames({"parallel"});

void BM_ModelCalcDerivs(benchmark::State& state) {
    Fixture f;
    const std::size_t n = f.x.size(), np = f.params.size();
    const bool parallel = state.range(0) != 0;
    // The model's derivative path is serial; the fitter splits the points.
    for (auto _ : state) {
        if (!parallel) {
            f.model.calc_derivs(f.x, f.params, {}, f.out, JacobianView{f.jac.data(), np, n, np});
        } else {
            std::vector<std::size_t> chunks(16);
            for (std::size_t k = 0; k < 16; ++k) chunks[k] = k;
            std::for_each(std::execution::par, chunks.begin(), chunks.end(), [&](std::size_t k) {
                // Neighbouring chunks share a bound, so the points are covered without gap or
                // overlap even when 16 does not divide n. With n = 1024, chunk 3 takes points 192
                // to 255.
                const std::size_t b = k * n / 16, e = (k + 1) * n / 16;
                // Each chunk writes only its own part of out and its own Jacobian rows; chunk 3
                // starts at jac offset 192·12 = 2304.
                f.model.calc_derivs(std::span<const double>(f.x).subspan(b, e - b), f.params, {},
                                    std::span<double>(f.out).subspan(b, e - b),
                                    JacobianView{f.jac.data() + b * np, np, e - b, np});
            });
        }
        benchmark::DoNotOptimize(f.jac.data());
    }
}
// The CPU time reported covers the calling thread only, so the two cases compare by wall time.
BENCHMARK(BM_ModelCalcDerivs)->Arg(0)->Arg(1)->ArgNames({"parallel"});

}  // namespace
