// Loading a spectrum file against its point count: reading, decoding,
// parsing the counts and the estimates, with eight counts a line and with
// all counts on one line. The time must grow linearly; the fitted
// complexity and ns_per_point show it. A million points should load in
// well under 0.1 s and hold at most 40 MB. heap_held_MB is what the loaded
// record keeps, heap_peak_MB the most the load had allocated at once (both
// net of what was allocated before). Run with --benchmark_repetitions for
// the spread of the times.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "core/spectrum/spectrum_data.h"

namespace {

// Bytes handed out by operator new and not yet returned, and the most of
// them at any time since the last reset.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(std::size_t bytes) {
    const std::size_t live = g_live.fetch_add(bytes) + bytes;
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size != 0 ? size : 1);
    if (!p) throw std::bad_alloc();
    note_allocation(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace ost;

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A channel spectrum of n counts: a sextet-like pattern of dips on a
// baseline of 10⁶ with a fixed scatter, per_line counts a line (0: all on
// one line).
std::filesystem::path write_spectrum(std::size_t n, std::size_t per_line) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("ost_load_bench_" + std::to_string(::getpid()) + "_" + std::to_string(n) + "_" +
         std::to_string(per_line) + ".spc");
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF"
        << "ChannelPrice(mm/s):" << 20.0 / static_cast<double>(n) << "\r\n"
        << "ZeroChannel:" << n / 2 << "\r\nSpectrum:\r\n";
    const double lines[6] = {-5.3, -3.1, -0.8, 0.8, 3.1, 5.3};
    for (std::size_t i = 0; i < n; ++i) {
        const double v = -10 + 20.0 * static_cast<double>(i) / static_cast<double>(n);
        double y = 1e6;
        for (double c : lines) y -= 4e4 / (1 + (v - c) * (v - c) / 0.04);
        y += std::round(1000 * std::sin(static_cast<double>(i) * 0.7));
        out << static_cast<std::int64_t>(y)
            << (per_line != 0 && (i + 1) % per_line == 0 ? "\r\n" : " ");
    }
    out << "\r\nEndSpectrum:\r\n";
    return path;
}

void BM_SpectrumLoad(benchmark::State& state, std::size_t per_line) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path path = write_spectrum(n, per_line);
    double held = 0, peak = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        const std::size_t live_before = g_live.load();
        g_peak.store(live_before);
        SpectrumData d;
        d.load_file(path);
        benchmark::DoNotOptimize(d.absorption_estimate.second_moment_error);
        held = static_cast<double>(heap_in_use() - before) / 1e6;
        peak = static_cast<double>(g_peak.load() - live_before) / 1e6;
    }
    std::filesystem::remove(path);
    state.counters["heap_held_MB"] = held;
    state.counters["heap_peak_MB"] = peak;
    state.SetComplexityN(state.range(0));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_SpectrumLoad, eight_a_line, 8)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_SpectrumLoad, one_line, 0)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
