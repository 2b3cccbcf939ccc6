// This program's fit against a hand-written Ceres fit of the same model, in
// one run: the Fe57 spectrum of testing/fit_cases.h ("Baseline", a simple
// pseudo-Voigt sextet and a pseudo-Voigt doublet, α = 0 fixed, 10 free
// parameters, Poisson noise, a start 10 % off) on 512 and 2048 channels,
// on one thread and on all cores.
//
// This program fits with fit_model on the registered types; Ceres with one
// AutoDiff residual block per channel whose functor evaluates the same
// curve (Lorentzian lines, since α = 0) in Jets, the Levenberg-Marquardt
// trust region and the dense normal equations. Ceres' own setup of the
// problem is done once; only Solve is timed.
//
// After the Google Benchmark table it prints, per case, ms per fit (the
// fastest repetition), accepted steps and χ² of both tools and the time
// ratio this program / Ceres. Both must reach the same χ² to 1e-9
// relative; otherwise the program exits with 1.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <fmt/format.h>

#include "bench/fit_runs.h"
#include "core/fit/fit_model.h"
#include "core/model/model_interfaces.h"
#include "testing/fit_cases.h"

namespace {

using namespace ost;

constexpr double same_chi2 = 1e-9;
constexpr double pi = 3.141592653589793;

// Parameter layout of testing::sextet_doublet_case.
enum Param : std::size_t {
    base_level = 0,
    sextet_I = 3,
    sextet_r2,
    sextet_r3,
    sextet_delta,
    sextet_eps,
    sextet_H,
    sextet_G1,
    sextet_G21,
    sextet_G31,
    sextet_alpha,
    doublet_I,
    doublet_r,
    doublet_delta,
    doublet_eps,
    doublet_G1,
    doublet_G21,
    doublet_alpha,
};

// The free parameters in the order of the Ceres parameter block.
constexpr std::size_t free_params[] = {base_level,  sextet_I,  sextet_delta, sextet_eps,
                                       sextet_H,    sextet_G1, doublet_I,    doublet_delta,
                                       doublet_eps, doublet_G1};
constexpr int free_count = static_cast<int>(std::size(free_params));

// What the functor holds fixed: the model scale, the sextet constants of
// Fe57 and the fixed ratios.
struct FixedPart {
    double scale;
    double c1, c2, c3;  // ½k₁, ½k₁k₂, ½k₁k₃
    double sextet_f;    // 0.5 / (1 + I₂/I₁ + I₃/I₁)
    double r2, r3;      // sextet I₂/I₁, I₃/I₁
    double g2, g3;      // sextet Γ₂/Γ₁, Γ₃/Γ₁
    double dr;          // doublet I₂/I₁
    double dg;          // doublet Γ₂/Γ₁
};

// One channel: r = (y − f(x))·w with f the baseline level plus the scaled
// sum of six sextet and two doublet Lorentzians A·κ/(π(1 + ((x − P)κ)²)),
// κ = 2/Γ.
struct ChannelResidual {
    double x, y, w;
    const FixedPart* k;

    template <class T>
    static T lorentz(const T& A, double x, const T& P, const T& kappa) {
        const T u = (x - P) * kappa;
        return A * kappa / (pi * (1.0 + u * u));
    }

