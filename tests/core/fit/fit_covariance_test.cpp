// The covariance of a fit: standard errors in the parameters' own units,
// whatever units the parameters are given in.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "core/fit/fit_model.h"
#include "testing/fit_cases.h"
#include "tests/core/fit/fit_fakes.h"

namespace ost {
namespace {

struct Result {
    std::vector<double> params, sigma;
    FitExitCode code{};
};

Result fit(IModel& model, const IModelData& data, const std::vector<double>& start,
           const std::vector<bool>& mask, std::uint32_t max_iterations = 1000) {
    Result r;
    DenseMatrix covariance, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitSettings settings;
    settings.max_iterations = max_iterations;
    fit_model(model, data, start, mask, {}, {}, settings, r.params, covariance, vectors, chi2,
              reduced, iterations, r.code, nullptr);
    for (std::size_t i = 0; i < start.size(); ++i) r.sigma.push_back(std::sqrt(covariance(i, i)));
    return r;
}

// `shape` with parameter j given in units of unit[j]: p[j]·unit[j] is the
// value `shape` sees.
fit_test::ShapeFn in_units(fit_test::ShapeFn shape, std::vector<double> unit) {
    return [shape, unit](double x, std::span<const double> p, double* d) {
        std::vector<double> q(p.begin(), p.end());
        for (std::size_t j = 0; j < q.size(); ++j) q[j] *= unit[j];
        const double f = shape(x, q, d);
        for (std::size_t j = 0; j < q.size(); ++j) d[j] *= unit[j];
        return f;
    };
}

// The same fitted point in other units gives the same errors in those
// units: nothing is dropped because one column of JᵀJ is 10¹² times another.
TEST(FitCovariance, ErrorsDoNotChangeWithUnits) {
    const int lines = 2;
    const std::size_t n = 1 + 3 * lines;
    fit_test::FakeModel plain(n, fit_test::lorentz_lines(lines));
    const std::vector<double> truth = fit_test::lorentz_lines_truth(lines);
    std::mt19937 rng(5);
    const fit_test::FakeData data = fit_test::simulate(plain, truth, 400, 6, &rng);
    const std::vector<bool> mask(n, true);
    const Result best = fit(plain, data, truth, mask);
    ASSERT_TRUE(best.code == FitExitCode::gradient_small || best.code == FitExitCode::step_small)
        << static_cast<int>(best.code);

    const std::vector<double> units[] = {
        {1e6, 1, 1, 1, 1, 1, 1},        // baseline level in millions
        {1, 1e-6, 1, 1, 1, 1, 1},       // an intensity in millionths
        {1e6, 1e-6, 1, 1e6, 1, 1, 1},   // both, and a position in km/s
        {1e-6, 1, 1e6, 1, 1e-6, 1, 1},  //
    };
    for (const std::vector<double>& unit : units) {
        SCOPED_TRACE(::testing::PrintToString(unit));
        fit_test::FakeModel model(n, in_units(fit_test::lorentz_lines(lines), unit));
        std::vector<double> start = best.params;
        for (std::size_t j = 0; j < n; ++j) start[j] /= unit[j];
        // The errors at the start point itself, without a step.
        const Result r = fit(model, data, start, mask, 0);
        EXPECT_EQ(r.code, FitExitCode::iteration_limit);
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_GT(best.sigma[j], 0) << j;
            EXPECT_NEAR(r.sigma[j] * unit[j], best.sigma[j], 1e-8 * best.sigma[j]) << j;
        }
    }
}

// About 10⁶ counts fitted with the plain "Baseline" (N∞ in counts) and a
// sextet whose intensity is in counts too (model scale -1), with the
// sextet's parameters that are free by default: the errors are those of the
// full inverse of JᵀJ (a cut on the unscaled matrix reported σ(N∞) ≈ 3e-8).
TEST(FitCovariance, CountsBaselineKeepsItsError) {
    testing::FitCase c;
    c.model.scale = -1;
    c.add(testing::make_fe57<BaseLine>(), {1e6, 0, 0}, {true, false, false});
    c.add(testing::make_fe57<SimplePseudoVoigtSextet>(),
          {2e5, 2.0 / 3, 1.0 / 3, 0.1, 0, 330, 0.3, 1, 1, 0},
          {true, false, false, true, true, true, true, false, false, true});
    std::mt19937 rng(9);
    c.simulate(512, 8, &rng);
    const Result r = fit(c.model, c.data, c.truth, c.free);

    // JᵀJ at the fitted point, over the free columns.
    const std::size_t N = c.data.x_values.size(), n = c.truth.size();
    std::vector<double> values(N), derivs(N * n);
    c.model.calc_derivs(c.data.x_values, r.params, {}, values,
                        JacobianView{derivs.data(), n, N, n});
    std::vector<std::size_t> cols;
    for (std::size_t j = 0; j < n; ++j)
        if (c.free[j]) cols.push_back(j);
    const auto m = static_cast<Eigen::Index>(cols.size());
    Eigen::MatrixXd J(static_cast<Eigen::Index>(N), m);
    for (std::size_t i = 0; i < N; ++i)
        for (Eigen::Index k = 0; k < m; ++k)
            J(static_cast<Eigen::Index>(i), k) =
                derivs[i * n + cols[static_cast<std::size_t>(k)]] / c.data.stddevs[i];
    const Eigen::MatrixXd inverse = (J.transpose() * J).inverse();

    // N∞ is known to about √(N∞/N)·(a little): tens of counts.
    EXPECT_GT(r.sigma[0], 10);
    EXPECT_LT(r.sigma[0], 1000);
    for (Eigen::Index k = 0; k < m; ++k) {
        const std::size_t j = cols[static_cast<std::size_t>(k)];
        const double full = std::sqrt(inverse(k, k));
        EXPECT_NEAR(r.sigma[j], full, 1e-6 * full) << j;
    }
}

// χ², covariance and singular vectors are those of the fitted values: the
// same bits as a fit that starts there and takes no step, after a free fit
// and after one whose last passes pin parameters at their bounds (whose
// normal matrix lacks the pinned columns).
TEST(FitCovariance, ResultsAreThoseOfTheFittedValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr int lines = 4;
    fit_test::FakeModel model(1 + 3 * lines, fit_test::lorentz_lines(lines));
    const std::vector<double> truth = fit_test::lorentz_lines_truth(lines);
    std::mt19937 rng(11);
    const fit_test::FakeData data = fit_test::simulate(model, truth, 512, 8, &rng);
    const std::vector<bool> mask(truth.size(), true);
    struct Outcome {
        std::vector<double> params;
        DenseMatrix covariance, vectors;
        double chi2 = 0, reduced = 0;
        int iterations = 0;
        FitExitCode code{};
    };
    for (const bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "bounded" : "free");
        std::vector<double> start = truth, lower, upper;
        for (int l = 0; l < lines; ++l) {
            start[1 + 3 * l] *= 1.15;
            start[2 + 3 * l] += 0.08;
            start[3 + 3 * l] *= 1.2;
        }
        if (bounded) {
            lower.assign(start.size(), -inf);
            upper.assign(start.size(), inf);
            upper[3] = 0.28;  // Γ of line 0 held below its optimum
            lower[7] = 1.7;   // I of line 2 held above it
        }
        auto run = [&](const std::vector<double>& from, std::uint32_t steps) {
            Outcome o;
            FitSettings settings;
            settings.max_iterations = steps;
            fit_model(model, data, from, mask, lower, upper, settings, o.params, o.covariance,
                      o.vectors, o.chi2, o.reduced, o.iterations, o.code, nullptr);
            return o;
        };
        const Outcome fitted = run(start, 1000);
        ASSERT_EQ(fitted.code, FitExitCode::step_small);
        const Outcome there = run(fitted.params, 0);
        ASSERT_EQ(there.code, FitExitCode::iteration_limit);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fitted.chi2),
                  std::bit_cast<std::uint64_t>(there.chi2));
        for (std::size_t i = 0; i < fitted.covariance.values.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fitted.covariance.values[i]),
                      std::bit_cast<std::uint64_t>(there.covariance.values[i]))
                << "covariance " << i;
        for (std::size_t i = 0; i < fitted.vectors.values.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fitted.vectors.values[i]),
                      std::bit_cast<std::uint64_t>(there.vectors.values[i]))
                << "vectors " << i;
    }
}

}  // namespace
}  // namespace ost
