// Cost of the dual-number operators on the instances the line models use.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/numeric/dual.h"
#include "core/numeric/hermitian_eigen.h"

namespace {

// Times products, quotients, exponentials and complex quotients of dual numbers over arrays, and
// one 4x4 Hermitian eigen-decomposition. The inputs are built before the timed loops, with values
// rising from 0.5 in steps of 0.001 and a seed index that cycles through 0 to N-1. The array
// benchmarks write to a preallocated vector and report items, so a rate stands for single
// operations, not for passes over the array.
template <int N>
std::vector<ost::Dual<N>> operands(size_t n) {
    std::vector<ost::Dual<N>> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = ost::Dual<N>::variable(0.5 + 0.001 * double(i), int(i % N));
        v[i].deriv(N) = 0.25;
    }
    return v;
}

constexpr size_t kCount = 1024;

template <int N>
void BM_DualProduct(benchmark::State& state) {
    const auto a = operands<N>(kCount);
    // One element longer than a because the loop reads b[i + 1], up to b[1024].
    const auto b = operands<N>(kCount + 1);
    std::vector<ost::Dual<N>> out(kCount);
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; ++i) out[i] = a[i] * b[i + 1];
        benchmark::DoNotOptimize(out.data());
        // Nothing reads out, so the escaped pointer and this clobber keep the compiler from
        // dropping the stores.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

template <int N>
void BM_DualQuotient(benchmark::State& state) {
    const auto a = operands<N>(kCount);
    // The divisors run from 0.501 to 1.524, so none is zero.
    const auto b = operands<N>(kCount + 1);
    std::vector<ost::Dual<N>> out(kCount);
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; ++i) out[i] = a[i] / b[i + 1];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

template <int N>
void BM_DualExp(benchmark::State& state) {
    const auto a = operands<N>(kCount);
    std::vector<ost::Dual<N>> out(kCount);
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; ++i) out[i] = exp(a[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

template <int N>
void BM_ComplexDualQuotient(benchmark::State& state) {
    const auto a = operands<N>(kCount + 1);
    std::vector<ost::ComplexDual<N>> out(kCount);
    for (auto _ : state) {
        // Both operands use the same two neighbours in swapped order, (0.5, 0.501) over (0.501,
        // 0.5) at i = 0; building them is part of the timed work.
        for (size_t i = 0; i < kCount; ++i)
            out[i] = ost::ComplexDual<N>(a[i], a[i + 1]) / ost::ComplexDual<N>(a[i + 1], a[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

// One eigen-decomposition with eigenvectors of a generic 4x4 Hermitian
// matrix, all parameters seeded, as a Hamiltonian model does per call.
template <int N>
void BM_HermitianEigen4(benchmark::State& state) {
    ost::CDualMatrix<N, 4> a;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j) {
            const int k = 4 * i + j;
            // The diagonal gets the real values -1, 0.5, 2 and 3.5 and no imaginary part, as a
            // Hermitian matrix needs. Off the diagonal k is no multiple of 5 here, so the
            // imaginary parts are 0.2 to 0.4. k % N keeps the seed index below N: for N = 11, k =
            // 12 gives 1.
            a(i, j) = ost::ComplexDual<N>(ost::Dual<N>::variable(0.3 * k - 1.0, k % N),
                                          ost::Dual<N>(i == j ? 0.0 : 0.1 * (k % 5)));
        }
    for (auto _ : state) {
        auto r = ost::hermitian_eigen<N, 4>(a);
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK_TEMPLATE(BM_DualProduct, 7);
BENCHMARK_TEMPLATE(BM_DualProduct, 13);
BENCHMARK_TEMPLATE(BM_DualQuotient, 7);
BENCHMARK_TEMPLATE(BM_DualQuotient, 13);
BENCHMARK_TEMPLATE(BM_DualExp, 7);
BENCHMARK_TEMPLATE(BM_DualExp, 13);
BENCHMARK_TEMPLATE(BM_ComplexDualQuotient, 7);
BENCHMARK_TEMPLATE(BM_ComplexDualQuotient, 13);
BENCHMARK_TEMPLATE(BM_HermitianEigen4, 11);
BENCHMARK_TEMPLATE(BM_HermitianEigen4, 29);

}  // namespace
