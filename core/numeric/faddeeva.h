// The Faddeeva function w(z) = exp(−z²)·erfc(−iz), whose real part is the
// Voigt profile.
//
// Both evaluators compute one closed formula, the exponential series of
// Abrarov and Quine with τ = 15 and 24 terms:
//
//     w(z) ≈ i·[(1 − e^(iτz))/(τz)
//              + Σ c_n·((−1)ⁿ·e^(iτz) − 1)·(1/(nπ − τz) − 1/(nπ + τz))],
//     c_n = exp(−(nπ/τ)²), n = 1 … 24.
//
// No regions and no iteration: every call costs one exponential, one sine
// and cosine and 49 complex divisions. For Im z > 0 the relative error is
// about 1e-12 of |w| over the range the Voigt lines reach; it grows quickly
// in the lower half-plane. z = 0 and the real points ±nπ/15 are removable
// singularities of the formula and give non-finite results.
//
// The formula is analytic in z, so its derivatives follow from one complex
// derivative: ∂w/∂x = w'(z), ∂w/∂y = i·w'(z). faddeeva_w_derivative forms
// w'(z) of the formula term by term next to the value, every quotient of
// the derivative sharing the divisor of the value's; its w is faddeeva_w
// bit for bit. The dual evaluator chains w'(z) onto the partials of its
// argument: callers seed the real part as {x; 1, 0, 0} and the imaginary
// part as {y; 0, 1, 0}, and partial 1 is then ∂w/∂x, partial 2 ∂w/∂y.
// Both are the exact derivatives of the approximation, up to rounding.
#pragma once

#include <complex>

#include "core/numeric/dual.h"

namespace ost {

std::complex<double> faddeeva_w(double x, double y) noexcept;
// w(x + iy) and w'(x + iy) of the same formula.
void faddeeva_w_derivative(double x, double y, std::complex<double>& w,
                           std::complex<double>& dw) noexcept;
ComplexDual<3> faddeeva_w_dual(const ComplexDual<3>& z) noexcept;

}  // namespace ost
