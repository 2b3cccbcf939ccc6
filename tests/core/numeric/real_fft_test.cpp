/*
 * Holds RealFft and fir_filter to the exact bits Eigen's FFT gives for the same input, not to a
 * tolerance. The comparisons draw their data from fft_input with fixed seeds, run both sides and
 * count the values same_bits rejects, expecting none. library_fir is the reference for the filter:
 * it convolves block by block through Eigen, so its block length and order of operations are part
 * of what is compared. A separate test covers lengths the constructor must refuse.
 */
#include "core/numeric/real_fft.h"

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <unsupported/Eigen/FFT>

#include "core/numeric/smoothing.h"

namespace ost {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal bits, or both NaN: which NaN an operation returns depends on the
// order the compiler gives its operands, so only NaN-ness is compared.
::testing::AssertionResult same_bits(double a, double b) {
    // a != a holds only for NaN. The bytes decide everything else, so -0 and +0 count as
    // different.
    if ((a != a && b != b) || std::memcmp(&a, &b, sizeof a) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << a << " != " << b;
}

// Inputs of n values: whole counts, reals of every sign and size, and
// values whose products overflow, with and without infinities and NaN.
std::vector<double> fft_input(size_t n, int kind, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(n);
    for (double& x : v) {
        switch (kind) {
            case 0:
                x = std::round(1e6 + 1e4 * u(rng));
                break;
            case 1:
                x = u(rng) * std::exp2(60 * u(rng));
                break;
            default:
                // Kinds 2, 3 and 4 all land here. The product of two such values can reach about
                // 1e614, far past the range of a double.
                x = u(rng) * 1e307;
                break;
        }
    }
    if (kind == 3) v[1] = kInf;
    // The index n / 2 + 1 is inside the vector only for n of 3 or more; with n = 8 it is 5.
    if (kind == 4) v[n / 2 + 1] = std::nan("");
    return v;
}

using EigenFft = Eigen::FFT<double>;

TEST(RealFft, EveryValueHasTheLibrarysBits) {
    for (size_t n : {8, 16, 32, 64, 512, 1024, 4096, 32768, 131072}) {
        for (int kind = 0; kind < 5; ++kind) {
            SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind);
            const std::vector<double> in = fft_input(n, kind, unsigned(n) + unsigned(kind));
            const std::vector<double> k = fft_input(n, kind == 0 ? 1 : kind, 99);
            EigenFft lib;
            // Eigen then writes just the n / 2 + 1 bins that determine a real signal's spectrum, 5
            // for n = 8, the same bins RealFft fills.
            lib.SetFlag(EigenFft::HalfSpectrum);
            std::vector<std::complex<double>> spec(n / 2 + 1), kspec(n / 2 + 1);
            lib.fwd(spec.data(), in.data(), Eigen::Index(n));
            lib.fwd(kspec.data(), k.data(), Eigen::Index(n));

            RealFft fft(n);
            std::vector<double> re(n / 2 + 1), im(n / 2 + 1), kre(n / 2 + 1), kim(n / 2 + 1);
            fft.forward(in.data(), re.data(), im.data());
            fft.forward(k.data(), kre.data(), kim.data());
            size_t wrong = 0;
            for (size_t f = 0; f <= n / 2; ++f)
                wrong += !same_bits(re[f], spec[f].real()) || !same_bits(im[f], spec[f].imag());
            EXPECT_EQ(wrong, 0u) << "forward";

            std::vector<double> lib_back(n), back(n);
            // Eigen's inverse divides by n unless told otherwise, so RealFft's must scale
            // likewise. This check has to come before the product below overwrites spec.
            lib.inv(lib_back.data(), spec.data(), Eigen::Index(n));
            fft.inverse(re.data(), im.data(), 0, n, back.data());
            wrong = 0;
            for (size_t t = 0; t < n; ++t) wrong += !same_bits(back[t], lib_back[t]);
            EXPECT_EQ(wrong, 0u) << "inverse";

            // The product of the spectra transformed back, an odd window of it.
            for (size_t f = 0; f <= n / 2; ++f) spec[f] *= kspec[f];
            lib.inv(lib_back.data(), spec.data(), Eigen::Index(n));
            const size_t first = 3, count = n - 4;
            std::vector<double> out(count);
            fft.convolve(in.data(), kre.data(), kim.data(), first, count, out.data());
            wrong = 0;
            for (size_t t = 0; t < count; ++t) wrong += !same_bits(out[t], lib_back[first + t]);
            EXPECT_EQ(wrong, 0u) << "convolve";
        }
    }
}

TEST(RealFft, RefusesLengthsItCannotTransform) {
    // 4 is a power of two but too short; the others are not powers of two. The braces matter:
    // RealFft(n) as a statement would declare a variable n.
    for (size_t n : {0, 4, 6, 24, 1000}) EXPECT_THROW(RealFft{n}, std::invalid_argument) << n;
}

// The window sums of fir_filter through the library's FFT, block by block,
// as fir_filter computed them before.
std::vector<double> library_fir(std::span<const double> c, std::span<const double> x) {
    const size_t n = x.size(), kc = c.size(), h = (kc - 1) / 2;
    // Each block yields step outputs free of wrap-around: 401 coefficients give L = 1024 and step
    // = 624.
    const size_t L = std::bit_ceil(2 * kc), step = L - kc + 1;
    EigenFft fft;
    fft.SetFlag(EigenFft::HalfSpectrum);
    std::vector<double> block(L, 0.0), out(n);
    std::vector<std::complex<double>> kernel(L / 2 + 1), spectrum(L / 2 + 1);
    // The filter correlates while a product of spectra convolves, so the coefficients go in
    // reversed.
    for (size_t t = 0; t < kc; ++t) block[t] = c[kc - 1 - t];
    fft.fwd(kernel.data(), block.data(), Eigen::Index(L));
    for (size_t start = 0; start < n; start += step) {
        for (size_t t = 0; t < L; ++t) {
            // Signed, since the first block begins h places before the data. Positions outside the
            // data take the nearest end value.
            const ptrdiff_t m = ptrdiff_t(start + t) - ptrdiff_t(h);
            block[t] = m < 0 ? x[0] : size_t(m) >= n ? x[n - 1] : x[size_t(m)];
        }
        fft.fwd(spectrum.data(), block.data(), Eigen::Index(L));
        for (size_t f = 0; f < spectrum.size(); ++f) spectrum[f] *= kernel[f];
        fft.inv(block.data(), spectrum.data(), Eigen::Index(L));
        // The first kc - 1 results mix in the block's far end through the circular convolution and
        // are dropped. The last block may have fewer than step outputs left to fill.
        for (size_t j = 0; j < std::min(step, n - start); ++j) out[start + j] = block[kc - 1 + j];
    }
    return out;
}

TEST(FirFilter, LongWindowsKeepTheLibraryFftsBits) {
    struct Case {
        uint32_t half_width;
        int derivative;
        size_t n;
        int kind;
    };
    // Fewer points than a block, blocks inside the data and at both ends,
    // inputs with infinities and NaN, and blocks split over two threads.
    const Case cases[] = {
        {200, 0, 150, 0},   {200, 1, 5000, 0},    {700, 0, 20011, 0},
        {1500, 1, 9000, 1}, {300, 0, 4000, 3},    {300, 1, 4000, 4},
        {300, 0, 70001, 0}, {2000, 1, 100000, 1}, {5000, 0, 65536, 3},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "half width " << t.half_width << " n " << t.n);
        const std::vector<double> c = savitzky_golay_coefficients(4, t.half_width, t.derivative);
        const std::vector<double> x = fft_input(t.n, t.kind, 5);
        const std::vector<double> expected = library_fir(c, x);
        std::vector<double> out(t.n);
        fir_filter(c, x, out.data());
        // Here the output overwrites the input, so a filter that read a sample after replacing it
        // would differ from library_fir.
        std::vector<double> in_place = x;
        fir_filter(c, in_place, in_place.data());
        size_t wrong = 0;
        for (size_t j = 0; j < t.n; ++j)
            wrong += !same_bits(out[j], expected[j]) || !same_bits(in_place[j], expected[j]);
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace ost
