/*
 * Checks the complex function w(x + iy) in its plain and its dual form. The plain form is held
 * against tabulated values and at points where it breaks down; the dual form is then held against
 * the plain one, exactly for values and through the differential equation of w for partials. A
 * fault in the plain form can therefore show up in the dual tests too.
 */
#include "core/numeric/faddeeva.h"

#include <cmath>
#include <complex>

#include <gtest/gtest.h>

namespace ost {
namespace {

using cd = std::complex<double>;

struct RefPoint {
    double x, y;
    cd w;
    double tol;  // absolute, per part
};

TEST(Faddeeva, MatchesReferenceValues) {
    // The last row can be checked by hand: near 0 on the real axis w is about 1 - x^2 + 2ix/√π,
    // here 0.999999 and 0.00112838.
    const RefPoint rows[] = {
        {0.5, 0.5, {0.533156707912, 0.230488231384}, 1e-11},
        {2, 1, {0.140239581366, 0.222213440180}, 1e-11},
        {10, 10, {0.0282794674542, 0.0281384332763}, 1e-12},
        // Purely imaginary argument: w is real.
        {0, 0.3, {0.73459933456765, 0}, 1e-12},
        // Real argument: every division takes the real-divisor shortcut.
        {0.001, 0, {0.999999000000, 0.00112837841484}, 1e-11},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "z = " << r.x << " + " << r.y << "i");
        const cd w = faddeeva_w(r.x, r.y);
        EXPECT_NEAR(w.real(), r.w.real(), r.tol);
        EXPECT_NEAR(w.imag(), r.w.imag(), r.tol);
    }
    // Exactly 0, with no rounding residue allowed on the imaginary axis.
    EXPECT_EQ(faddeeva_w(0, 0.3).imag(), 0.0);
}

TEST(Faddeeva, SingularPointsAreNotFinite) {
    // w itself is entire, with w(0) = 1, so these singularities belong to the way it is computed.
    // One non-finite part is enough to pass.
    for (double x : {0.0, 3.141592653589793 / 15}) {
        const cd w = faddeeva_w(x, 0);
        EXPECT_FALSE(std::isfinite(w.real()) && std::isfinite(w.imag())) << "x = " << x;
    }
    // Cancellation near the origin: far from 1, but still finite.
    const cd w = faddeeva_w(0, 1e-12);
    EXPECT_TRUE(std::isfinite(w.real()));
    // The exact value is about 1 - 1.1e-12, so nearly all of this tolerance is for cancelled
    // digits.
    EXPECT_NEAR(w.real(), 1, 1e-6);
}

// Puts ∂/∂x in slot 1 and ∂/∂y in slot 2; slot 3 stays unseeded and must remain 0.
ComplexDual<3> seeded(double x, double y) {
    return ComplexDual<3>(Dual<3>::variable(x, 0), Dual<3>::variable(y, 1));
}

TEST(Faddeeva, DualValueEqualsPlainValueBitForBit) {
    const double pts[][2] = {{0.5, 0.5}, {2, 1}, {10, 10}, {-3.7, 0.02}, {1000, 0.01}, {0.001, 0}};
    for (const auto& p : pts) {
        const cd w = faddeeva_w(p[0], p[1]);
        const ComplexDual<3> wd = faddeeva_w_dual(seeded(p[0], p[1]));
        EXPECT_EQ(wd.real().value(), w.real()) << p[0] << " " << p[1];
        EXPECT_EQ(wd.imag().value(), w.imag()) << p[0] << " " << p[1];
        EXPECT_EQ(wd.real().deriv(3), 0.0);
        EXPECT_EQ(wd.imag().deriv(3), 0.0);
    }
}

// w'(z) = −2z·w(z) + 2i/√π; ∂w/∂x = w', ∂w/∂y = i·w'.
TEST(Faddeeva, DualDerivativesFollowTheDifferentialEquation) {
    const double pts[][2] = {{0.5, 0.5}, {2, 1}, {10, 10}, {-3.7, 0.2}, {0.05, 2}, {150, 3}};
    const cd two_i_sqrtpi(0, 2 / std::sqrt(3.141592653589793));
    for (const auto& p : pts) {
        SCOPED_TRACE(testing::Message() << "z = " << p[0] << " + " << p[1] << "i");
        const cd z(p[0], p[1]);
        const cd dw = -2.0 * z * faddeeva_w(p[0], p[1]) + two_i_sqrtpi;
        const cd dwy = cd(0, 1) * dw;
        const ComplexDual<3> wd = faddeeva_w_dual(seeded(p[0], p[1]));
        // At 150 + 3i two terms of about 1.13 cancel to roughly 2.5e-5, so the tolerance needs an
        // absolute floor.
        const double tol = 1e-10 * std::max(1.0, std::abs(dw));
        EXPECT_NEAR(wd.real().deriv(1), dw.real(), tol);
        EXPECT_NEAR(wd.imag().deriv(1), dw.imag(), tol);
        EXPECT_NEAR(wd.real().deriv(2), dwy.real(), tol);
        EXPECT_NEAR(wd.imag().deriv(2), dwy.imag(), tol);
    }
}

}  // namespace
}  // namespace ost
