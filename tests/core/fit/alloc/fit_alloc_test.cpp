// Counts heap allocations between accepted steps of a sequential fit: an
// iteration of the fitter allocates nothing. Malloc is interposed here, so
// the count also covers Eigen's storage; this is why the test is an
// executable of its own. Not under AddressSanitizer or ThreadSanitizer,
// which own malloc themselves.

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/fit/fit_model.h"
#include "tests/core/fit/fit_fakes.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define OST_COUNT_MALLOC 1
extern "C" void* __libc_malloc(std::size_t size);

namespace {
std::atomic<long> malloc_count{0};
}

extern "C" void* malloc(std::size_t size) {
    malloc_count.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
#endif

namespace ost {
namespace {

struct AllocCounter : IFitStepCallback {
    bool on_step(const FitStepInfo&) override {
#ifdef OST_COUNT_MALLOC
        if (steps < 64) counts[steps++] = malloc_count.load();
#endif
        return true;
    }
    long counts[64] = {};
    int steps = 0;
};

TEST(FitAllocations, IterationAllocatesNothing) {
#ifndef OST_COUNT_MALLOC
    GTEST_SKIP() << "malloc belongs to the sanitizer";
#else
    // An analytic model: the spectrum model's own evaluations allocate.
    fit_test::FakeModel model(10, fit_test::lorentz_lines(3));
    const std::vector<double> truth = fit_test::lorentz_lines_truth(3);
    std::mt19937 rng(4);
    const fit_test::FakeData data = fit_test::simulate(model, truth, 512, 8, &rng);
    std::vector<double> start = truth;
    for (double& v : start) v *= 1.1;
    // Bounds that are active, so pinning and shortening run too.
    std::vector<double> lower(10, -1e9), upper(10, 1e9);
    upper[3] = 0.29;
    lower[5] = -0.45;
    upper[5] = -0.4;

    std::vector<double> out;
    DenseMatrix covariance, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    AllocCounter counter;
    use_all_cpu_cores = false;
    fit_model(model, data, start, std::vector<bool>(10, true), lower, upper, FitSettings{}, out,
              covariance, vectors, chi2, reduced, iterations, code, &counter);
    use_all_cpu_cores = true;
    ASSERT_GE(counter.steps, 3);
    EXPECT_GT(counter.counts[0], 0);  // the count works: preparing a fit allocates
    for (int i = 1; i < counter.steps; ++i)
        EXPECT_EQ(counter.counts[i], counter.counts[0]) << "step " << i + 1;
#endif
}

}  // namespace
}  // namespace ost
