// The open document: a value edit with its undo on a 40-component model,
// and what a distribution resize record keeps.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/document/change_records.h"
#include "bench/model_fixtures.h"
#include "core/subspec/baseline.h"
#include "core/subspec/lorentz.h"
#include "models/distribution/distribution.h"

namespace {

using namespace ost;

// A baseline and 39 Lorentz lines; every second line's width follows the
// first line's, and two expressions read the first line.
void forty_components(ModelState& doc) {
    const SpectrumEstimate e;
    doc.add_new_subspec(0, e, bench::make_fe57<BaseLine>(), false);
    for (std::size_t i = 1; i < 40; ++i)
        doc.add_new_subspec(i, e, bench::make_fe57<LorenzLine>(), true);
    for (std::size_t i = 3; i < 40; i += 2)
        doc.set_link({ParamRef{1, 2}, LinkKind::param, i, 2, 1.0});
    doc.add_expression(0, u"area", u"[1:I]*2");
    doc.add_expression(1, u"shift", u"[1:δ]-[2:δ]");
    doc.model_undo.clear();
}

void BM_ValueEditWithUndo(benchmark::State& state) {
    ModelState doc;
    forty_components(doc);
    // Arg 0: a parameter nothing reads; 1: the width 19 links follow.
    const std::size_t index = doc.model.subspecs[state.range(0) ? 1 : 20]->first_param + 2;
    double v = 0.3;
    for (auto _ : state) {
        doc.set_param(index, v);
        doc.model_undo.undo(doc);
        v += 1e-6;
    }
    benchmark::DoNotOptimize(doc.values.data());
}
BENCHMARK(BM_ValueEditWithUndo)->Arg(0)->Arg(1)->ArgNames({"read_by_links"});

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A 1000-point distribution beside a baseline and a line, resized to 1001
// points and back; the counter is the heap a pushed record keeps.
void BM_ResizeDistributionRecord(benchmark::State& state) {
    ModelState doc;
    const SpectrumEstimate e;
    doc.add_new_subspec(0, e, bench::make_fe57<BaseLine>(), false);
    doc.add_new_subspec(1, e, bench::make_fe57<LorenzLine>(), true);
    SubSpecPtr d = make_distribution(bench::make_fe57<LorenzLine>());
    static_cast<Distribution*>(d.get())->setup(1000, std::vector<std::int64_t>{1});
    doc.add_new_subspec(2, e, d, true);
    doc.model_undo.clear();
    const std::size_t position = 2;

    double kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        doc.model_undo.push(
            std::make_shared<ModelState::ChangeRecordResizeDist>(doc, position, 1001));
        state.PauseTiming();
        const std::size_t with_record = heap_in_use();
        state.ResumeTiming();
        doc.model_undo.undo(doc);
        state.PauseTiming();
        const std::size_t undone = heap_in_use();
        doc.model_undo.clear();
        // The record is all that the clear released.
        kept = static_cast<double>(undone - heap_in_use());
        benchmark::DoNotOptimize(with_record - before);
        state.ResumeTiming();
    }
    state.counters["record_bytes"] = kept;
    state.counters["document_values"] = static_cast<double>(doc.values.size());
}
BENCHMARK(BM_ResizeDistributionRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
