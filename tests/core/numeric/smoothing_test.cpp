#include "core/numeric/smoothing.h"

#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace ost {
namespace {

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want,
                     double tol = 1e-12) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

TEST(SavitzkyGolay, KnownSmoothers) {
    // Five points fit a quartic exactly: the smoother is the identity.
    expect_near_all(savitzky_golay_coefficients(4, 2, 0), {0, 0, 1, 0, 0});
    std::vector<double> seven{5, -30, 75, 131, 75, -30, 5};
    for (double& v : seven) v /= 231.0;
    expect_near_all(savitzky_golay_coefficients(4, 3, 0), seven);
}

TEST(SavitzkyGolay, ZeroHalfWidth) {
    expect_near_all(savitzky_golay_coefficients(4, 0, 0), {1});
    expect_near_all(savitzky_golay_coefficients(4, 0, 1), {0});
}

TEST(SavitzkyGolay, DerivativeIsAntisymmetricAndExactOnLines) {
    auto c = savitzky_golay_coefficients(4, 3, 1);
    ASSERT_EQ(c.size(), 7u);
    EXPECT_NEAR(c[3], 0.0, 1e-13);
    for (size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], -c[6 - i], 1e-13);
    // Correlating with y = k (the point index) gives slope 1.
    double s = 0;
    for (size_t i = 0; i < c.size(); ++i) s += c[i] * (double(i) + 10.0);
    EXPECT_NEAR(s, 1.0, 1e-12);
}

TEST(SavitzkyGolay, WeightSums) {
    // Smoothers sum to 1, derivative filters to 0, for small and large windows
    // (large windows check that the power sums are not truncated).
    for (uint32_t h : {1u, 2u, 3u, 5u, 10u, 40u, 200u, 1000u}) {
        auto s = savitzky_golay_coefficients(4, h, 0);
        auto d = savitzky_golay_coefficients(4, h, 1);
        ASSERT_EQ(s.size(), 2 * h + 1);
        EXPECT_NEAR(std::accumulate(s.begin(), s.end(), 0.0), 1.0, 1e-9) << h;
        EXPECT_NEAR(std::accumulate(d.begin(), d.end(), 0.0), 0.0, 1e-9) << h;
    }
}

// A quartic fit reproduces any quartic and its slope exactly, also for
// windows wide enough to make the normal matrix badly conditioned.
TEST(SavitzkyGolay, ReproducesQuarticsInWideWindows) {
    auto poly = [](double k) {
        return 3.0 - 0.5 * k + 0.02 * k * k + 1e-4 * k * k * k - 2e-7 * k * k * k * k;
    };
    auto slope = [](double k) { return -0.5 + 0.04 * k + 3e-4 * k * k - 8e-7 * k * k * k; };
    for (uint32_t h : {2u, 7u, 40u, 100u, 250u}) {
        auto s = savitzky_golay_coefficients(4, h, 0);
        auto d = savitzky_golay_coefficients(4, h, 1);
        const double at = 3.0;  // centre of the window
        double vs = 0, vd = 0, scale = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const double k = at + double(i) - double(h);
            vs += s[i] * poly(k);
            vd += d[i] * poly(k);
            scale += std::abs(s[i] * poly(k));
        }
        EXPECT_NEAR(vs, poly(at), 1e-10 * scale) << h;
        EXPECT_NEAR(vd, slope(at), 1e-10 * scale) << h;
    }
}

TEST(SavitzkyGolay, DerivativeBeyondOrderIsZero) {
    for (int d : {5, INT_MAX, -1})
        for (double v : savitzky_golay_coefficients(2, 3, d)) EXPECT_EQ(v, 0.0);
}

// The solve under the coefficients: the minimum-norm solution of a singular
// system, and a clear error where the decomposition fails.
TEST(SavitzkyGolay, SolveChecksTheDecomposition) {
    // [[1, 1], [1, 1]]·p = [2, 2]: minimum norm p = [1, 1].
    expect_near_all(
        detail::solve_min_norm(std::vector<double>{1, 1, 1, 1}, std::vector<double>{2, 2}), {1, 1});
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        try {
            detail::solve_min_norm(std::vector<double>{1, 0, 0, bad}, std::vector<double>{1, 0});
            ADD_FAILURE() << "no error for " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Savitzky-Golay coefficients: the decomposition failed");
        }
    }
}

