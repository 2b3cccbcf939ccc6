// Reading a model file against its number of components: Lorentz singlets
// with one expression; the generated area expressions are compiled on
// every load.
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

std::u16string model_text(int components) {
    std::u16string text = u"Direction:-1\n";
    for (int k = 1; k <= components; ++k)
        text += fmt::format(u"Component = {:02d}-Lorentz singlet:I=1 δ={} Γ=0.2\n", k, k * 0.001);
    text += u"Expression = 01:split=[1:δ]-[0:δ]\n";
    return text;
}

void BM_ModelLoad(benchmark::State& state) {
    if (isotope_count() == 0) {
        Isotope i;
        i.name = u"Fe57";
        i.natural_width = 0.097;
        isotope_table().push_back(i);
    }
    register_models();
    const std::u16string text = model_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        SpectrumModel m;
        std::vector<double> values, lower, upper;
        std::vector<std::uint8_t> flags;
        m.load_text(text, values, flags, lower, upper);
        benchmark::DoNotOptimize(m.param_count());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ModelLoad)
    ->RangeMultiplier(2)
    ->Range(125, 2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
