// Reading a model file against its size: plain Lorentz singlets with one
// expression (the generated area expressions are compiled on every load),
// chains of parameter links, chains of expressions each reading the one
// before, and such a chain that reads one more distribution point each.
// The counter heap_MB is the heap the loaded model holds, text_kB the size
// of the file. A model of up to 1 MB should load within 2 s and 500 MB.
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "bench/model_fixtures.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/isotope.h"
#include "core/text/text_utils.h"
#include "models/register_models.h"
#include "testing/model_texts.h"

namespace {

using namespace ost;

// The singlets and one expression.
std::u16string plain_text(int components) {
    return bench::lorentz_singlets_text(components) + u"Expression = 01:split=[1:δ]-[0:δ]\n";
}

using bench::chained_expressions_text;
using bench::chained_links_text;
using bench::heap_in_use;

void load_bench(benchmark::State& state, const std::function<std::u16string(int)>& make) {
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
    state.counters["text_kB"] = static_cast<double>(to_utf8(text).size()) / 1e3;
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

// A distribution of n points and n expressions, each reading the one
// before and one more point (10000: a 715 kB file).
void BM_ModelLoadDistributionChain(benchmark::State& state) {
    load_bench(state, testing::distribution_chain_text);
}
BENCHMARK(BM_ModelLoadDistributionChain)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Chains of expressions whose shared compiled forms cannot all be used:
// arg 0 the shape (bench::ChainShape: 1 a ring, 2 a root that reads a
// missing name, 3 names with a blank, 4 a first text of two statements),
// arg 1 the number of expressions.
void BM_ModelLoadExpressionShapes(benchmark::State& state) {
    const auto shape = static_cast<bench::ChainShape>(state.range(0));
    const auto n = static_cast<int>(state.range(1));
    load_bench(state, [shape, n](int) { return bench::expression_chain_text(n, shape); });
}
BENCHMARK(BM_ModelLoadExpressionShapes)
    ->ArgNames({"shape", "n"})
    ->ArgsProduct({{1, 2, 3, 4}, {1000, 10000, 30000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
