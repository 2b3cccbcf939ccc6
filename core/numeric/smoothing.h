// Savitzky-Golay coefficients, the edge-extending FIR filter that applies
// them, and the Poisson noise of simulated spectra.
//
// A coefficient list has odd length K = 2h + 1; element i weighs the point
// at offset i - h from the centre, so the first coefficient multiplies the
// point h places to the left.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace ost {

// Least-squares polynomial fit of `order` over 2h + 1 equidistant points,
// evaluated at the centre: derivative 0 gives smoothing weights, 1 the
// weights of the first derivative with respect to the point index. Throws
// std::runtime_error when the decomposition fails.
std::vector<double> savitzky_golay_coefficients(uint32_t order, uint32_t half_width,
                                                int derivative);

namespace detail {
// The minimum-norm least-squares solution p of a·p = e through an SVD, a
// column-major c × c and e of c values. Throws std::runtime_error when the
// decomposition fails (a non-finite entry).
std::vector<double> solve_min_norm(std::span<const double> a, std::span<const double> e);
}  // namespace detail

// out[j] = sum_i c[i] * x(j + i - h), h = (K - 1) / 2, where x repeats its
// first value to the left and its last value to the right. Writes x.size()
// values; out may be x itself. c holds at least one value. Windows of more
// than 256 coefficients are summed through the FFT (the same sums up to
// rounding), so the cost per point grows with log K instead of K.
void fir_filter(std::span<const double> c, std::span<const double> x, double* out);

// One Poisson sample of the given mean from the process-wide generator.
// A mean that is not positive and finite gives 0; a mean whose samples do
// not fit in an int gives INT_MAX.
int poisson_noise(double mean);

// The process-wide generator behind poisson_noise, seeded once from
// std::random_device on first use. Not locked: the user-interface thread
// is its only user.
std::mt19937& noise_generator();

}  // namespace ost
