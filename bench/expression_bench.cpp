// Evaluation of compiled expressions, the inner loop of every dependent
// parameter in a fit step. The "allocs" counters count global operator new
// calls inside the timed loop: steady-state evaluation must make none.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/expr/compiled_expr.h"
#include "core/expr/expression.h"

namespace {

// Times compiling and evaluating twenty-term expressions while counting heap allocations. The
// replaced global operator new bumps one shared counter for the whole program. Each evaluation
// benchmark compiles its text, allocates its buffers, evaluates once to warm up, and only then
// reads the counter, so the difference after the loop belongs to steady-state evaluation. Moving
// an allocation or the warm-up below that reading would show up as a false count.
std::atomic<size_t> g_allocations{0};

void* counted_alloc(size_t n) {
    // Relaxed order is enough: only the total matters, and no other data is published through the
    // counter.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken here as a failure, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* counted_aligned_alloc(size_t n, std::align_val_t al) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const size_t a = static_cast<size_t>(al);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc requires: n = 100 with a
    // = 64 gives 163 / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Replacements must stand at global scope, outside the unnamed namespace. Plain and aligned blocks
// both come from the C heap, so free releases either kind and the forms of delete can share it.
// Deletes leave the counter alone: it counts allocations made, not blocks still held.
void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void* operator new(size_t n, std::align_val_t al) { return counted_aligned_alloc(n, al); }
void* operator new[](size_t n, std::align_val_t al) { return counted_aligned_alloc(n, al); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace ost;

constexpr size_t n_params = 20;

// Names the parameters p0 to p19. The position i of a name is also its index in the vector from
// param_values, which supplies the numbers at evaluation; the 0 returned by value is not one of
// them.
class ParamNames : public Expression::IStringEnumerator {
public:
    size_t count() const override { return n_params; }
    std::u16string name(size_t i) const override {
        std::string s = "p" + std::to_string(i);
        // Widening char by char is correct because the name is plain ASCII.
        return std::u16string(s.begin(), s.end());
    }
    double value(size_t) const override { return 0; }
};

// Twenty terms over twenty parameters: products and quotients of parameters
// and coefficients, as links and named expressions of a model are written.
const char16_t* const twenty_terms =
    u"[p0]*[p1] + 1.25*[p1] + 1.5*[p2] - [p3]/4 + [p4]*[p5] + 2.25*[p5] + 2.5*[p6]"
    u" + [p7]/[p8] + [p8]*[p9] - 3.25*[p9] + 3.5*[p10] + [p11]^2 + [p12]*[p13]"
    u" + 4.25*[p13] + ([p14]-[p15])*0.5 + 4.75*[p15] + [p16]*[p17] + 5.25*[p17]"
    u" + sqrt2*[p18] + 5.75*[p19]";

// Twenty terms that also call every kind of built-in function.
const char16_t* const twenty_terms_functions =
    u"1.5*[p0] + [p1]^2 + sin([p2]) + exp([p3]/10) + [p4]*[p5] + ln([p6]) + [p7]/[p8]"
    u" + cos°([p9]) + abs([p10]) - [p11]*[p12]*2 + binom(4,2,[p13]) + [p14]^3"
    u" + sqrt2*[p15] + asin([p16]/10) + [p17]-[p18] + 1/[p19] + [p0]*[p19]"
    u" + lg([p2]+10) + K([p13]) + 3";

// Supplies the one constant of both texts, written there without the brackets that mark
// parameters.
class Sqrt2 : public Expression::IStringEnumerator {
public:
    size_t count() const override { return 1; }
    std::u16string name(size_t) const override { return u"sqrt2"; }
    double value(size_t) const override { return 1.4142135623730951; }
};

// Both enumerators are destroyed on return while the expression lives on, so a compiled expression
// must not refer back to them. A text that fails to compile throws, so no benchmark runs on a
// missing expression.
std::shared_ptr<IExpr> compile_twenty(const char16_t* text = twenty_terms) {
    ParamNames names;
    Sqrt2 consts;
    auto r = Expression::compile2(text, &names, &consts);
    if (!r) throw std::runtime_error("benchmark expression: " + r.message());
    return r.value();
}

std::vector<double> param_values() {
    std::vector<double> p(n_params);
    // Values run from 0.1 to 0.803, which keeps the function text within its domains: ln gets p6 =
    // 0.322, asin gets p16 / 10 = 0.0692, and the divisors p8 and p19 are not zero.
    for (size_t i = 0; i < n_params; ++i) p[i] = 0.1 + 0.037 * static_cast<double>(i);
    return p;
}

// before must be read right ahead of the timed loop. The total is reported beside the average
// because a single allocation over a million evaluations would average to just 1e-6.
void report_allocations(benchmark::State& state, size_t before) {
    const double allocs = static_cast<double>(g_allocations.load() - before);
    state.counters["allocs"] = allocs;
    state.counters["allocs_per_eval"] = allocs / static_cast<double>(state.iterations());
}

void BM_ExprValueAndGradient(benchmark::State& state) {
    auto e = compile_twenty();
    const std::vector<double> p = param_values();
    std::vector<double> g(n_params);
    e->value_and_gradient(p, g);  // the thread's stack grows once
    const size_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(e->value_and_gradient(p, g));
        benchmark::ClobberMemory();
    }
    report_allocations(state, before);
}
BENCHMARK(BM_ExprValueAndGradient);

void BM_ExprValueAndGradientFunctions(benchmark::State& state) {
    auto e = compile_twenty(twenty_terms_functions);
    const std::vector<double> p = param_values();
    std::vector<double> g(n_params);
    // Warm-up outside the count, as in BM_ExprValueAndGradient.
    e->value_and_gradient(p, g);
    const size_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(e->value_and_gradient(p, g));
        benchmark::ClobberMemory();
    }
    report_allocations(state, before);
}
BENCHMARK(BM_ExprValueAndGradientFunctions);

void BM_ExprValue(benchmark::State& state) {
    auto e = compile_twenty();
    const std::vector<double> p = param_values();
    e->value(p);
    const size_t before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(e->value(p));
    report_allocations(state, before);
}
BENCHMARK(BM_ExprValue);

void BM_ExprValueWithError(benchmark::State& state) {
    auto e = compile_twenty();
    const std::vector<double> p = param_values();
    std::vector<double> cov(n_params * n_params);
    // Fills only the diagonal, so the parameters are uncorrelated, each with variance 1e-4 and
    // thus a standard error of 0.01.
    for (size_t i = 0; i < n_params; ++i) cov[i * n_params + i] = 1e-4;
    const span2d view{cov.data(), n_params, n_params, n_params};
    e->value_with_error(p, view);
    const size_t before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(e->value_with_error(p, view));
    report_allocations(state, before);
}
BENCHMARK(BM_ExprValueWithError);

void BM_Compile(benchmark::State& state) {
    // Each pass includes building the name strings and releasing the previous result's memory, and
    // reports no allocation counters.
    for (auto _ : state) benchmark::DoNotOptimize(compile_twenty());
}
BENCHMARK(BM_Compile);

}  // namespace
