// This program's fit against a hand-written Ceres fit of the same model, in
// one run: the Fe57 spectrum of testing/fit_cases.h (a baseline, a simple
// pseudo-Voigt sextet and a pseudo-Voigt doublet, α = 0 fixed, 10 free
// parameters, Poisson noise, a start 10 % off) on 512 and 2048 channels, on
// one thread and on all allowed cores. The baseline is "Baseline" (level in
// raw counts) or "Baseline [auto,scaled]" (a correction of order 1): the
// fit's damping μ·I takes more steps on the first.
//
// This program fits with fit_model on the registered types. Ceres fits the
// same curve (Lorentzian lines, since α = 0) on Jets with its
// Levenberg-Marquardt trust region and dense normal equations (Cholesky),
// in two forms: one AutoDiff residual block of all channels, whose functor
// forms the lines once per evaluation (its fastest form), and one block per
// channel. Both tools use the same thread count: 1, or every CPU of the
// process's affinity mask. Pin the run, e.g. `taskset -c 3 fit_vs_ceres
// --benchmark_filter=all_cores:0`. Ceres' setup of the problem is done
// once; only Solve is timed. Both tools run with the program's allocator
// setting (keep_freed_memory), so neither pays page faults again for the
// memory the fit before freed.
//
// Every case runs 9 repetitions unless the command line sets
// --benchmark_repetitions; the repetitions of all cases run interleaved in
// random order unless it sets --benchmark_enable_random_interleaving. After
// the Google Benchmark table it prints, per case, the median ms per fit
// with the standard deviation over the repetitions (CPU time on one thread,
// which other processes on a shared machine do not lengthen; wall time on
// all cores), accepted steps and χ² of each tool, and the ratios of the
// medians this program / Ceres for both Ceres forms. All fits must reach
// the same χ² to 1e-9 relative; otherwise the program exits with 1.

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <fmt/format.h>

#include "bench/fit_runs.h"
#include "core/base/huge_pages.h"
#include "core/fit/fit_model.h"
#include "core/model/model_interfaces.h"
#include "core/subspec/baseline.h"
#include "testing/fit_cases.h"

namespace {

using namespace ost;

constexpr double same_chi2 = 1e-9;
constexpr double pi = 3.141592653589793;
constexpr double scaled_n0 = 0.99;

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
    double n0;          // the scaled baseline's N₀
};

// Residuals r = (y − f(x))·w with f the baseline level plus the scaled sum
// of six sextet and two doublet Lorentzians A·κ/(π(1 + ((x − P)κ)²)),
// κ = 2/Γ. The level is p[0] (raw counts) or N₀ + 10⁵·p[0] (scaled).
struct Curve {
    const FixedPart* k;
    bool scaled;

    template <class T>
    static T lorentz(const T& A, double x, const T& P, const T& kappa) {
        const T u = (x - P) * kappa;
        return A * kappa / (pi * (1.0 + u * u));
    }

    // The eight lines' A·κ, P and κ, the level: what is formed once per
    // evaluation.
    template <class T>
    struct Lines {
        T ak[8], pos[8], kappa[8];
        T level;
    };

    template <class T>
    Lines<T> lines(const T* p) const {
        Lines<T> l;
        l.level = scaled ? k->n0 + 1e5 * p[0] : p[0];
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
        const T A1 = p[6] / (1.0 + k->dr);
        const T A2 = k->dr * A1;
        const T A[8] = {a1, a2, a3, a3, a2, a1, A1, A2};
        const T P[8] = {outer + h1, inner + h2, inner + h3,  inner - h3,
                        inner - h2, outer - h1, p[7] - p[8], p[7] + p[8]};
        const T K[8] = {k1, k2, k3, k3, k2, k1, 2.0 / p[9], 2.0 / (p[9] * k->dg)};
        for (int j = 0; j < 8; ++j) {
            l.pos[j] = P[j];
            l.kappa[j] = K[j];
            l.ak[j] = A[j] * K[j];
        }
        return l;
    }

