// Cost per point of calc and calcDerivs for the Lorentz singlet and a
// baseline on 1024 points, with the heap allocations per call counted by a
// replaced global operator new. An aligned derivative output of a type with
// an odd parameter count needs no temporary (0 allocations per call); an
// unaligned one takes the single per-call temporary (1).
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/model_fixtures.h"
#include "core/subspec/baseline.h"
#include "core/subspec/lorentz.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t al = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace ost {
namespace {

using bench::grid;
using bench::points;

template <class T>
SubSpecPtr make() {
    SubSpecPtr s = bench::make<T>(nullptr);
    if (auto* a = dynamic_cast<IAutoBaseLine*>(s.get())) a->setN0(1e6);
    return s;
}

template <class T>
std::vector<double> params() {
    if constexpr (std::is_same_v<T, LorenzLine>) return {1.2, 0.3, 0.35};
    return {0.5, 1.5, 0.2};
}

void report(benchmark::State& state, long allocs) {
    bench::per_point(state);
    state.counters["allocs_per_call"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

template <class T>
void BM_Calc(benchmark::State& state) {
    const SubSpecPtr s = make<T>();
    const auto x = grid();
    const auto p = params<T>();
    std::vector<double> out(points);
    const long before = allocations.load();
    for (auto _ : state) {
        s->calc(x, p, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    report(state, allocations.load() - before);
}

// range(0): byte offset of the output from a 16-byte boundary (0 or 8).
template <class T>
void BM_CalcDerivs(benchmark::State& state) {
    const SubSpecPtr s = make<T>();
    const auto x = grid();
    const auto p = params<T>();
    const size_t stride = s->paramCount() + 1;
    std::vector<double> store(points * stride + 2);
    double* base = store.data();
    while ((reinterpret_cast<uintptr_t>(base) & 15) != 0) ++base;
    double* out = base + state.range(0) / 8;
    const long before = allocations.load();
    for (auto _ : state) {
        s->calcDerivs(x, p, std::span<double>(out, points * stride));
        benchmark::DoNotOptimize(out);
    }
    report(state, allocations.load() - before);
}

BENCHMARK(BM_Calc<LorenzLine>);
BENCHMARK(BM_CalcDerivs<LorenzLine>)->Arg(0)->Arg(8);
BENCHMARK(BM_Calc<AutoBaseLine2>);
BENCHMARK(BM_CalcDerivs<AutoBaseLine2>)->Arg(0)->Arg(8);

}  // namespace
}  // namespace ost
