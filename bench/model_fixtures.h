// Shared inputs of the model benchmarks: a 1024-point axis, sub-spectra
// bound to Fe57 (testing/model_fixtures.h) and the per-point counter.
#pragma once

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "testing/model_fixtures.h"

namespace ost::bench {

constexpr size_t points = 1024;

inline std::vector<double> grid() { return testing::velocity_axis(points, 10); }

using testing::fe57;
using testing::make;
using testing::make_fe57;

// Items and nanoseconds per point of a run over the grid.
inline void per_point(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * points),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// calc and calcDerivs of one sub-spectrum over the grid, per point.
inline void run_calc(benchmark::State& state, const SubSpecPtr& s, const std::vector<double>& p) {
    const auto x = grid();
    std::vector<double> out(points);
    for (auto _ : state) {
        s->calc(x, p, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
}

inline void run_calc_derivs(benchmark::State& state, const SubSpecPtr& s,
                            const std::vector<double>& p) {
    const auto x = grid();
    std::vector<double> out(points * (p.size() + 1));
    for (auto _ : state) {
        s->calcDerivs(x, p, out);
        benchmark::DoNotOptimize(out.data());
    }
    per_point(state);
}

// The partials a fit of the parameters free by default needs: all of them
// through calcDerivs (state.range(0) 0) or only theirs through
// calcSelectedDerivs (1), per point.
inline void run_fit_derivs(benchmark::State& state, const SubSpecPtr& s,
                           const std::vector<double>& p) {
    const auto x = grid();
    const size_t P = p.size();
    std::unique_ptr<bool[]> selected(new bool[P]);
    size_t count = 0;
    for (size_t j = 0; j < P; ++j) {
        selected[j] = s->paramDesc(j).freeByDefault;
        count += selected[j] ? 1 : 0;
    }
    auto* some = dynamic_cast<const ISubSpecSelectedDerivs*>(s.get());
    if (state.range(0) != 0 && !some) {
        state.SkipWithError("no selected partials");
        return;
    }
    std::vector<double> out(points * (P + 1));
    for (auto _ : state) {
        if (state.range(0) != 0)
            some->calcSelectedDerivs(x, p, {selected.get(), P},
                                     std::span<double>(out.data(), points * (count + 1)));
        else
            s->calcDerivs(x, p, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["partials"] = static_cast<double>(state.range(0) != 0 ? count : P);
    per_point(state);
}

// Bytes the heap holds now.
inline std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// ---- Model file texts

// `components` Lorentz singlets, the k-th at δ = k/1000.
inline std::u16string lorentz_singlets_text(int components) {
    std::u16string text = u"Direction:-1\n";
    for (int k = 1; k <= components; ++k)
        text += fmt::format(u"Component = {:02d}-Lorentz singlet:I=1 δ={} Γ=0.2\n", k, k * 0.001);
    return text;
}

// Each component's I follows the one of the component before.
inline std::u16string chained_links_text(int components) {
    std::u16string text = u"Direction:-1\n";
    for (int k = 1; k <= components; ++k)
        text += fmt::format(u"Component = {:02d}-Lorentz singlet:I=1{} δ={} Γ=0.2\n", k,
                            k == 1 ? std::u16string() : fmt::format(u"L1*{}.0", k - 1), k * 0.001);
    return text;
}

// One singlet; expression k reads expression k − 1, the first a parameter.
inline std::u16string chained_expressions_text(int expressions) {
    std::u16string text = u"Direction:-1\nComponent = 01-Lorentz singlet:I=1 δ=0 Γ=0.2\n";
    text += u"Expression = 01:e1=[0:I]+1\n";
    for (int k = 2; k <= expressions; ++k)
        text += fmt::format(u"Expression = {:02d}:e{}=<e{}>+1\n", k, k, k - 1);
    return text;
}

// The shapes of expression_chain_text.
enum class ChainShape {
    plain,           // chained_expressions_text
    ring,            // the first expression reads the last
    missing_root,    // the first expression reads a name no expression has
    spaced_names,    // every name holds a blank: "e 1", "e 2", ...
    two_statements,  // the first text is two statements, which readers cannot call
};

// One singlet and n expressions, expression k reading expression k − 1.
inline std::u16string expression_chain_text(int n, ChainShape shape) {
    const std::u16string_view sep = shape == ChainShape::spaced_names ? u" " : u"";
    std::u16string text = u"Direction:-1\nComponent = 01-Lorentz singlet:I=1 δ=0 Γ=0.2\n";
    const std::u16string root = shape == ChainShape::ring             ? fmt::format(u"<e{}>", n)
                                : shape == ChainShape::missing_root   ? u"<missing>"
                                : shape == ChainShape::two_statements ? u"1;x=[0:I]"
                                                                      : u"[0:I]";
    text += fmt::format(u"Expression = 01:e{}1={}+1\n", sep, root);
    for (int k = 2; k <= n; ++k)
        text += fmt::format(u"Expression = {:02d}:e{}{}=<e{}{}>+1\n", k, sep, k, sep, k - 1);
    return text;
}

}  // namespace ost::bench