TEST(FirFilter, EdgeExtension) {
    struct Case {
        std::vector<double> c, x, want;
    };
    const Case cases[] = {
        {{0, 1, 0}, {1, 2, 3}, {1, 2, 3}},
        {{1, 0, 0}, {1, 2, 3}, {1, 1, 2}},
        {{0, 0, 1}, {1, 2, 3}, {2, 3, 3}},
        {{2}, {1, -2, 3.5}, {2, -4, 7}},
        {{1, 1, 1}, {5}, {15}},
        {{1, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, 1, 1, 2, 3, 4}},
        {{0, 0, 0, 0, 1}, {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 6, 6}},
    };
    for (const auto& t : cases) {
        std::vector<double> out(t.x.size(), -99);
        fir_filter(t.c, t.x, out.data());
        expect_near_all(out, t.want, 0);
    }
}

TEST(FirFilter, EmptyInputWritesNothing) {
    double out = 42;
    fir_filter(std::vector<double>{1, 2, 3}, std::span<const double>{}, &out);
    EXPECT_EQ(out, 42);
}

// The definition, summed directly.
std::vector<double> fir_by_definition(const std::vector<double>& c, const std::vector<double>& x) {
    const ptrdiff_t h = ptrdiff_t(c.size() - 1) / 2;
    std::vector<double> want(x.size());
    for (size_t j = 0; j < x.size(); ++j) {
        double s = 0;
        for (size_t i = 0; i < c.size(); ++i) {
            ptrdiff_t m = ptrdiff_t(j + i) - h;
            m = std::clamp<ptrdiff_t>(m, 0, ptrdiff_t(x.size()) - 1);
            s += c[i] * x[size_t(m)];
        }
        want[j] = s;
    }
    return want;
}

// The heap path (> 32 coefficients) and filtering in place agree exactly
// with a direct evaluation of the definition; windows past 256 go through
// the FFT and agree to rounding, also for inputs shorter than the window
// and lengths that end inside a block.
TEST(FirFilter, MatchesDefinitionForLongFiltersAndInPlace) {
    struct Case {
        size_t k, n;
    };
    const Case cases[] = {{1, 100},   {3, 100},    {31, 100},   {32, 100},
                          {33, 100},  {65, 100},   {255, 300},  {257, 100},
                          {301, 100}, {301, 5000}, {513, 4097}, {2049, 30001}};
    for (const Case& t : cases) {
        std::vector<double> x(t.n);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 1e6 + std::sin(0.3 * double(i)) * 100 + double(i);
        std::vector<double> c(t.k);
        for (size_t i = 0; i < t.k; ++i) c[i] = 1.0 / double(i + 2) - 0.001 * double(i % 7);
        const std::vector<double> want = fir_by_definition(c, x);
        double scale = 0;
        for (double v : c) scale += std::abs(v) * 1e6;
        const double tol = t.k > 256 ? 1e-13 * scale : 0;
        std::vector<double> out(x.size());
        fir_filter(c, x, out.data());
        expect_near_all(out, want, tol);
        std::vector<double> inplace = x;
        fir_filter(c, inplace, inplace.data());
        expect_near_all(inplace, want, tol);
    }
}

TEST(PoissonNoise, MeansOutsideTheDistributionsDomain) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double m : {0.0, -0.0, -1.0, -inf, inf, nan}) EXPECT_EQ(poisson_noise(m), 0) << m;
    EXPECT_EQ(poisson_noise(1e300), INT_MAX);
}

TEST(PoissonNoise, SampleMeanIsClose) {
    double sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        int v = poisson_noise(50.0);
        ASSERT_GE(v, 0);
        sum += v;
    }
    EXPECT_NEAR(sum / n, 50.0, 0.5);  // standard error 0.05
}

}  // namespace
}  // namespace ost