    template <class T>
    bool operator()(const T* p, T* r) const {
        const T& level = p[0];
        const T& I = p[1];
        const T& d = p[2];
        const T& e = p[3];
        const T& H = p[4];
        const T& G = p[5];
        const T a1 = I * k->sextet_f;
        const T a2 = a1 * k->r2;
        const T a3 = a1 * k->r3;
        const T outer = d + e, inner = d - e;
        const T h1 = k->c1 * H, h2 = k->c2 * H, h3 = k->c3 * H;
        const T k1 = 2.0 / G, k2 = 2.0 / (G * k->g2), k3 = 2.0 / (G * k->g3);
        T sum = lorentz(a1, x, outer + h1, k1) + lorentz(a2, x, inner + h2, k2) +
                lorentz(a3, x, inner + h3, k3) + lorentz(a3, x, inner - h3, k3) +
                lorentz(a2, x, inner - h2, k2) + lorentz(a1, x, outer - h1, k1);
        const T& dI = p[6];
        const T& dd = p[7];
        const T& de = p[8];
        const T& dG = p[9];
        const T A1 = dI / (1.0 + k->dr);
        const T A2 = k->dr * A1;
        sum += lorentz(A1, x, dd - de, 2.0 / dG) + lorentz(A2, x, dd + de, 2.0 / (dG * k->dg));
        r[0] = (y - (level + k->scale * sum)) * w;
        return true;
    }
};

struct Outcome {
    int steps = 0;
    double chi2 = std::numeric_limits<double>::quiet_NaN();
};

// Filled by the benchmarks, read after the run: keyed by benchmark name.
std::map<std::string, Outcome>& outcomes() {
    static std::map<std::string, Outcome> m;
    return m;
}

std::unique_ptr<testing::FitCase> make_case(std::size_t channels) {
    std::mt19937 rng(1);
    return testing::sextet_doublet_case(channels, 8, &rng);
}

void fit_ostrafel(benchmark::State& state, const std::string& name, std::size_t channels,
                  bool all_cores) {
    const bench::FitOutcome o = bench::time_fits(state, *make_case(channels), all_cores);
    state.counters["chi2"] = o.chi2;
    outcomes()[name] = {o.iterations, o.chi2};
}

void fit_ceres(benchmark::State& state, const std::string& name, std::size_t channels,
               bool all_cores) {
    const std::unique_ptr<testing::FitCase> c = make_case(channels);
    const std::vector<double>& t = c->start;
    const Isotope& iso = testing::fe57();
    FixedPart k{};
    k.scale = c->model.scale;
    k.c1 = 0.5 * iso.sextet_span;
    k.c2 = 0.5 * iso.sextet_span * iso.alpha;
    k.c3 = 0.5 * iso.sextet_span * iso.beta;
    k.r2 = t[sextet_r2];
    k.r3 = t[sextet_r3];
    k.sextet_f = 0.5 / (1.0 + k.r2 + k.r3);
    k.g2 = t[sextet_G21];
    k.g3 = t[sextet_G31];
    k.dr = t[doublet_r];
    k.dg = t[doublet_G21];
    if (t[sextet_alpha] != 0 || t[doublet_alpha] != 0 || t[1] != 0 || t[2] != 0) {
        state.SkipWithError("the Ceres functor is written for α = 0 and a flat baseline");
        return;
    }

    double p[free_count];
    ceres::Problem problem;
    const std::vector<double>& x = c->data.x_values;
    for (std::size_t i = 0; i < x.size(); ++i) {
        auto* cost = new ceres::AutoDiffCostFunction<ChannelResidual, 1, free_count>(
            new ChannelResidual{x[i], c->data.counts[i], 1 / c->data.stddevs[i], &k});
        problem.AddResidualBlock(cost, nullptr, p);
    }
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.num_threads = all_cores ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
    options.max_num_iterations = 1000;
    options.function_tolerance = 1e-12;
    options.parameter_tolerance = 1e-10;
    options.gradient_tolerance = 1e-12;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    for (auto _ : state) {
        for (int j = 0; j < free_count; ++j) p[j] = t[free_params[j]];
        ceres::Solve(options, &problem, &summary);
        benchmark::DoNotOptimize(p);
    }
    const double chi2 = 2 * summary.final_cost;
    state.counters["iterations"] = summary.num_successful_steps;
    state.counters["chi2"] = chi2;
    outcomes()[name] = {summary.num_successful_steps, chi2};
}

// Keeps the fastest wall time per fit of every benchmark, over repetitions.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const double ms = r.real_accumulated_time / static_cast<double>(r.iterations) * 1e3;
            auto [it, fresh] = best_ms.try_emplace(r.run_name.function_name, ms);
            if (!fresh) it->second = std::min(it->second, ms);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best_ms;
};

std::string name_of(const char* tool, std::size_t channels, bool all_cores) {
    return fmt::format("{}/channels:{}/all_cores:{}", tool, channels, all_cores ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::size_t channel_counts[] = {512, 2048};
    for (std::size_t n : channel_counts) {
        for (bool all : {false, true}) {
            const std::string a = name_of("ostrafel", n, all), b = name_of("ceres", n, all);
            benchmark::RegisterBenchmark(a.c_str(), fit_ostrafel, a, n, all)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(b.c_str(), fit_ceres, b, n, all)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    bool same = true;
    std::printf(
        "\nchannels  cores  ostrafel ms  steps  chi2            ceres ms  steps  chi2          "
        "  ostrafel/ceres  chi2 rel. diff\n");
    for (std::size_t n : channel_counts) {
        for (bool all : {false, true}) {
            const std::string a = name_of("ostrafel", n, all), b = name_of("ceres", n, all);
            const auto ta = recorder.best_ms.find(a), tb = recorder.best_ms.find(b);
            if (ta == recorder.best_ms.end() || tb == recorder.best_ms.end()) continue;
            const Outcome& oa = outcomes()[a];
            const Outcome& ob = outcomes()[b];
            const double rel = std::abs(oa.chi2 - ob.chi2) / std::abs(ob.chi2);
            same = same && rel <= same_chi2;
            std::printf("%8zu  %5s  %11.3f  %5d  %-14.10g  %8.3f  %5d  %-14.10g  %14.2f  %.2e%s\n",
                        n, all ? "all" : "1", ta->second, oa.steps, oa.chi2, tb->second, ob.steps,
                        ob.chi2, ta->second / tb->second, rel,
                        rel <= same_chi2 ? "" : "  (differs)");
        }
    }
    if (!same) std::printf("The two fits did not reach the same chi2 to %g relative.\n", same_chi2);
    return same ? 0 : 1;
}
