// The open document: a value edit with its undo on a 40-component model,
// what a distribution resize record keeps, opening and adding model files
// (with the undo and redo of the addition) and a 100 000-point distribution.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/document/change_records.h"
#include "bench/model_fixtures.h"
#include "core/subspec/baseline.h"
#include "core/subspec/lorentz.h"
#include "models/distribution/distribution.h"
#include "models/register_models.h"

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
        doc.model_undo.undo();
        v += 1e-6;
    }
    benchmark::DoNotOptimize(doc.values.data());
}
BENCHMARK(BM_ValueEditWithUndo)->Arg(0)->Arg(1)->ArgNames({"read_by_links"});

using bench::heap_in_use;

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
        doc.model_undo.undo();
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

// ---- Model files

namespace fs = std::filesystem;

void registered() {
    static const bool done = [] {
        if (isotope_count() == 0)
            isotope_table_load(isotope_table(), OST_RESOURCES_DIR "/isotope.txt");
        register_models();
        return true;
    }();
    benchmark::DoNotOptimize(done);
}

fs::path temp_path(const std::string& name) {
    return fs::temp_directory_path() / fmt::format("ost_bench_{}_{}", ::getpid(), name);
}

// Kind 0: n Lorentz singlets; kind 1: one singlet and n expressions, each
// reading the one before.
fs::path model_file(int kind, int n) {
    const std::u16string text =
        kind == 0 ? bench::lorentz_singlets_text(n) : bench::chained_expressions_text(n);
    KWList list;
    kwfile_load_from_memory(text, list);
    const fs::path p = temp_path(fmt::format("model_{}_{}.mdl", kind, n));
    kwfile_save(p, list);
    return p;
}

// The document a file is added to: a baseline and one line.
void small_document(ModelState& doc) {
    doc.model_undo.clear();
    const SpectrumEstimate e;
    doc.add_new_subspec(0, e, bench::make_fe57<BaseLine>(), false);
    doc.add_new_subspec(1, e, bench::make_fe57<LorenzLine>(), true);
    doc.model_undo.clear();
}

// Args: kind (0 components, 1 chained expressions), count.
void BM_OpenModelFile(benchmark::State& state) {
    registered();
    const fs::path p =
        model_file(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ModelState doc;
    for (auto _ : state) doc.open_model(&bench::fe57(), p);
    fs::remove(p);
}

void BM_AddModelFile(benchmark::State& state) {
    registered();
    const fs::path p =
        model_file(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<ModelState>();
        small_document(*doc);
        state.ResumeTiming();
        doc->add_model_file(&bench::fe57(), p);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    fs::remove(p);
}

// Range(2): 0 times the undo of the addition, 1 its redo.
void BM_AddModelFileUndoRedo(benchmark::State& state) {
    registered();
    const fs::path p =
        model_file(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ModelState doc;
    small_document(doc);
    doc.add_model_file(&bench::fe57(), p);
    fs::remove(p);
    const bool redo = state.range(2) != 0;
    for (auto _ : state) {
        if (redo) {
            state.PauseTiming();
            doc.model_undo.undo();
            state.ResumeTiming();
            doc.model_undo.redo();
        } else {
            doc.model_undo.undo();
            state.PauseTiming();
            doc.model_undo.redo();
            state.ResumeTiming();
        }
    }
}

void model_file_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"chained", "n"})->Unit(benchmark::kMillisecond);
    for (int n : {250, 500, 1000}) b->Args({0, n});
    for (int n : {250, 500, 1000}) b->Args({1, n});
}
BENCHMARK(BM_OpenModelFile)->Apply(model_file_args);
BENCHMARK(BM_AddModelFile)->Apply(model_file_args);
BENCHMARK(BM_AddModelFileUndoRedo)
    ->ArgNames({"chained", "n", "redo"})
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{0, 1}, {500, 1000}, {0, 1}});

// ---- Edits of a chain of expressions

// A singlet and n expressions, each reading the one before; δ follows the
// last one.
void expression_chain(ModelState& doc, int n) {
    registered();
    doc.open_model_text(&bench::fe57(), bench::chained_expressions_text(n));
    doc.set_link({static_cast<std::size_t>(n - 1), LinkKind::expression, 0, 1, 1.0});
    doc.model_undo.clear();
}

// One edit of the chain's first expression (the one every other reads).
void edit_chain_root(ModelState& doc, int edit) {
    const std::size_t n = doc.model.expressions.size();
    switch (edit) {
        case 0:  // renamed: nothing reads it any more
            doc.model_undo.push(
                std::make_shared<ModelState::ChangeRecordReplaceExpr>(doc, u"r", u"[0:I]+1", 0));
            break;
        case 1:
            doc.delete_expression(0);
            break;
        case 2:  // a new text
            doc.model_undo.push(
                std::make_shared<ModelState::ChangeRecordReplaceExpr>(doc, u"e1", u"[0:Γ]*2", 0));
            break;
        case 3:  // a second e1 in front
            doc.add_expression(0, u"e1", u"2");
            break;
        default:  // moved to the end
            doc.reorder_expression(0, n - 1);
            break;
    }
}

// Args: the edit (edit_chain_root), what is timed (0 the edit, 1 its
// undo, 2 its redo), the length of the chain.
void BM_ExpressionChainEdit(benchmark::State& state) {
    ModelState doc;
    expression_chain(doc, static_cast<int>(state.range(2)));
    const int edit = static_cast<int>(state.range(0));
    const int timed = static_cast<int>(state.range(1));
    for (auto _ : state) {
        if (timed != 0) state.PauseTiming();
        edit_chain_root(doc, edit);
        if (timed == 0) state.PauseTiming();
        if (timed == 1) state.ResumeTiming();
        doc.model_undo.undo();
        if (timed == 1) state.PauseTiming();
        if (timed == 2) {
            state.ResumeTiming();
            doc.model_undo.redo();
            state.PauseTiming();
            doc.model_undo.undo();
        }
        doc.model_undo.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExpressionChainEdit)
    ->ArgNames({"edit", "timed", "n"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}, {10000}})
    ->Unit(benchmark::kMillisecond);

// A file with a 100 000-point distribution opened, then the model curve
// over 1024 channels; heap_MB is the heap the open document holds.
void BM_OpenLargeDistribution(benchmark::State& state) {
    registered();
    const fs::path p = temp_path("large_distribution.mdl");
    {
        ModelState source;
        SubSpecPtr d = make_distribution(bench::make_fe57<LorenzLine>());
        static_cast<Distribution*>(d.get())->setup(100000, std::vector<std::int64_t>{1});
        source.add_new_subspec(0, SpectrumEstimate(), d, true);
        source.save_model(p);
    }
    const std::vector<double> x = bench::grid();
    std::vector<double> out(x.size());
    double held = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        ModelState doc;
        doc.open_model(&bench::fe57(), p);
        doc.model.calc(x, doc.values, out);
        benchmark::DoNotOptimize(out.data());
        held = static_cast<double>(heap_in_use() - before) / 1e6;
    }
    state.counters["heap_MB"] = held;
    fs::remove(p);
}
BENCHMARK(BM_OpenLargeDistribution)->Unit(benchmark::kMillisecond);

}  // namespace
