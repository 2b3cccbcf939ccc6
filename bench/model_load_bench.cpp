// Reading a model file against its size: plain Lorentz singlets with one
// expression (the generated area expressions are compiled on every load),
// chains of parameter links, and chains of expressions each reading the
// one before. The counter heap_MB is the heap the loaded model holds.
#include <malloc.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/model/spectrum_model.h"
#include "core/text/isotope.h"
#include "models/register_models.h"

namespace {

using namespace ost;

std::u16string plain_text(int components) {
    std::u16string text = u"Direction:-1\n";
    for (int k = 1; k <= components; ++k)
        text += fmt::format(u"Component = {:02d}-Lorentz singlet:I=1 δ={} Γ=0.2\n", k, k * 0.001);
    text += u"Expression = 01:split=[1:δ]-[0:δ]\n";
    return text;
}

// Each component's I follows the one of the component before.
std::u16string chained_links_text(int components) {
    std::u16string text = u"Direction:-1\n";
    for (int k = 1; k <= components; ++k)
        text += fmt::format(u"Component = {:02d}-Lorentz singlet:I=1{} δ={} Γ=0.2\n", k,
                            k == 1 ? std::u16string() : fmt::format(u"L1*{}.0", k - 1), k * 0.001);
    return text;
}

// Expression k reads expression k − 1; the first reads a parameter.
std::u16string chained_expressions_text(int expressions) {
    std::u16string text = u"Direction:-1\nComponent = 01-Lorentz singlet:I=1 δ=0 Γ=0.2\n";
    text += u"Expression = 01:e1=[0:I]+1\n";
    for (int k = 2; k <= expressions; ++k)
        text += fmt::format(u"Expression = {:02d}:e{}=<e{}>+1\n", k, k, k - 1);
    return text;
}

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void load_bench(benchmark::State& state, std::u16string (*make)(int)) {
    if (isotope_count() == 0) {
        Isotope i;
        i.name = u"Fe57";
        i.natural_width = 0.097;
        isotope_table().push_back(i);
    }
    register_models();
    const std::u16string text = make(static_cast<int>(state.range(0)));
    double held = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        SpectrumModel m;
        std::vector<double> values, lower, upper;
        std::vector<std::uint8_t> flags;
        m.load_text(text, values, flags, lower, upper);
        benchmark::DoNotOptimize(m.param_count());
        held = static_cast<double>(heap_in_use() - before) / 1e6;
    }
    state.counters["heap_MB"] = held;
    state.SetComplexityN(state.range(0));
}

void BM_ModelLoad(benchmark::State& state) { load_bench(state, plain_text); }
BENCHMARK(BM_ModelLoad)
    ->RangeMultiplier(2)
    ->Range(125, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ModelLoadChainedLinks(benchmark::State& state) { load_bench(state, chained_links_text); }
BENCHMARK(BM_ModelLoadChainedLinks)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ModelLoadChainedExpressions(benchmark::State& state) {
    load_bench(state, chained_expressions_text);
}
BENCHMARK(BM_ModelLoadChainedExpressions)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
