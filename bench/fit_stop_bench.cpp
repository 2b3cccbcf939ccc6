// The time from a stop to the end of a fit, on the largest distribution the
// window offers: 1000 points as the third sub-spectrum on 4096 channels
// (1010 free parameters), evaluated on one thread. The stop is asked after
// a random time (0.5 to 8 s, the first steps), so that it meets the fit
// anywhere in a step: in an evaluation, between the column panels of the
// normal matrix, or in the decomposition of a step, which runs on.
// Pin it to one core: taskset -c 3 build/bin/fit_stop_bench
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/evaluation_limits.h"
#include "core/fit/fit_model.h"
#include "testing/distribution_cases.h"

namespace ost {
namespace {

using Clock = std::chrono::steady_clock;

void BM_StopToFitEnd(benchmark::State& state) {
    use_all_cpu_cores = false;
    const auto c = testing::field_distribution_case(1000, 4096, true);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> delay_ms(500, 8000);
    double longest = 0;
    for (auto _ : state) {
        BackgroundEvaluation evaluation;
        std::atomic<bool> done{false};
        Clock::time_point ended;
        FitExitCode code{};
        std::thread fit([&] {
            const EvaluationScope scope(&evaluation.limits());
            std::vector<double> out;
            DenseMatrix covariance, vectors;
            double chi2 = 0, reduced = 0;
            int iterations = 0;
            fit_model(c->model, c->data, c->start, c->free, c->lower, c->upper, FitSettings{}, out,
                      covariance, vectors, chi2, reduced, iterations, code, nullptr);
            ended = Clock::now();
            done = true;
        });
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(delay_ms(rng));
        while (!done && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point asked = Clock::now();
        evaluation.request_stop();
        fit.join();
        const double seconds =
            done && ended > asked ? std::chrono::duration<double>(ended - asked).count() : 0.0;
        if (code != FitExitCode::stopped_by_caller)
            state.SkipWithError("the fit ended before the stop");
        longest = std::max(longest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["longest_ms"] = longest * 1e3;
    use_all_cpu_cores = true;
}
BENCHMARK(BM_StopToFitEnd)
    ->UseManualTime()
    ->Iterations(8)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ost