    template <class T>
    T residual(const Lines<T>& l, double x, double y, double w) const {
        const T u0 = (x - l.pos[0]) * l.kappa[0];
        T sum = l.ak[0] / (pi * (1.0 + u0 * u0));
        for (int j = 1; j < 8; ++j) {
            const T u = (x - l.pos[j]) * l.kappa[j];
            sum += l.ak[j] / (pi * (1.0 + u * u));
        }
        return (y - (l.level + k->scale * sum)) * w;
    }
};

// One residual block per channel.
struct ChannelResidual {
    double x, y, w;
    Curve curve;

    template <class T>
    bool operator()(const T* p, T* r) const {
        r[0] = curve.residual(curve.lines(p), x, y, w);
        return true;
    }
};

// One block of all channels: the lines are formed once per evaluation.
struct SpectrumResidual {
    const std::vector<double>* x;
    const std::vector<double>* y;
    std::vector<double> w;
    Curve curve;

    template <class T>
    bool operator()(const T* p, T* r) const {
        const Curve::Lines<T> l = curve.lines(p);
        for (std::size_t i = 0; i < w.size(); ++i) r[i] = curve.residual(l, (*x)[i], (*y)[i], w[i]);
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

// The CPUs this process may run on: the thread count of both tools on
// all cores.
int allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

// The case of testing/fit_cases.h, with "Baseline" or with "Baseline
// [auto,scaled]" whose N₀ lies 1 % below the true level.
std::unique_ptr<testing::FitCase> make_case(std::size_t channels, bool scaled) {
    std::mt19937 rng(1);
    return testing::sextet_doublet_case(channels, 8, &rng, scaled ? scaled_n0 : 0);
}

struct Case {
    std::size_t channels;
    bool all_cores;
    bool scaled;
};

void fit_ostrafel(benchmark::State& state, const std::string& name, Case k) {
    const bench::FitOutcome o =
        bench::time_fits(state, *make_case(k.channels, k.scaled), k.all_cores);
    state.counters["chi2"] = o.chi2;
    outcomes()[name] = {o.iterations, o.chi2};
}

void fit_ceres(benchmark::State& state, const std::string& name, Case kc, bool one_block) {
    const std::unique_ptr<testing::FitCase> c = make_case(kc.channels, kc.scaled);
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
    if (auto* ab = dynamic_cast<const IAutoBaseLine*>(c->model.subspecs.front()->subspec.get()))
        k.n0 = ab->getN0();
    if (t[sextet_alpha] != 0 || t[doublet_alpha] != 0 || t[1] != 0 || t[2] != 0) {
        state.SkipWithError("the Ceres functor is written for α = 0 and a flat baseline");
        return;
    }
    const Curve curve{&k, kc.scaled};

    double p[free_count];
    ceres::Problem problem;
    const std::vector<double>& x = c->data.x_values;
    std::vector<double> w(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) w[i] = 1 / c->data.stddevs[i];
    if (one_block) {
        auto* cost = new ceres::AutoDiffCostFunction<SpectrumResidual, ceres::DYNAMIC, free_count>(
            new SpectrumResidual{&x, &c->data.counts, w, curve}, static_cast<int>(x.size()));
        problem.AddResidualBlock(cost, nullptr, p);
    } else {
        for (std::size_t i = 0; i < x.size(); ++i) {
            auto* cost = new ceres::AutoDiffCostFunction<ChannelResidual, 1, free_count>(
                new ChannelResidual{x[i], c->data.counts[i], w[i], curve});
            problem.AddResidualBlock(cost, nullptr, p);
        }
    }
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
    options.num_threads = kc.all_cores ? allowed_cpus() : 1;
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

// Milliseconds per fit of every benchmark: the median over repetitions and
// their standard deviation (0 for a single repetition).
class Recorder : public benchmark::ConsoleReporter {
public:
    struct Time {
        double median = 0;
        double spread = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            // On one thread the time on the CPU, which other processes on
            // a shared machine do not lengthen; on all cores the wall time.
            const bool all_cores = name.ends_with("all_cores:1");
            const double ms = all_cores ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            if (r.run_type == Run::RT_Iteration) {
                // Kept unless aggregates of repetitions follow.
                if (r.iterations > 0 && !aggregated.count(name)) times[name] = {ms, 0};
            } else if (r.aggregate_name == "median") {
                aggregated.insert(name);
                times[name].median = ms;
            } else if (r.aggregate_name == "stddev") {
                aggregated.insert(name);
                times[name].spread = ms;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Time> times;
    std::set<std::string> aggregated;
};

std::string name_of(const char* tool, Case k) {
    return fmt::format("{}/{}/channels:{}/all_cores:{}", tool, k.scaled ? "scaled" : "raw",
                       k.channels, k.all_cores ? 1 : 0);
}

std::string with_spread(const Recorder::Time& t) {
    return fmt::format("{:8.3f} ±{:6.3f}", t.median, t.spread);
}

}  // namespace

int main(int argc, char** argv) {
    ost::keep_freed_memory();
    // Repetitions unless the command line sets them: the table shows medians.
    // They run interleaved in random order unless the command line says
    // otherwise, so a machine whose speed drifts during the run slows both
    // tools alike and the ratios stay fair.
    std::vector<char*> args(argv, argv + argc);
    const auto given = [&](std::string_view flag) {
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]).starts_with(flag)) return true;
        return false;
    };
    std::string rep = "--benchmark_repetitions=9", agg = "--benchmark_report_aggregates_only=true",
                mix = "--benchmark_enable_random_interleaving=true";
    if (!given("--benchmark_repetitions")) {
        args.push_back(rep.data());
        args.push_back(agg.data());
    }
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(mix.data());
    int count = static_cast<int>(args.size());

    std::vector<Case> cases;
    for (bool scaled : {false, true})
        for (std::size_t n : {512, 2048})
            for (bool all : {false, true}) cases.push_back({n, all, scaled});
    for (const Case& k : cases) {
        const std::string a = name_of("ostrafel", k), b = name_of("ceres_one_block", k),
                          c = name_of("ceres_per_channel", k);
        benchmark::RegisterBenchmark(a.c_str(), fit_ostrafel, a, k)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(b.c_str(), fit_ceres, b, k, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(c.c_str(), fit_ceres, c, k, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    bool same = true;
    std::printf(
        "\nms per fit (CPU time on 1 core, wall time on all): median ± standard deviation "
        "over the repetitions. Ceres with one residual block of all channels (one block) "
        "and with one block per channel.\n"
        "baseline  channels  cores  ostrafel ms        steps  ceres one block ms  steps  "
        "ceres per channel ms  steps  ostrafel/one block  ostrafel/per channel  chi2 rel. diff\n");
    for (const Case& k : cases) {
        const std::string a = name_of("ostrafel", k), b = name_of("ceres_one_block", k),
                          c = name_of("ceres_per_channel", k);
        const auto ta = recorder.times.find(a), tb = recorder.times.find(b),
                   tc = recorder.times.find(c);
        if (ta == recorder.times.end() || tb == recorder.times.end()) continue;
        const bool per_channel = tc != recorder.times.end();
        const Outcome& oa = outcomes()[a];
        const Outcome& ob = outcomes()[b];
        double rel = std::abs(oa.chi2 - ob.chi2) / std::abs(ob.chi2);
        if (per_channel) {
            const Outcome& oc = outcomes()[c];
            rel = std::max(rel, std::abs(oa.chi2 - oc.chi2) / std::abs(oc.chi2));
        }
        same = same && rel <= same_chi2;
        std::printf("%-8s  %8zu  %5s  %s  %5d  %s    %5d  %s      %5d  %18.2f  %20s  %.2e%s\n",
                    k.scaled ? "scaled" : "raw", k.channels, k.all_cores ? "all" : "1",
                    with_spread(ta->second).c_str(), oa.steps, with_spread(tb->second).c_str(),
                    ob.steps, per_channel ? with_spread(tc->second).c_str() : "               -",
                    per_channel ? outcomes()[c].steps : 0, ta->second.median / tb->second.median,
                    per_channel
                        ? fmt::format("{:.2f}", ta->second.median / tc->second.median).c_str()
                        : "-",
                    rel, rel <= same_chi2 ? "" : "  (differs)");
    }
    if (!same) std::printf("The fits did not reach the same chi2 to %g relative.\n", same_chi2);
    return same ? 0 : 1;
}
