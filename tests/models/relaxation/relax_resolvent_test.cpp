#include "models/relaxation/relax_resolvent.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include "tests/models/relaxation/relaxation_fixtures.h"

namespace ost {
namespace {

using cd = std::complex<double>;

// A chain matrix as the models build it: rates ≥ 0 by row, real diagonal
// −Γ/2 minus the rates out, positions on the imaginary part.
struct Chain {
    std::vector<double> lower, upper;
    std::vector<PlainComplex> diag;
};

Chain random_chain(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> rate(0, 3), pos(-5, 5), width(0.19, 1);
    Chain c;
    c.lower.assign(n, 0.0);
    c.upper.assign(n, 0.0);
    for (size_t k = 0; k + 1 < n; ++k) {
        c.upper[k] = rate(rng);
        c.lower[k + 1] = rate(rng);
    }
    for (size_t k = 0; k < n; ++k)
        c.diag.emplace_back(-width(rng) / 2 - c.lower[k] - c.upper[k], pos(rng));
    return c;
}

// (T + z·I)⁻¹·(1, …, 1) by a dense LU with partial pivoting.
std::vector<cd> dense_solve(const Chain& c, cd z) {
    const Eigen::Index n = static_cast<Eigen::Index>(c.diag.size());
    Eigen::MatrixXcd A = Eigen::MatrixXcd::Zero(n, n);
    for (Eigen::Index k = 0; k < n; ++k) {
        A(k, k) = cd(c.diag[k].real(), c.diag[k].imag()) + z;
        if (k > 0) A(k, k - 1) = c.lower[k];
        if (k + 1 < n) A(k, k + 1) = c.upper[k];
    }
    const Eigen::VectorXcd x = A.partialPivLu().solve(Eigen::VectorXcd::Ones(n));
    return {x.data(), x.data() + n};
}

std::vector<PlainComplex> solve(const Chain& c, double v) {
    const size_t n = c.diag.size();
    const PlainComplex z(0.0, -v);
    std::vector<PlainComplex> x(n);
    relax_resolvent<double>(n, &z, c.lower.data(), c.diag.data(), c.upper.data(), x.data());
    return x;
}

TEST(RelaxResolvent, AgreesWithDenseLuSolve) {
    std::mt19937 rng(7);
    for (size_t n : {1, 2, 3, 6, 17, 101, 400}) {
        SCOPED_TRACE(n);
        const Chain c = random_chain(n, rng);
        for (double v : {-7.0, -1.3, 0.0, 0.4, 2.9}) {
            const std::vector<PlainComplex> x = solve(c, v);
            const std::vector<cd> ref = dense_solve(c, cd(0, -v));
            double scale = 0;
            for (const cd& r : ref) scale = std::max(scale, std::abs(r));
            for (size_t k = 0; k < n; ++k) {
                EXPECT_NEAR(x[k].real(), ref[k].real(), 1e-12 * scale) << "k=" << k << " v=" << v;
                EXPECT_NEAR(x[k].imag(), ref[k].imag(), 1e-12 * scale) << "k=" << k << " v=" << v;
            }
        }
    }
}

// The chain form takes the local diagonal a_k and the rates separately.
std::vector<PlainComplex> solve_chain(const Chain& c, double v) {
    const size_t n = c.diag.size();
    std::vector<PlainComplex> a, x(n), scratch(n);
    for (size_t k = 0; k < n; ++k)
        a.emplace_back(c.diag[k].real() + c.lower[k] + c.upper[k], c.diag[k].imag());
    const PlainComplex z(0.0, -v);
    relax_chain_resolvent<double>(n, &z, c.lower.data(), a.data(), c.upper.data(), x.data(),
                                  scratch.data());
    return x;
}

TEST(RelaxResolvent, ChainFormAgreesWithDenseLuSolve) {
    std::mt19937 rng(9);
    for (size_t n : {1, 2, 6, 101}) {
        SCOPED_TRACE(n);
        const Chain c = random_chain(n, rng);
        for (double v : {-2.0, 0.3, 4.1}) {
            const std::vector<PlainComplex> x = solve_chain(c, v);
            const std::vector<cd> ref = dense_solve(c, cd(0, -v));
            for (size_t k = 0; k < n; ++k) {
                EXPECT_NEAR(x[k].real(), ref[k].real(), 1e-12 * std::abs(ref[k]));
                EXPECT_NEAR(x[k].imag(), ref[k].imag(), 1e-12 * std::abs(ref[k]));
            }
        }
    }
}

// Two states exchanging at 10¹⁴ mm/s, a width of 0.2: the plain form has
// rounded the width away in T[k][k]; the chain form keeps the fast-limit
// line 1/(0.1 + i·(v̄ − v)) at the mean position v̄ of the two.
TEST(RelaxResolvent, ChainFormStaysAccurateAtHugeRates) {
    const double k = 1e14;
    const double lower[2] = {0, k}, upper[2] = {k, 0};
    const PlainComplex a[2] = {PlainComplex(-0.1, 1.0), PlainComplex(-0.1, -0.6)};
    for (double v : {0.2, 0.5}) {
        const PlainComplex z(0.0, -v);
        PlainComplex x[2], scratch[2];
        relax_chain_resolvent<double>(2, &z, lower, a, upper, x, scratch);
        const cd expected = 1.0 / cd(-0.1, 0.2 - v);
        EXPECT_NEAR((x[0].real() + x[1].real()) / 2, expected.real(), 1e-9 * std::abs(expected));
        // The plain form is given T[k][k], in which −0.1 − k has lost the width.
        const PlainComplex diag[2] = {PlainComplex(-0.1 - k, 1.0), PlainComplex(-0.1 - k, -0.6)};
        relax_resolvent<double>(2, &z, lower, diag, upper, x);
        EXPECT_GT(std::abs((x[0].real() + x[1].real()) / 2 - expected.real()),
                  1e-3 * std::abs(expected));
    }
}

TEST(RelaxResolvent, EdgeCases) {
    // One state: 1/(diag + z).
    {
        const PlainComplex d(-0.3, 1.2), z(0, -0.5);
        const double lower = 0, upper = 0;
        PlainComplex x;
        relax_resolvent<double>(1, &z, &lower, &d, &upper, &x);
        const cd ref = 1.0 / (cd(-0.3, 1.2) + cd(0, -0.5));
        EXPECT_DOUBLE_EQ(x.real(), ref.real());
        EXPECT_DOUBLE_EQ(x.imag(), ref.imag());
    }
    // Two uncoupled states, one of them with a pivot of zero imaginary part
    // (the point on the line): both 1/(diag_k + z).
    {
        const Chain c{{0, 0}, {0, 0}, {PlainComplex(-0.1, 1.5), PlainComplex(-0.2, -1.0)}};
        const std::vector<PlainComplex> x = solve(c, 1.5);
        EXPECT_DOUBLE_EQ(x[0].real(), 1 / -0.1);
        EXPECT_EQ(x[0].imag(), 0.0);
        const cd r1 = 1.0 / cd(-0.2, -2.5);
        EXPECT_DOUBLE_EQ(x[1].real(), r1.real());
        EXPECT_DOUBLE_EQ(x[1].imag(), r1.imag());
        // The real shortcut joins the scaled branches next to it.
        const std::vector<PlainComplex> near = solve(c, 1.5 + 1e-9);
        EXPECT_NEAR(near[0].real(), x[0].real(), 1e-6);
    }
    // Far from every line x_k ≈ i/v.
    {
        std::mt19937 rng(3);
        const Chain c = random_chain(6, rng);
        const double v = 1e7;
        for (const PlainComplex& xk : solve(c, v)) {
            EXPECT_NEAR(xk.imag(), 1 / v, 1e-6 / v);
            EXPECT_NEAR(xk.real(), 0, 1e-6 / v);
        }
    }
}

// The dual instances: the same values to the bit, partials of the solution
// with respect to a rate against central differences.
template <int N>
void check_dual_instance() {
    std::mt19937 rng(11);
    const size_t n = 9;
    const Chain c = random_chain(n, rng);
    std::vector<Dual<N>> lower(n), upper(n);
    std::vector<ComplexDual<N>> diag(n), x(n);
    for (size_t k = 0; k < n; ++k) {
        lower[k] = c.lower[k];
        upper[k] = c.upper[k];
        diag[k] = ComplexDual<N>(Dual<N>(c.diag[k].real()), Dual<N>(c.diag[k].imag()));
    }
    // Partial 1: the rate upper_3, which also sits on the diagonal of row 3.
    upper[3] = Dual<N>::variable(c.upper[3], 0);
    diag[3].real() = diag[3].real() - Dual<N>::variable(0.0, 0);
    const double v = 0.7;
    const ComplexDual<N> z(Dual<N>(0.0), Dual<N>(-v));
    relax_resolvent<Dual<N>>(n, &z, lower.data(), diag.data(), upper.data(), x.data());
    const std::vector<PlainComplex> plain = solve(c, v);
    const double h = 1e-6;
    Chain cp = c, cm = c;
    cp.upper[3] += h;
    cp.diag[3] = PlainComplex(c.diag[3].real() - h, c.diag[3].imag());
    cm.upper[3] -= h;
    cm.diag[3] = PlainComplex(c.diag[3].real() + h, c.diag[3].imag());
    const std::vector<PlainComplex> xp = solve(cp, v), xm = solve(cm, v);
    for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(x[k].real().value(), plain[k].real());
        EXPECT_EQ(x[k].imag().value(), plain[k].imag());
        EXPECT_NEAR(x[k].real().deriv(1), (xp[k].real() - xm[k].real()) / (2 * h), 1e-7);
        EXPECT_NEAR(x[k].imag().deriv(1), (xp[k].imag() - xm[k].imag()) / (2 * h), 1e-7);
    }
}

TEST(RelaxResolvent, DualInstancesMatchThePlainOne) {
    check_dual_instance<11>();
    check_dual_instance<13>();
}

// 10000 states on ComplexDual<13> need 2.24 MB of coefficients: the
// six-argument form takes them from the heap, so a thread with a 256 KB
// stack solves the chain.
TEST(RelaxResolvent, LargeChainOnASmallStack) {
    bool finite = false;
    ASSERT_TRUE(test::run_on_stack(256 * 1024, [&finite] {
        const size_t n = 10000;
        std::vector<Dual<13>> lower(n, Dual<13>(0.5)), upper(n, Dual<13>(0.5));
        std::vector<ComplexDual<13>> diag(n), x(n);
        for (size_t k = 0; k < n; ++k)
            diag[k] = ComplexDual<13>(Dual<13>(-1.2), Dual<13>(double(k % 7) - 3));
        const ComplexDual<13> z(Dual<13>(0.0), Dual<13>(-0.25));
        relax_resolvent<Dual<13>>(n, &z, lower.data(), diag.data(), upper.data(), x.data());
        finite = true;
        for (const auto& xk : x) finite = finite && isfinite(xk);
    }));
    EXPECT_TRUE(finite);
}

}  // namespace
}  // namespace ost
