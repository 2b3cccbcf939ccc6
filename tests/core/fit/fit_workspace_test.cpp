/*
 * Checks the pieces a fit iteration is built from, mostly against sums worked out by hand or by a
 * plain matrix product. A FitParamMap picks the fitted parameters; a FitWorkspace built on it
 * takes their values, writes them into the caller's full parameter vector, fills the caller's
 * residuals, normal matrix A and vector g, and returns χ². The smoothing term of distributions is
 * tested inside the workspace and through distribution_smoothness. The global use_all_cpu_cores
 * affects both the layout and the running of chunks, so tests that change it set it back to true.
 */
#include "core/fit/fit_workspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "testing/fit_cases.h"
#include "tests/core/fit/fit_fakes.h"

namespace ost {
namespace {

using fit_test::DistModel;
using fit_test::FakeData;
using fit_test::FakeModel;
using fit_test::LinkedModel;

// Parameter 1 is held by the mask and parameter 3 by its link to parameter 0, although its mask
// entry is true. The two vectors are inverse to each other: fitted[1] is 2 and position[2] is 1.
TEST(FitParamMap, FreeNonLinkedParametersInOrder) {
    LinkedModel model(5, [](double, std::span<const double>, double*) { return 0.0; });
    model.links = {{3, 0, 2.0}};
    const FitParamMap map({true, false, true, true, true}, &model);
    EXPECT_EQ(map.fitted, (std::vector<std::uint16_t>{0, 2, 4}));
    EXPECT_EQ(map.position, (std::vector<std::uint16_t>{0, FitParamMap::not_fitted, 1,
                                                        FitParamMap::not_fitted, 2}));
}

// The model has three parameters but the mask only two, so the link on parameter 1 is not applied
// and both masked parameters stay fitted.
TEST(FitParamMap, DependentMaskOfOtherLengthIsIgnored) {
    LinkedModel model(3, [](double, std::span<const double>, double*) { return 0.0; });
    model.links = {{1, 0, 2.0}};
    const FitParamMap map({true, true}, &model);
    EXPECT_EQ(map.fitted, (std::vector<std::uint16_t>{0, 1}));
}

// Indices are stored in 16 bits with one value set aside for not_fitted, which limits the count.
// The limit applies to the length of the mask, not to the number of free parameters: 65535 entries
// throw even though none of them is free.
TEST(FitParamMap, TooManyParameters) {
    EXPECT_NO_THROW(FitParamMap(std::vector<bool>(65534, true), nullptr));
    try {
        FitParamMap(std::vector<bool>(65535, false), nullptr);
        // Reached only if the constructor did not throw. An exception of another type passes the
        // handler and fails the test as well.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many parameters, up to 65534 are supported");
    }
}

// Only the layout chosen by the constructor is examined; nothing is evaluated. With a single
// processor the layout is always one chunk, so the table would not apply.
TEST(FitWorkspace, ChunkingRule) {
    if (std::thread::hardware_concurrency() == 1) GTEST_SKIP() << "one processor: always one chunk";
    struct Case {
        std::size_t N, size;
        std::int32_t count;
    };
    // Up to 64 rows form one chunk. Beyond that the count is N divided by the size, rounded up,
    // with a short last chunk: 65 rows in chunks of 4 give 17, and 1040 rows in chunks of 128 give
    // 9.
    const Case cases[] = {{10, 10, 1},    {64, 64, 1},    {65, 4, 17},    {79, 4, 20},
                          {1000, 64, 16}, {1040, 128, 9}, {1500, 128, 12}};
    FakeModel model(1, [](double, std::span<const double>, double* d) {
        d[0] = 1;
        return 0.0;
    });
    const FitParamMap map({true}, nullptr);
    for (const Case& c : cases) {
        std::vector<double> x(c.N), y(c.N), w(c.N, 1.0), r(c.N), p(1);
        FitWorkspace ws(model, x, y, w, map, p, r);
        EXPECT_EQ(ws.chunk_size, c.size) << c.N;
        EXPECT_EQ(ws.chunk_count, c.count) << c.N;
    }
}

// f = p0 + p1·x on x = 0 … 3, with a two-point distribution at parameters 2, 3.
struct SmallProblem {
    // The derivatives for parameters 2 and 3 are zero because the data do not depend on the
    // distribution's points. Only the smoothing rows tie them down, which keeps the two parts of A
    // separate and easy to check by hand.
    SmallProblem()
        : model(4, [](double x, std::span<const double> p, double* d) {
              d[0] = 1;
              d[1] = x;
              d[2] = d[3] = 0;
              return p[0] + p[1] * x;
          }) {}
    DistModel model;
    std::vector<double> x{0, 1, 2, 3}, y{1, 3, 4, 8};
    // One weight per row: four for the data, then two for the smoothing rows of the block. The
    // residual vector needs the same six entries.
    std::vector<double> weights{1, 2, 1, 0.5, 10, 20};
    std::vector<double> params{0, 0, 0, 0};
    std::vector<double> residual = std::vector<double>(6);
    std::vector<SmoothingBlock> blocks{{2, 2}};
};

// With p = (0.5, 2, 3, 5) the model gives 0.5, 2.5, 4.5 and 6.5. The weighted residuals are 0.5,
// 1, -0.5, 0.75, 10 and 140, so χ² is 19702.0625, nearly all of it from smoothing.
TEST(FitWorkspace, ResidualsJacobianAndSmoothingRows) {
    SmallProblem s;
    const FitParamMap map({true, true, true, true}, nullptr);
    FitWorkspace ws(s.model, s.x, s.y, s.weights, map, s.params, s.residual);
    Eigen::MatrixXd A(4, 4);
    Eigen::VectorXd g(4);
    const std::vector<double> p{0.5, 2, 3, 5};
    const double chi2 = ws.evaluate({}, nullptr, s.blocks, p, A, g);

    // All four parameters are fitted, so evaluating must leave the caller's full vector equal to
    // the trial values.
    EXPECT_EQ(s.params, p);
    // Data rows (y - f)·w, then w₀(2s₀ - s₁) and w₁(2s₁ - s₀).
    const std::vector<double> r{0.5, 2 * 0.5, -0.5, 0.5 * 1.5, 10 * (6 - 5.0), 20 * (10 - 3.0)};
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_DOUBLE_EQ(s.residual[i], r[i]) << i;
    double sum = 0;
    for (double v : r) sum += v * v;
    EXPECT_DOUBLE_EQ(chi2, sum);

    // J rows: data (w, w·x, 0, 0); smoothing (0, 0, -2w, w) and (0, 0, w, -2w).
    Eigen::MatrixXd J(6, 4);
    // J is minus the derivative of the residual in both kinds of row. A data residual falls as f
    // grows, hence +w; the smoothing residual w₀(2s₀ - s₁) gives (-2w₀, w₀), here (-20, 10). A
    // flipped sign in one kind only would leave A as it is but make g wrong.
    J << 1, 0, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 0.5, 1.5, 0, 0, 0, 0, -20, 10, 0, 0, 20, -40;
    const Eigen::Map<const Eigen::VectorXd> rv(r.data(), 6);
    EXPECT_TRUE(A.isApprox(J.transpose() * J));
    EXPECT_TRUE(g.isApprox(J.transpose() * rv));
}

// A and g against the products JᵀJ and Jᵀr for every layout of rows,
// chunks and blocks of rows: chunks shorter than a block, blocks inside
// chunks, a short last block, odd widths and widths that are no whole
// number of vectors, the widest summed by blocks (64) and one beyond. Up
// to 64 columns every entry is, to the bit, the sums over blocks of 64
// rows, each in row order, added in block order. χ² is the sum of r² in
// row order to the bit, whether the chunks of either layout run in
// parallel or in order.
TEST(FitWorkspace, NormalMatrixIsTheProductForEveryLayout) {
    for (std::size_t N : {40, 65, 200, 1000, 1024, 2049}) {
        // 136: two panels of columns.
        for (std::size_t nfree : {1, 3, 10, 13, 54, 64, 65, 136}) {
            // Widths beyond the number of rows are left out: 40 rows run only 1 to 13 columns, and
            // 65 rows skip 136.
            if (nfree > N) continue;
            const auto column = [](std::size_t j, double x) {
                return std::cos(static_cast<double>(j + 1) * x) + 0.1 * static_cast<double>(j);
            };
            // The model is linear in its parameters, so each derivative is simply the column
            // function. It is stored in d and used for the value in the same expression.
            FakeModel model(nfree, [&](double x, std::span<const double> p, double* d) {
                double f = 0;
                for (std::size_t j = 0; j < p.size(); ++j) f += p[j] * (d[j] = column(j, x));
                return f;
            });
            std::vector<double> x(N), y(N), w(N), r(N), params(nfree, 0.0), p(nfree);
            for (std::size_t i = 0; i < N; ++i) {
                x[i] = -4 + 8 * static_cast<double>(i) / static_cast<double>(N);
                y[i] = std::sin(3 * x[i]);
                w[i] = 1 + 0.01 * static_cast<double>(i % 7);
            }
            for (std::size_t j = 0; j < nfree; ++j) p[j] = 0.3 / static_cast<double>(j + 1);
            const FitParamMap map(std::vector<bool>(nfree, true), nullptr);
            const auto n = static_cast<Eigen::Index>(nfree);
            Eigen::MatrixXd A(n, n);
            Eigen::VectorXd g(n);
            // Chunks laid out for all cores or for one, run as laid out
            // or the first in order.
            for (const auto& [layout, run] :
                 {std::pair{false, false}, {true, false}, {true, true}}) {
                // The flag is read once when the workspace lays out its chunks and again when it
                // evaluates, so setting it between the two gives a layout for many cores run in
                // order. It is restored before the assertion, because a failed ASSERT leaves the
                // test at once and would otherwise pass the setting on to later tests.
                use_all_cpu_cores = layout;
                FitWorkspace ws(model, x, y, w, map, params, r);
                use_all_cpu_cores = run;
                const double chi2 = ws.evaluate({}, nullptr, {}, p, A, g);
                use_all_cpu_cores = true;
                double sum = 0;
                for (double ri : r) sum += ri * ri;
                ASSERT_EQ(chi2, sum) << N << " rows, " << nfree << ", layout " << layout;
            }

            // The reference uses the A, g and residuals left by the last pass, with parallel
            // layout and parallel run. The other passes are compared by χ² alone.
            Eigen::MatrixXd J(static_cast<Eigen::Index>(N), n);
            for (std::size_t i = 0; i < N; ++i)
                for (std::size_t j = 0; j < nfree; ++j)
                    J(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                        column(j, x[i]) * w[i];
            const Eigen::Map<const Eigen::VectorXd> rv(r.data(), static_cast<Eigen::Index>(N));
            EXPECT_TRUE(A.isApprox(J.transpose() * J, 1e-13)) << N << " rows, " << nfree;
            EXPECT_TRUE(g.isApprox(J.transpose() * rv, 1e-13)) << N << " rows, " << nfree;
            EXPECT_EQ(A, A.transpose()) << N << " rows, " << nfree;
            // Wider matrices are compared with one Eigen product over row-major storage, to the
            // bit. The blockwise sums below describe only widths up to 64, so they are skipped.
            if (nfree > 64) {
                // Formed in panels of columns, with the bits of one product.
                using RowMajor =
                    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
                const RowMajor Jr = J;
                Eigen::MatrixXd whole(n, n);
                whole.noalias() = Jr.transpose() * Jr;
                EXPECT_EQ(A, whole) << N << " rows, " << nfree;
                continue;
            }
            // Floating-point addition is not associative, so the expected value must be added in
            // the same grouping as the workspace uses. For 65 rows that is the sum of rows 0 to 63
            // plus row 64 on its own; one running sum could differ in the last bits.
            const auto blocked = [&](auto term) {
                double total = 0;
                for (std::size_t b = 0; b * 64 < N; ++b) {
                    double sum = 0;
                    for (std::size_t i = b * 64; i < std::min(N, b * 64 + 64); ++i)
                        sum += term(static_cast<Eigen::Index>(i));
                    total = b == 0 ? sum : total + sum;
                }
                return total;
            };
            for (Eigen::Index j = 0; j < n; ++j) {
                // The upper triangle is enough, since A was found equal to its transpose above.
                for (Eigen::Index k = j; k < n; ++k)
                    ASSERT_EQ(A(j, k), blocked([&](Eigen::Index i) { return J(i, j) * J(i, k); }))
                        << N << " rows, " << nfree << ", A(" << j << ", " << k << ")";
                ASSERT_EQ(g(j), blocked([&](Eigen::Index i) { return J(i, j) * rv(i); }))
                    << N << " rows, " << nfree << ", g(" << j << ")";
            }
        }
    }
}

// Zeroing takes columns out of A and g but leaves the residuals alone, so χ² must equal that of
// the full evaluation exactly. What remains keeps its bits: A(3, 3) is 10² + 40² = 1700 and g(3)
// is 10·10 - 40·140 = -5500 in both. The second evaluation writes to its own matrices so that the
// two can be compared.
TEST(FitWorkspace, ZeroedColumnsVanishFromNormalMatrix) {
    SmallProblem s;
    const FitParamMap map({true, true, true, true}, nullptr);
    FitWorkspace ws(s.model, s.x, s.y, s.weights, map, s.params, s.residual);
    Eigen::MatrixXd A(4, 4);
    Eigen::VectorXd g(4);
    const std::vector<double> p{0.5, 2, 3, 5};
    const std::uint16_t zeroed[] = {1, 2};
    const double chi2 = ws.evaluate(zeroed, nullptr, s.blocks, p, A, g);
    Eigen::MatrixXd A0(4, 4);
    Eigen::VectorXd g0(4);
    EXPECT_EQ(ws.evaluate({}, nullptr, s.blocks, p, A0, g0), chi2);
    for (int z : {1, 2}) {
        EXPECT_TRUE(A.row(z).isZero(0));
        EXPECT_TRUE(A.col(z).isZero(0));
        EXPECT_EQ(g(z), 0);
    }
    EXPECT_EQ(A(0, 0), A0(0, 0));
    EXPECT_EQ(A(3, 3), A0(3, 3));
    EXPECT_EQ(g(3), g0(3));
}

TEST(FitWorkspace, UnfittedPointParameterStillSmooths) {
    SmallProblem s;
    const FitParamMap map({true, true, false, true}, nullptr);
    FitWorkspace ws(s.model, s.x, s.y, s.weights, map, s.params, s.residual);
    // Set after the workspace is built and absent from p, so the smoothing rows must read the held
    // point from the caller's vector while evaluating. With the initial 0 in its place, the first
    // smoothing residual would be -50 instead of 10.
    s.params[2] = 3;
    Eigen::MatrixXd A(3, 3);
    Eigen::VectorXd g(3);
    const std::vector<double> p{0.5, 2, 5};
    ws.evaluate({}, nullptr, s.blocks, p, A, g);
    EXPECT_EQ(s.residual[4], 10 * (6 - 5.0));
    EXPECT_EQ(s.residual[5], 20 * (10 - 3.0));
    // Column 2 is parameter 3: -w₁·2 in row 5 and w₀ in row 4.
    EXPECT_DOUBLE_EQ(A(2, 2), 10.0 * 10 + 40.0 * 40);
}

// The χ² without derivatives must agree to the bit with the full evaluation, so that the two can
// be compared without rounding differences. Here the data give 10.015625 and the smoothing rows
// 40² + 100², together 11610.015625.
TEST(FitWorkspace, TrialChi2MatchesEvaluation) {
    SmallProblem s;
    const FitParamMap map({true, true, true, true}, nullptr);
    FitWorkspace ws(s.model, s.x, s.y, s.weights, map, s.params, s.residual);
    Eigen::MatrixXd A(4, 4);
    Eigen::VectorXd g(4);
    const std::vector<double> p{0.25, 1.5, -1, 2};
    EXPECT_EQ(ws.trial_chi2(nullptr, s.blocks, p), ws.evaluate({}, nullptr, s.blocks, p, A, g));
}

TEST(FitWorkspace, ParallelAndSequentialEvaluationsAreIdentical) {
    std::mt19937 rng(3);
    const auto c = testing::sextet_doublet_case(1000, 8, &rng);
    const FitParamMap map(c->free, nullptr);
    const auto nfree = static_cast<Eigen::Index>(map.fitted.size());
    const SpectrumData& data = c->data;
    std::vector<double> w(data.stddevs.size());
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 1 / data.stddevs[i];
    std::vector<double> p(map.fitted.size());
    // The workspace expects values for the fitted parameters only, in the order of the map, so
    // they are gathered from the full start vector.
    for (std::size_t j = 0; j < p.size(); ++j) p[j] = c->start[map.fitted[j]];
    Eigen::MatrixXd A[2] = {Eigen::MatrixXd(nfree, nfree), Eigen::MatrixXd(nfree, nfree)};
    Eigen::VectorXd g[2] = {Eigen::VectorXd(nfree), Eigen::VectorXd(nfree)};
    double chi2[2];
    // The flag is set before the workspace is built, so mode 1 differs from mode 0 in layout as
    // well as in running. Each mode gets fresh copies of the parameters and residuals, so nothing
    // carries over from the first.
    for (int mode = 0; mode < 2; ++mode) {
        use_all_cpu_cores = mode == 0;
        std::vector<double> params = c->start, residual(w.size());
        FitWorkspace ws(c->model, data.x_values, data.counts, w, map, params, residual);
        chi2[mode] = ws.evaluate({}, nullptr, {}, p, A[mode], g[mode]);
    }
    use_all_cpu_cores = true;
    // Comparing memory demands identical bits, not just close values: the result of a fit must not
    // depend on how many cores took part.
    EXPECT_EQ(std::memcmp(&chi2[0], &chi2[1], sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(A[0].data(), A[1].data(), A[0].size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(g[0].data(), g[1].data(), g[0].size() * sizeof(double)), 0);
}

// The first distribution covers parameters 1 to 3 with the values 1, 3, 2. An end point has one
// neighbour to subtract, an inner point two. The three quotients are -2, 1.5 and 0.25, and their
// squares add up to 6.3125.
TEST(DistributionSmoothness, SumOfSmoothingTerms) {
    DistModel model(5, [](double, std::span<const double>, double*) { return 0.0; });
    model.sigmas = {{1, {0.5, 2, 4}}, {4, {1}}};
    const FakeData data;
    const std::vector<double> p{9, 1, 3, 2, 7};
    // (2·1 - 3)/0.5, (2·3 - 1 - 2)/2, (2·2 - 3)/4
    EXPECT_DOUBLE_EQ(distribution_smoothness(model, 0, p, data), 4 + 2.25 + 0.0625);
    // A distribution of a single point has no neighbours to be smooth against, and index 2 is past
    // the last distribution. Both yield NaN rather than zero, which would read as perfectly
    // smooth.
    EXPECT_TRUE(std::isnan(distribution_smoothness(model, 1, p, data)));
    EXPECT_TRUE(std::isnan(distribution_smoothness(model, 2, p, data)));
}

TEST(DistributionSmoothness, NotAModel) {
    // A distribution interface on an object without IModel.
    struct Bare : IDistParams {
        std::size_t dist_count() const override { return 1; }
        std::vector<DistBlock> dist_blocks() const override { return {}; }
        // Three valid sigmas starting at parameter 0, which match the three values below. The sum
        // would be a finite 0 + 0 + 16, so a NaN can only come from the object not being an
        // IModel.
        DistValues dist_sigma(std::size_t, const SpectrumEstimate&) const override {
            return {0, {1, 1, 1}};
        }
        std::vector<DistValues> all_dist_sigmas(const SpectrumEstimate&) const override {
            return {};
        }
        DistValues dist_weights(std::size_t) const override { return {}; }
        DistVarRange dist_var_range(std::size_t, std::span<const double>) const override {
            return {};
        }
        std::size_t dist_submodel_index(std::size_t) const override { return 0; }
        PointRanges dist_point_ranges(std::size_t) const override { return {}; }
        DistVarRangeList dist_var_ranges(std::size_t, std::span<const double>) const override {
            return {};
        }
    } bare;
    const FakeData data;
    const std::vector<double> p{1, 2, 3};
    EXPECT_TRUE(std::isnan(distribution_smoothness(bare, 0, p, data)));
}

}  // namespace
}  // namespace ost
