// The main window (offscreen) with a model of many named expressions, each
// reading the one before: File > Open model until the views are filled, and
// writing the results table and the report of the open model. And the
// window during a fit of the largest distribution it offers: the time from
// Stop, and from an edit, to the window's answer.
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/shell/main_frame.h"
#include "bench/model_fixtures.h"
#include "core/spectrum/isotope.h"
#include "core/text/keyword_document.h"
#include "core/text/message_texts.h"
#include "models/register_models.h"
#include "testing/distribution_cases.h"
#include "testing/document_cases.h"

namespace {

using namespace ost;
namespace fs = std::filesystem;

// The settings of the benchmark's windows, removed at exit.
const fs::path& settings_folder() {
    static const fs::path folder =
        fs::temp_directory_path() / fmt::format("ost_window_bench_{}", ::getpid());
    return folder;
}

fs::path temp_path(const std::string& name) {
    return fs::temp_directory_path() / fmt::format("ost_window_bench_{}_{}", ::getpid(), name);
}

fs::path chain_file(int n) {
    KWList list;
    kwfile_load_from_memory(bench::chained_expressions_text(n), list);
    const fs::path p = temp_path(fmt::format("chain_{}.mdl", n));
    kwfile_save(p, list);
    return p;
}

// A shown window, as the program starts it.
std::unique_ptr<CMainFrame> window() {
    auto frame = std::make_unique<CMainFrame>();
    frame->OnCreate();
    frame->resize(1100, 760);
    frame->show();
    QApplication::processEvents();
    return frame;
}

// Arg: the number of expressions. The time from the command to the views
// painted.
void BM_WindowOpenExpressionChain(benchmark::State& state) {
    const fs::path p = chain_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CMainFrame> frame = window();
        state.ResumeTiming();
        frame->OpenModelFile(p.u16string(), 0, false);
        QApplication::processEvents();
        state.PauseTiming();
        frame.reset();
        state.ResumeTiming();
    }
    fs::remove(p);
}
BENCHMARK(BM_WindowOpenExpressionChain)->Arg(10000)->Unit(benchmark::kMillisecond);

// Args: 0 the results table, 1 the report; the number of expressions.
void BM_WindowWriteExpressionChain(benchmark::State& state) {
    const fs::path p = chain_file(static_cast<int>(state.range(1)));
    std::unique_ptr<CMainFrame> frame = window();
    frame->OpenModelFile(p.u16string(), 0, false);
    QApplication::processEvents();
    const fs::path out = temp_path(state.range(0) == 0 ? "results.csv" : "report.html");
    for (auto _ : state) {
        if (state.range(0) == 0)
            frame->WriteResultsTable(0, out.u16string());
        else
            frame->WriteReport(0, out.u16string());
    }
    frame.reset();
    fs::remove(p);
    fs::remove(out);
}
BENCHMARK(BM_WindowWriteExpressionChain)
    ->ArgNames({"report", "n"})
    ->ArgsProduct({{0, 1}, {10000}})
    ->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

// Handles the window's events until `done` holds, sleeping between them as
// the program's own event loop does (a loop that polled would take the
// core from the fit's thread, which runs at the lowest priority).
template <class F>
void process_until(F done) {
    while (!done()) {
        QEventLoop wait;
        QTimer::singleShot(2, &wait, &QEventLoop::quit);
        wait.exec();
    }
}

// Arg 0: Stop (command 353), 1: Invert (command 217), an edit during the
// fit; each timed until the window answers an event posted behind it, Stop
// with the stopped fit shown. The document: 1000 distribution
// points as the third sub-spectrum on 4096 channels, evaluated on one
// thread; the command comes after the fit has run for a random time (0.5
// to 8 s), anywhere in a step. Pin it to one core:
// taskset -c 3 build/bin/window_bench --benchmark_filter=DuringLargeFit
void BM_WindowDuringLargeFit(benchmark::State& state) {
    use_all_cpu_cores = false;
    std::unique_ptr<CMainFrame> frame = window();
    const auto c = testing::field_distribution_case(1000, 4096, true);
    testing::load_fit_case(frame->document(), *c, 10);
    frame->RefreshViews(refresh::reset | refresh::structure);
    QApplication::processEvents();
    const bool stop = state.range(0) == 0;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> delay_ms(500, 8000);
    double longest = 0;
    // Stops that showed a step of the fit (the others came before its first).
    int after_a_step = 0;
    for (auto _ : state) {
        frame->OnCommand(351, 0);
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(delay_ms(rng));
        process_until([&] { return Clock::now() >= until; });
        if (!frame->FitRunning()) state.SkipWithError("the fit ended before the command");
        const Clock::time_point start = Clock::now();
        frame->OnCommand(stop ? 353 : 217, 0);
        bool answered = false;
        QTimer::singleShot(0, frame.get(), [&] { answered = true; });
        process_until([&] { return answered; });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (stop && (frame->FitRunning() ||
                     frame->fit_status_text().find(message(50024)) == std::u16string::npos))
            state.SkipWithError("the window did not show the stopped fit");
        if (stop && frame->results_valid()) ++after_a_step;
        longest = std::max(longest, seconds);
        state.SetIterationTime(seconds);
        // The ending fit's thread, before the next fit.
        process_until([&] { return !frame->FitRunning() && !frame->FitEnding(); });
    }
    state.counters["longest_ms"] = longest * 1e3;
    if (stop) state.counters["after_a_step"] = after_a_step;
    frame.reset();
    use_all_cpu_cores = true;
}
BENCHMARK(BM_WindowDuringLargeFit)
    ->ArgName("edit")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(8)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The application object and the registry live from the first benchmark to
// the last, and the application ends before the process does.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::create_directories(settings_folder());
    setenv("XDG_CONFIG_HOME", settings_folder().c_str(), 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        if (isotope_count() == 0)
            isotope_table_load(isotope_table(), OST_RESOURCES_DIR "/isotope.txt");
        register_models();
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            result = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
    }
    std::error_code ec;
    fs::remove_all(settings_folder(), ec);
    return result;
}
