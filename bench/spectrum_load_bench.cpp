// Loading a spectrum file against its point count: reading, decoding,
// parsing the counts and the estimates, with eight counts a line and with
// all counts on one line. The time must grow linearly; the fitted
// complexity and ns_per_point show it. A million points should load in
// well under 0.1 s.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/text/spectrum_data.h"

namespace {

using namespace ost;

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
    for (auto _ : state) {
        SpectrumData d;
        d.load_file(path);
        benchmark::DoNotOptimize(d.absorption_estimate.second_moment_error);
    }
    std::filesystem::remove(path);
    state.SetComplexityN(state.range(0));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_SpectrumLoad, eight_a_line, 8)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_SpectrumLoad, one_line, 0)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
