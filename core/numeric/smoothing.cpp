#include "core/numeric/smoothing.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SVD>

#include "core/base/huge_pages.h"
#include "core/base/parallel_chunks.h"
#include "core/numeric/eigen_svd.h"
#include "core/numeric/real_fft.h"

namespace ost {

namespace {

// k^n by repeated multiplication, with 0^0 = 1.
double int_pow(double k, uint32_t n) {
    double r = 1.0;
    for (uint32_t i = 0; i < n; ++i) r *= k;
    return r;
}

// Windows longer than this are applied through the FFT: the direct sum costs
// K operations per point, the transform about 2·log2(L)·L/(L − K + 1).
constexpr size_t kDirectMax = 256;

// Points from which the blocks of a long window are split over two threads.
constexpr size_t kParallelPoints = size_t(1) << 16;

// out[j] = sum_i c[i] * x(j + i - h), x extended by its end values, by
// overlap-save blocks of length L = 2K rounded up to a power of two: the
// window is the correlation with c, that is the convolution with c
// reversed. A block inside x is transformed where it lies; the blocks at
// the ends are extended in the transform's scratch. Each block is computed
// alone, so its results are the same on either thread. Memory stays O(K).
void fir_filter_fft(std::span<const double> c, const double* x, size_t n, double* out) {
    const size_t kc = c.size();
    const size_t h = (kc - 1) / 2;
    const size_t L = std::bit_ceil(2 * kc);
    const size_t step = L - kc + 1;
    RealFft fft(L);
    const std::unique_ptr<double[]> kernel = std::make_unique_for_overwrite<double[]>(L + 2);
    advise_huge_pages(kernel.get(), (L + 2) * sizeof(double));
    double* const kernel_re = kernel.get();
    double* const kernel_im = kernel.get() + L / 2 + 1;
    {
        double* block = fft.scratch();
        std::fill(block, block + L, 0.0);
        for (size_t t = 0; t < kc; ++t) block[t] = c[kc - 1 - t];
        fft.forward(block, kernel_re, kernel_im);
    }
    const double first = x[0], last = x[n - 1];
    auto run = [&](RealFft& f, size_t from_block, size_t to_block) {
        for (size_t b = from_block; b < to_block; ++b) {
            const size_t start = b * step;
            // Extended input from index start - h on; the first K − 1
            // results of the circular convolution wrap around and are
            // dropped.
            const ptrdiff_t from = static_cast<ptrdiff_t>(start) - static_cast<ptrdiff_t>(h);
            const double* in = x + (from >= 0 ? from : 0);
            if (from < 0 || size_t(from) + L > n) {
                double* block = f.scratch();
                for (size_t t = 0; t < L; ++t) {
                    const ptrdiff_t m = from + static_cast<ptrdiff_t>(t);
                    block[t] = m < 0 ? first : size_t(m) >= n ? last : x[m];
                }
                in = block;
            }
            f.convolve(in, kernel_re, kernel_im, kc - 1, std::min(step, n - start), out + start);
        }
    };
    const size_t blocks = (n + step - 1) / step;
    if (blocks < 2 || n < kParallelPoints) {
        run(fft, 0, blocks);
        return;
    }
    RealFft second(fft);
    const size_t halves[] = {0, 1};
    for_each_chunk(std::span<const size_t>(halves), true, [&](size_t k) {
        if (k == 0)
            run(fft, 0, blocks / 2);
        else
            run(second, blocks / 2, blocks);
    });
}

}  // namespace

namespace detail {

std::vector<double> solve_min_norm(std::span<const double> a, std::span<const double> e) {
    const auto c = static_cast<Eigen::Index>(e.size());
    if (a.size() != e.size() * e.size())
        throw std::invalid_argument("solve_min_norm: sizes differ");
    const Eigen::Map<const Eigen::MatrixXd> m(a.data(), c, c);
    Eigen::BDCSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (svd.info() != Eigen::Success)
        throw std::runtime_error("Savitzky-Golay coefficients: the decomposition failed");
    std::vector<double> out(e.size());
    Eigen::Map<Eigen::VectorXd>(out.data(), c) =
        svd.solve(Eigen::Map<const Eigen::VectorXd>(e.data(), c));
    return out;
}

}  // namespace detail

std::vector<double> savitzky_golay_coefficients(uint32_t order, uint32_t half_width,
                                                int derivative) {
    const Eigen::Index c = Eigen::Index(order) + 1;
    // The fit runs on offsets scaled by a power of two near h (exact), so
    // the normal matrix stays well conditioned for wide windows: with raw
    // offsets its condition number passes 1e15 near h = 80 and the SVD
    // drops a singular value. Derivative weights are scaled back below.
    const double scale = half_width > 1 ? std::exp2(std::ceil(std::log2(double(half_width)))) : 1.0;
    const double h = half_width;

    // Normal matrix of the polynomial fit: A[i][j] = sum_k u^(i+j), u = k/scale.
    // Entries of one i + j are the same sum, summed once.
    std::vector<double> power_sums(size_t(2 * c - 1));
    for (size_t e = 0; e < power_sums.size(); ++e) {
        double s = 0.0;
        for (double k = -h; k <= h; k += 1.0) s += int_pow(k / scale, uint32_t(e));
        power_sums[e] = s;
    }
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(c, c);
    for (Eigen::Index i = 0; i < c; ++i)
        for (Eigen::Index j = 0; j < c; ++j) a(i, j) = power_sums[size_t(i + j)];

    Eigen::VectorXd e = Eigen::VectorXd::Zero(c);
    if (derivative >= 0 && derivative < c) e(derivative) = 1.0;

    // Minimum-norm solution for the singular matrices of small windows.
    const std::vector<double> solved =
        detail::solve_min_norm(std::span<const double>(a.data(), static_cast<size_t>(a.size())),
                               std::span<const double>(e.data(), static_cast<size_t>(e.size())));
    const Eigen::Map<const Eigen::VectorXd> p(solved.data(), c);

    // d/dk = (1/scale) d/du.
    const double unscale =
        derivative > 0 && derivative < c ? 1.0 / int_pow(scale, uint32_t(derivative)) : 1.0;
    std::vector<double> out(size_t(2) * half_width + 1);
    for (size_t i = 0; i < out.size(); ++i) {
        const double u = (double(i) - h) / scale;
        double s = 0.0;
        for (Eigen::Index j = 0; j < c; ++j) s += p(j) * int_pow(u, uint32_t(j));
        out[i] = s * unscale;
    }
    return out;
}

void fir_filter(std::span<const double> c, std::span<const double> x, double* out) {
    const size_t n = x.size();
    const size_t kc = c.size();
    if (n == 0 || kc == 0) return;
    const size_t h = (kc - 1) / 2;
    // Edge values are read up front: out may overwrite x as we go.
    const double first = x[0];
    const double last = x[n - 1];

    if (kc > kDirectMax) {
        // Blocks read ahead of the results they write: work on a copy when
        // out is x itself.
        std::vector<double> copy;
        if (out == x.data()) copy.assign(x.begin(), x.end());
        const double* in = copy.empty() ? x.data() : copy.data();
        fir_filter_fft(c, in, n, out);
        return;
    }

    // Ring of the last K inputs, stored twice so every window is contiguous.
    constexpr size_t kStack = 32;
    double stack_buf[2 * kStack];
    std::unique_ptr<double[]> heap_buf;
    double* buf = stack_buf;
    if (kc > kStack) {
        heap_buf = std::make_unique<double[]>(2 * kc);
        buf = heap_buf.get();
    }

    size_t pos = 0;
    auto push = [&](double v) {
        buf[pos] = v;
        buf[pos + kc] = v;
        if (++pos == kc) pos = 0;
    };
    // Extended input at index m (signed, relative to the start).
    auto input = [&](ptrdiff_t m) {
        if (m < 0) return first;
        if (size_t(m) >= n) return last;
        return x[size_t(m)];
    };

    // Prime the ring with the K - 1 values before the first window's end.
    const ptrdiff_t lead = ptrdiff_t(h);
    for (size_t i = 0; i + 1 < kc; ++i) push(input(ptrdiff_t(i) - lead));
    for (size_t j = 0; j < n; ++j) {
        // The window of output j ends at input j + K - 1 - h, which is
        // read before out[j] is written.
        push(input(ptrdiff_t(j + kc - 1) - lead));
        const double* w = buf + pos;
        double s = 0.0;
        for (size_t i = 0; i < kc; ++i) s += c[i] * w[i];
        out[j] = s;
    }
}

std::mt19937& noise_generator() {
    static std::mt19937 gen{std::random_device{}()};
    return gen;
}

int poisson_noise(double mean) {
    if (!(mean > 0.0) || !std::isfinite(mean)) return 0;
    // The standard distribution cannot return a sample above INT_MAX and
    // would reject forever for such means.
    if (mean >= double(INT_MAX)) return INT_MAX;
    std::poisson_distribution<int> dist(mean);
    return dist(noise_generator());
}

}  // namespace ost
