/*
 * Runs fit_model, a damped least-squares fit, on small models and checks the exit code,
 * parameters, covariance, singular vectors, χ² and iteration count it returns. Most tests build a
 * model from a lambda that returns f(x) and fills its derivatives, build data as x, count and
 * deviation, and pass both through run_fit, which gathers the outputs in one FitRun. Expected
 * values come from closed-form weighted least squares, from data generated with known parameters,
 * or from a second fit that must agree. StopAt and a similar local callback record the accepted
 * steps and can end a fit early. The switch use_all_cpu_cores is shared state, so tests that
 * change it set it again before they finish.
 */
#include "core/fit/fit_model.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "core/base/evaluation_limits.h"
#include "testing/fit_cases.h"
#include "tests/core/fit/fit_fakes.h"
#include "tests/core/model/model_fakes.h"

namespace ost::fit_model_tests {
namespace {

using fit_test::DistModel;
using fit_test::FakeData;
using fit_test::FakeModel;
using fit_test::LinkedModel;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The initial values are ones a finished fit is not expected to leave behind, such as -1
// iterations, so an output that was never written shows up in a comparison.
struct FitRun {
    std::vector<double> params;
    DenseMatrix covariance;
    DenseMatrix vectors{7, 7};  // sentinel: left alone by codes 8, 9, 10
    double chi2 = 0;
    double reduced_chi2 = 0;
    int iterations = -1;
    FitExitCode code = FitExitCode::no_decrease;
};

// Empty lower and upper vectors mean a fit without bounds. Outputs start from a fresh FitRun on
// each call, so nothing carries over between two runs that are compared.
FitRun run_fit(IModel& model, const IModelData& data, std::vector<double> start,
               std::vector<bool> mask, const FitSettings& settings = {},
               std::vector<double> lower = {}, std::vector<double> upper = {},
               IFitStepCallback* callback = nullptr) {
    FitRun r;
    fit_model(model, data, start, mask, lower, upper, settings, r.params, r.covariance, r.vectors,
              r.chi2, r.reduced_chi2, r.iterations, r.code, callback);
    return r;
}

// f = b + I·g(x) with g a fixed bell; parameters {b, I}.
double bell(double x) { return 1 / (1 + x * x); }

// The model is linear in both parameters, so the derivatives do not depend on p and a nearly
// undamped first step lands close to the optimum. Several tests rely on that, for example to get a
// first step that crosses a bound.
FakeModel linear_model() {
    return FakeModel(2, [](double x, std::span<const double> p, double* d) {
        d[0] = 1;
        d[1] = bell(x);
        return p[0] + p[1] * bell(x);
    });
}

// The points spread evenly over [-4, 4]; the default 41 give a spacing of 0.2 and deviations from
// 0.5 to 0.9. At least two points are needed, since a single one would divide 0 by 0 and give a
// NaN position. Unequal deviations make a fit that ignores the weights miss the closed-form
// results.
FakeData linear_data(std::size_t points = 41) {
    std::vector<double> x, y, s;
    for (std::size_t i = 0; i < points; ++i) {
        const double xi = -4 + 8.0 * static_cast<double>(i) / static_cast<double>(points - 1);
        x.push_back(xi);
        // Deterministic scatter around b = 10, I = 5.
        y.push_back(10 + 5 * bell(xi) + 0.3 * std::sin(7.0 * static_cast<double>(i)));
        s.push_back(0.5 + 0.01 * static_cast<double>(i));
    }
    return FakeData(x, y, s);
}

// Records what each callback receives and asks for a stop once the iteration reaches the given
// step. StopAt(1) returns false at iteration 1 because 1 < 1 does not hold, so the fit sees
// exactly one accepted step.
struct StopAt : IFitStepCallback {
    explicit StopAt(std::uint64_t step) : stop(step) {}
    bool on_step(const FitStepInfo& info) override {
        ++calls;
        // The parameters arrive as a view, so they are copied here to stay readable after the fit
        // has moved on or returned.
        last_params.assign(info.params.begin(), info.params.end());
        nus.push_back(info.nu);
        iterations.push_back(info.iteration);
        return info.iteration < stop;
    }
    std::uint64_t stop;
    int calls = 0;
    std::vector<double> last_params;
    std::vector<int> nus;
    std::vector<std::uint64_t> iterations;
};

TEST(FitExitMessage, EveryCodeHasItsMessage) {
    // The ids do not simply follow the codes: 8 gives 50026, but 9 and 10 skip to 50028 and 50029.
    // The id in between, 50027, is the fallback for values outside the known codes, checked on
    // both sides with 11 and -1.
    const std::pair<int, std::uint32_t> rows[] = {
        {0, 50018}, {1, 50019}, {2, 50020}, {3, 50021},  {4, 50022},  {5, 50023}, {6, 50024},
        {7, 50025}, {8, 50026}, {9, 50028}, {10, 50029}, {11, 50027}, {-1, 50027}};
    for (const auto& [code, id] : rows)
        EXPECT_EQ(fit_exit_message_id(static_cast<FitExitCode>(code)), id) << code;
    // A deviation below zero is told as not positive; other codes keep theirs.
    EXPECT_EQ(fit_exit_message_id(FitExitCode::stddev_zero, true), 50194u);
    EXPECT_EQ(fit_exit_message_id(FitExitCode::too_many_variables, true), 50026u);
}

TEST(FitSettingsTest, Defaults) {
    const FitSettings s;
    EXPECT_EQ(s.lambda0, 1e-5);
    EXPECT_EQ(s.gradient_tol, 1e-8);
    EXPECT_EQ(s.step_tol, 1e-8);
    EXPECT_EQ(s.chi2_tol, 1e-8);
    EXPECT_EQ(s.max_iterations, 1000u);
}

// Outcomes decided before or at the first step.
TEST(FitModel, ExitCodes) {
    // Each row changes one or two conditions of the same two-parameter fit. The flag results tells
    // which set of outputs to expect: the placeholders of a fit that never started, or real values
    // from a fit that was cut short.
    struct Case {
        const char* name;
        std::vector<bool> mask;
        std::vector<XRange> ranges;
        double sigma0;           // σ of the first point
        double smoothing_sigma;  // 0: no distribution
        bool empty_stddev;
        std::uint32_t max_iterations;
        std::uint64_t stop_at;  // 0: no callback
        FitExitCode code;
        int iterations;
        bool results;
    };
    // Order of precedence matters in these rows. With all points excluded and nothing free, the
    // code is the one for too many variables, not the one for no variables. The ranges {-5, 0} and
    // {0, 5} also meet at x = 0, which is a data point (i = 20), so the row only holds if a range
    // includes its end points.
    const Case cases[] = {
        {"no free parameter",
         {false, false},
         {},
         0.5,
         0,
         false,
         1000,
         0,
         FitExitCode::no_variables,
         0,
         false},
        {"every point excluded",
         {true, true},
         {{-10, 10}},
         0.5,
         0,
         false,
         1000,
         0,
         FitExitCode::too_many_variables,
         0,
         false},
        {"every point excluded, nothing free",
         {false, false},
         {{-5, 0}, {0, 5}},
         0.5,
         0,
         false,
         1000,
         0,
         FitExitCode::too_many_variables,
         0,
         false},
        {"no standard deviations",
         {true, true},
         {},
         0.5,
         0,
         true,
         1000,
         0,
         FitExitCode::too_many_variables,
         0,
         false},
        {"zero standard deviation",
         {true, true},
         {},
         0.0,
         0,
         false,
         1000,
         0,
         FitExitCode::stddev_zero,
         0,
         false},
        {"zero smoothing deviation",
         {true, true},
         {},
         0.5,
         -1,
         false,
         1000,
         0,
         FitExitCode::stddev_zero,
         0,
         false},
        {"iteration limit 0",
         {true, true},
         {},
         0.5,
         0,
         false,
         0,
         0,
         FitExitCode::iteration_limit,
         0,
         true},
        {"iteration limit 1",
         {true, true},
         {},
         0.5,
         0,
         false,
         1,
         0,
         FitExitCode::iteration_limit,
         1,
         true},
        {"callback stops at once",
         {true, true},
         {},
         0.5,
         0,
         false,
         1000,
         1,
         FitExitCode::stopped_by_caller,
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DistModel model(2, [](double x, std::span<const double> p, double* d) {
            d[0] = 1;
            d[1] = bell(x);
            return p[0] + p[1] * bell(x);
        });
        model.ranges = c.ranges;
        // Because 0 already means that no distribution is set, -1 in the table stands for a
        // smoothing deviation of exactly 0.
        if (c.smoothing_sigma != 0)
            model.sigmas = {{0, {1.0, c.smoothing_sigma == -1 ? 0.0 : c.smoothing_sigma}}};
        FakeData data = linear_data();
        data.sigma_[0] = c.sigma0;
        // Clearing comes after sigma_[0] is written, since that element no longer exists
        // afterwards.
        if (c.empty_stddev) data.sigma_.clear();
        FitSettings settings;
        settings.max_iterations = c.max_iterations;
        StopAt stop(c.stop_at);
        const FitRun r =
            run_fit(model, data, {1, 1}, c.mask, settings, {}, {}, c.stop_at ? &stop : nullptr);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.iterations, c.iterations);
        ASSERT_EQ(r.params.size(), 2u);
        ASSERT_EQ(r.covariance.rows, 2u);
        ASSERT_EQ(r.covariance.columns, 2u);
        // A fit that cannot start still sizes its outputs for both parameters but fills them with
        // 0, and marks χ² and reduced χ² with -1, a value no sum of squares can take.
        if (!c.results) {
            EXPECT_EQ(r.params, std::vector<double>(2, 0.0));
            EXPECT_EQ(r.covariance.values, std::vector<double>(4, 0.0));
            EXPECT_EQ(r.chi2, -1.0);
            EXPECT_EQ(r.reduced_chi2, -1.0);
            // Seven rows means the 7 × 7 matrix from FitRun was not touched, so callers must not
            // read the vectors after these codes.
            EXPECT_EQ(r.vectors.rows, 7u);
        } else {
            EXPECT_GT(r.chi2, 0);
            EXPECT_GT(r.covariance(1, 1), 0);
            // One row per fitted parameter, and one column per model parameter plus a last one: 2
            // rows and 3 columns here.
            EXPECT_EQ(r.vectors.rows, 2u);
            EXPECT_EQ(r.vectors.columns, 3u);
            if (c.stop_at) {
                EXPECT_EQ(stop.calls, 1);
                // Exact equality: a stop requested by the callback returns the very parameters
                // that the callback was shown, not those of a further step.
                EXPECT_EQ(r.params, stop.last_params);
            }
        }
    }
}

// The data come from the same expression as the model with the same numbers, so each residual is
// exactly 0 and χ² can be compared with 0 without a tolerance. The fit has to notice this before
// its first step, hence 0 iterations.
TEST(FitModel, ExactStartEndsWithSmallGradient) {
    FakeModel model = linear_model();
    std::vector<double> x, y, s;
    for (int i = 0; i < 20; ++i) {
        x.push_back(i * 0.25 - 2);
        y.push_back(2 + 3 * bell(x.back()));
        s.push_back(1);
    }
    const FakeData data(x, y, s);
    const FitRun r = run_fit(model, data, {2, 3}, {true, true});
    EXPECT_EQ(r.code, FitExitCode::gradient_small);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.params, (std::vector<double>{2, 3}));
    EXPECT_EQ(r.chi2, 0);
    EXPECT_EQ(r.reduced_chi2, 0);
}

TEST(FitModel, TooManyParameters) {
    // 65535 is the smallest count that must be refused, one above the limit of 65534 named in the
    // message.
    FakeModel model(65535, [](double, std::span<const double>, double*) { return 0.0; });
    const FakeData data = linear_data();
    FitRun r;
    const std::vector<double> start(65535, 0.0);
    try {
        // Called directly rather than through run_fit, because r must outlive the exception for
        // the covariance to be inspected afterwards.
        fit_model(model, data, start, std::vector<bool>(65535, true), {}, {}, {}, r.params,
                  r.covariance, r.vectors, r.chi2, r.reduced_chi2, r.iterations, r.code, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many parameters, up to 65534 are supported");
    }
    // Refused before the 65535 × 65535 covariance is allocated.
    EXPECT_EQ(r.covariance.rows, 0u);
}

// One free parameter of a linear model: the closed-form weighted least squares.
TEST(FitModel, OneLinearParameterMatchesClosedForm) {
    FakeModel model = linear_model();
    const FakeData data = linear_data();
    const double b = 9.5;
    // With b fixed, χ² is smallest at I = Σ g(y - b)/σ² / Σ g²/σ². The denominator is also the
    // inverse of the variance of I, so one loop yields both the expected value and the expected
    // covariance.
    double num = 0, den = 0;
    for (std::size_t i = 0; i < data.x_.size(); ++i) {
        const double g = bell(data.x_[i]);
        const double w2 = 1 / (data.sigma_[i] * data.sigma_[i]);
        num += g * (data.y_[i] - b) * w2;
        den += g * g * w2;
    }
    const FitRun r = run_fit(model, data, {b, 1}, {false, true});
    EXPECT_TRUE(r.code == FitExitCode::gradient_small || r.code == FitExitCode::step_small)
        << static_cast<int>(r.code);
    EXPECT_EQ(r.params[0], b);
    EXPECT_NEAR(r.params[1], num / den, 1e-10 * std::abs(num / den));
    // The variance is 1/den as it stands, not multiplied by reduced χ²; a change that rescales the
    // errors by the quality of the fit would fail here.
    EXPECT_NEAR(r.covariance(1, 1), 1 / den, 1e-12 / den);
    // A parameter the mask holds fixed has no error, so its row and column are zero instead of
    // being left out. The covariance keeps the size of the full parameter list.
    EXPECT_EQ(r.covariance(0, 0), 0);
    EXPECT_EQ(r.covariance(0, 1), 0);
    // Degrees of freedom are points minus fitted parameters, 41 - 1 = 40. The fixed b does not
    // count.
    EXPECT_EQ(r.reduced_chi2, r.chi2 / 40);
    ASSERT_EQ(r.vectors.rows, 1u);
    ASSERT_EQ(r.vectors.columns, 3u);
    EXPECT_EQ(r.vectors(0, 0), 0);
    EXPECT_EQ(std::abs(r.vectors(0, 1)), 1);
    EXPECT_EQ(r.vectors(0, 2), 1);
}

TEST(FitModel, LinkedParameterFollowsItsSource) {
    // f = b + I·g + J·g², J linked to 0.5·I.
    LinkedModel model(3, [](double x, std::span<const double> p, double* d) {
        const double g = bell(x);
        d[0] = 1;
        d[1] = g;
        d[2] = g * g;
        return p[0] + p[1] * g + p[2] * g * g;
    });
    // Ties parameter 2 to 0.5 times parameter 1. The data use J = 2 and I = 4, which satisfies the
    // link, so an exact fit exists.
    model.links = {{2, 1, 0.5}};
    std::vector<double> x, y, s;
    for (int i = 0; i < 50; ++i) {
        x.push_back(i * 0.2 - 5);
        const double g = bell(x.back());
        y.push_back(3 + 4 * g + 2 * g * g);
        s.push_back(0.1);
    }
    const FakeData data(x, y, s);
    const FitRun r = run_fit(model, data, {1, 1, 7}, {true, true, true});
    EXPECT_NEAR(r.params[0], 3, 1e-7);
    EXPECT_NEAR(r.params[1], 4, 1e-7);
    EXPECT_EQ(r.params[2], 0.5 * r.params[1]);
    // Two rows for three free mask entries: the linked parameter is not a variable of its own, and
    // its variance below is 0.
    EXPECT_EQ(r.vectors.rows, 2u);
    EXPECT_EQ(r.covariance(2, 2), 0);
    EXPECT_NEAR(r.chi2, 0, 1e-12);
}

TEST(FitModel, ExcludedPointsDoNotCount) {
    // A wild point inside an excluded range leaves the fit unchanged.
    FakeModel model = linear_model();
    FakeData clean = linear_data();
    FakeData dirty = clean;
    // The point is appended at the end, so the 41 others keep their order and their sums are
    // rounded alike. That allows the exact comparisons of the two fits further down.
    dirty.x_.push_back(0.05);
    dirty.y_.push_back(1e6);
    dirty.sigma_.push_back(1);
    const FitRun a = run_fit(model, clean, {1, 1}, {true, true});
    // A reversed range holds no point.
    model.ranges = {{-3, -3.5}, {0.01, 0.06}, {7, 9}};
    const FitRun b = run_fit(model, dirty, {1, 1}, {true, true});
    EXPECT_EQ(a.params, b.params);
    EXPECT_EQ(a.chi2, b.chi2);
    EXPECT_EQ(a.iterations, b.iterations);
}

// Bounds: the clamped start, the kind of bound and where the fit ends.
TEST(FitModel, Bounds) {
    struct Case {
        const char* name;
        std::vector<double> lower, upper, start;
        double expected_I;  // NaN: the unbounded optimum
        bool at_upper;
    };
    const Case cases[] = {
        {"upper bound holds I below the optimum", {-inf, -inf}, {inf, 4.0}, {1, 1}, 4.0, true},
        {"both bounds hold I below the optimum", {-inf, 0.0}, {inf, 4.0}, {1, 1}, 4.0, true},
        {"lower bound holds I above the optimum", {-inf, 6.0}, {inf, inf}, {1, 8}, 6.0, false},
        {"both bounds hold I above the optimum", {-inf, 6.0}, {inf, 9.0}, {1, 8}, 6.0, false},
        {"start beyond the upper bound", {-inf, -inf}, {inf, 4.0}, {1, 100}, 4.0, true},
        {"start below the lower bound", {-inf, 6.0}, {inf, 9.0}, {1, -100}, 6.0, false},
        {"equal bounds leave I free", {-inf, 2.0}, {inf, 2.0}, {1, 1}, nan, false},
        {"reversed bounds leave I free", {-inf, 3.0}, {inf, 2.0}, {1, 1}, nan, false},
        {"NaN bound leaves I free", {-inf, nan}, {inf, 2.0}, {1, 1}, nan, false},
        {"bounds of the wrong length are ignored", {-inf}, {4.0}, {1, 1}, nan, false},
        {"inactive bounds", {-100.0, -100.0}, {100.0, 100.0}, {1, 1}, nan, false},
    };
    FakeModel model = linear_model();
    const FakeData data = linear_data();
    const FitRun free = run_fit(model, data, {1, 1}, {true, true});
    // Guards the table: if the free optimum left the range 4.5 to 5.5, the bounds 4 and 6 might no
    // longer bind and the rows would test nothing.
    ASSERT_GT(free.params[1], 4.5);
    ASSERT_LT(free.params[1], 5.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FitRun r = run_fit(model, data, c.start, {true, true}, {}, c.lower, c.upper);
        EXPECT_NE(r.code, FitExitCode::nu_too_large);
        if (std::isnan(c.expected_I)) {
            EXPECT_NEAR(r.params[1], free.params[1], 1e-9);
            EXPECT_NEAR(r.params[0], free.params[0], 1e-9);
            continue;
        }
        // Pinned within the pinning distance, never beyond the bound.
        EXPECT_NEAR(r.params[1], c.expected_I, 1e-4);
        if (c.at_upper)
            EXPECT_LE(r.params[1], c.expected_I);
        else
            EXPECT_GE(r.params[1], c.expected_I);
        // b is the best baseline for that I.
        double num = 0, den = 0;
        for (std::size_t i = 0; i < data.x_.size(); ++i) {
            const double w2 = 1 / (data.sigma_[i] * data.sigma_[i]);
            num += (data.y_[i] - r.params[1] * bell(data.x_[i])) * w2;
            den += w2;
        }
        EXPECT_NEAR(r.params[0], num / den, 1e-6);
    }
}

TEST(FitModel, StartIsClampedIntoBounds) {
    FakeModel model = linear_model();
    const FakeData data = linear_data();
    FitSettings settings;
    // With no iterations allowed, the fit returns its start point, which makes the clamping
    // visible without any step on top.
    settings.max_iterations = 0;
    struct Case {
        double lower, upper, start, clamped;
    };
    // Rows read lower, upper, start, expected. A start of 9 with bounds 2 and 3 becomes 3, while
    // with bounds 3 and 3 it stays 9, because equal bounds leave the parameter free.
    const Case cases[] = {
        {-inf, 4, 9, 4}, {6, inf, 1, 6},   {2, 3, 9, 3},
        {2, 3, -9, 2},   {2, 3, 2.5, 2.5}, {3, 3, 9, 9},
    };
    for (const Case& c : cases) {
        const FitRun r = run_fit(model, data, {1, c.start}, {true, true}, settings, {-inf, c.lower},
                                 {inf, c.upper});
        EXPECT_EQ(r.code, FitExitCode::iteration_limit);
        EXPECT_EQ(r.params[1], c.clamped) << c.lower << " " << c.upper << " " << c.start;
    }
}

// A step that would cross a bound is scaled as a whole so that the parameter
// goes 99 % of the way to it.
TEST(FitModel, StepIsShortenedBeforeABound) {
    FakeModel model = linear_model();
    const FakeData data = linear_data();
    StopAt first(1);
    // An unbounded run stopped after one step gives the full step. The bounded run starts from the
    // same point, so its first step differs only by the shortening.
    run_fit(model, data, {1, 1}, {true, true}, {}, {}, {}, &first);
    const std::vector<double> full = first.last_params;  // p0 + h
    ASSERT_GT(full[1], 4.0);

    StopAt bounded(1);
    run_fit(model, data, {1, 1}, {true, true}, {}, {-inf, -inf}, {inf, 4.0}, &bounded);
    const double alpha = 0.99 * (4.0 - 1) / (full[1] - 1);
    EXPECT_NEAR(bounded.last_params[1], 1 + alpha * (full[1] - 1), 1e-12);
    EXPECT_NEAR(bounded.last_params[1], 1 + 0.99 * 3, 1e-12);
    EXPECT_NEAR(bounded.last_params[0], 1 + alpha * (full[0] - 1), 1e-9);
}

// A bound that would cut the step to almost nothing pins the parameter where
// it is instead.
TEST(FitModel, TinyShorteningPinsInstead) {
    FakeModel model = linear_model();
    const FakeData data = linear_data();
    const double start = 1 - 2e-5;  // beyond the pinning distance of 1e-5
    const FitRun r = run_fit(model, data, {1, start}, {true, true}, {}, {-inf, -inf}, {inf, 1.0});
    EXPECT_EQ(r.params[1], start);
    EXPECT_TRUE(r.code == FitExitCode::step_small || r.code == FitExitCode::gradient_small)
        << static_cast<int>(r.code);
}

TEST(FitModel, CallbackSeesEveryAcceptedStep) {
    const auto c = testing::sextet_doublet_case(512, 8, nullptr);
    // The limit 2^30 lies far above the default 1000 iterations, so this callback never ends the
    // fit and only records.
    StopAt all(1u << 30);
    const FitRun r = run_fit(c->model, c->data, c->start, c->free, {}, {}, {}, &all);
    ASSERT_GE(r.iterations, 2);
    // No callback for the step that ends the fit with code 0 or 2.
    const bool last_silent =
        r.code == FitExitCode::gradient_small || r.code == FitExitCode::chi2_small;
    // The iteration count includes the final step even when no callback reported it, so the two
    // numbers differ by one for those codes.
    EXPECT_EQ(all.calls, last_silent ? r.iterations - 1 : r.iterations);
    for (std::size_t i = 0; i < all.iterations.size(); ++i) {
        EXPECT_EQ(all.iterations[i], i + 1);
        // The callback sees nu at its base value 2 after each accepted step; growth from rejected
        // trials must not carry over to the next step.
        EXPECT_EQ(all.nus[i], 2);
    }
}

// A stop asked of the fit's evaluation is read inside the step: at the
// next solve (asked in a callback), or between the chunks of the next
// evaluation (asked while the model computes a trial). Either way the fit
// ends with code 6 at the last accepted step, with that step's values and
// their χ², and without the covariance it no longer computes.
TEST(FitModel, AStopInsideAStepEndsAtTheLastAcceptedStep) {
    struct Steps : IFitStepCallback {
        bool on_step(const FitStepInfo& info) override {
            params.emplace_back(info.params.begin(), info.params.end());
            chi2.push_back(info.chi2);
            if (info.iteration == stop_at) limits->request_stop();
            return true;
        }
        EvaluationLimits* limits = nullptr;
        std::uint64_t stop_at = 0;
        std::vector<std::vector<double>> params;
        std::vector<double> chi2;
    };
    struct Case {
        const char* what;
        std::uint64_t in_callback;  // the step whose callback asks
        int in_trial;               // the values-only evaluation that asks
    };
    for (const Case& c :
         {Case{"in the callback of step 2", 2, 0}, Case{"during the third trial", 0, 3}}) {
        SCOPED_TRACE(c.what);
        BackgroundEvaluation evaluation;
        // The limits are not an argument of fit_model. The scope is what connects them to the fit,
        // so it has to exist before run_fit is called and last until it returns.
        const EvaluationScope scope(&evaluation.limits());
        Steps steps;
        steps.limits = &evaluation.limits();
        steps.stop_at = c.in_callback;
        // A bell of free level, height, centre and width, started off.
        FakeModel* self = nullptr;
        std::size_t accepted_when_asked = 0;
        FakeModel model(4, [&](double x, std::span<const double> p, double* d) {
            // The counter keeps its value for all points of one trial, so the check of
            // stop_requested limits the request, and the record of how many steps were accepted by
            // then, to the start of that trial. With in_trial 0 the condition ends at its first
            // term.
            if (c.in_trial && self->calc_calls.load() == c.in_trial &&
                !evaluation.limits().stop_requested()) {
                evaluation.request_stop();
                accepted_when_asked = steps.params.size();
            }
            // With u = (x - centre)/width and b = 1/(1 + u²), db is the derivative of b by u,
            // -2u·b². The chain rule then gives -I·db/width for the centre and the same times u
            // for the width.
            const double u = (x - p[2]) / p[3];
            const double b = 1 / (1 + u * u);
            const double db = -2 * u * b * b;
            d[0] = 1;
            d[1] = b;
            d[2] = -p[1] * db / p[3];
            d[3] = -p[1] * db * u / p[3];
            return p[0] + p[1] * b;
        });
        self = &model;
        const FakeData data = linear_data();
        const FitRun r =
            run_fit(model, data, {8, 3, 0.8, 1.6}, {true, true, true, true}, {}, {}, {}, &steps);
        const std::size_t expected = c.in_callback ? c.in_callback : accepted_when_asked;
        EXPECT_EQ(r.code, FitExitCode::stopped_by_caller);
        // The comparisons below index the recorded steps with expected - 1, so at least one step
        // must have been accepted before the stop.
        ASSERT_GE(expected, 1u);
        ASSERT_EQ(static_cast<std::size_t>(r.iterations), expected);
        EXPECT_EQ(r.params, steps.params[expected - 1]);
        EXPECT_NEAR(r.chi2, steps.chi2[expected - 1], 1e-12 * steps.chi2[expected - 1]);
        // 41 points less 4 fitted parameters leave 37 degrees of freedom, also for a fit that was
        // interrupted.
        EXPECT_EQ(r.reduced_chi2, r.chi2 / (41 - 4));
        // Both matrices come back empty. This differs from a fit that cannot start, which leaves
        // the 7 × 7 vectors alone, and from a stop returned by the callback, which still delivers
        // a covariance.
        EXPECT_EQ(r.covariance.rows, 0u);
        EXPECT_EQ(r.vectors.rows, 0u);
    }
}

// Thirty rejected trials in a row end the fit.
TEST(FitModel, RejectionLadderEndsWithCode4) {
    // The derivative points the wrong way, so no step lowers χ².
    FakeModel model(1, [](double x, std::span<const double> p, double* d) {
        d[0] = -1;
        return p[0];
    });
    const FakeData data({0, 1, 2, 3}, {5, 5, 5, 5}, {1, 1, 1, 1});
    FitSettings settings;
    // Steps shrink as the damping grows, so with a positive tolerance the fit could end as
    // step_small before the ladder is through. Zero keeps that exit out of the way.
    settings.step_tol = 0;
    const FitRun r = run_fit(model, data, {1}, {true}, settings);
    EXPECT_EQ(r.code, FitExitCode::nu_too_large);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.params[0], 1);
    // The start value 1 misses four counts of 5 by 4 each, so χ² = 4 · 16 = 64. It must be
    // unchanged, since no trial was accepted.
    EXPECT_EQ(r.chi2, 64);
    // One values-only evaluation per trial; evaluating the start point does not add to this
    // counter.
    EXPECT_EQ(model.calc_calls.load(), 30);
}

// A trial whose χ² is not a number is rejected, so the fit never returns NaN.
TEST(FitModel, NonFiniteTrialIsRejected) {
    // The model is undefined for I > 5; the data ask for I = 10.
    FakeModel model(1, [](double x, std::span<const double> p, double* d) {
        d[0] = bell(x);
        // The first nearly undamped step aims at 10 and yields NaN. The fit has to keep damping
        // until a trial stays at or below 5, so it creeps up to the edge, which is why the result
        // must lie between 4.9 and 5.
        return p[0] > 5 ? nan : p[0] * bell(x);
    });
    std::vector<double> x, y, s;
    for (int i = 0; i < 30; ++i) {
        x.push_back(i * 0.3 - 4.5);
        y.push_back(10 * bell(x.back()));
        s.push_back(1);
    }
    const FakeData data(x, y, s);
    const FitRun r = run_fit(model, data, {1}, {true});
    EXPECT_TRUE(std::isfinite(r.params[0]));
    EXPECT_LE(r.params[0], 5);
    EXPECT_GT(r.params[0], 4.9);
    EXPECT_TRUE(std::isfinite(r.chi2));
}

// A failed decomposition is never used: the fit ends at the last good point
// and the covariance stays zero.
TEST(FitModel, FailedDecompositionEndsTheFitCleanly) {
    // Values are fine, derivatives turn into NaN for I > 2.
    FakeModel model(1, [](double x, std::span<const double> p, double* d) {
        // The step from 1 to about 3 is accepted because a trial needs values only. The
        // derivatives at the new point are then NaN, so no further step can be computed from
        // there.
        d[0] = p[0] > 2 ? nan : bell(x);
        return p[0] * bell(x);
    });
    std::vector<double> x, y, s;
    for (int i = 0; i < 30; ++i) {
        x.push_back(i * 0.3 - 4.5);
        y.push_back(3 * bell(x.back()));
        s.push_back(1);
    }
    const FakeData data(x, y, s);
    const FitRun r = run_fit(model, data, {1}, {true});
    EXPECT_EQ(r.code, FitExitCode::nu_too_large);
    EXPECT_TRUE(std::isfinite(r.params[0]));
    EXPECT_TRUE(std::isfinite(r.chi2));
    EXPECT_EQ(r.covariance.values, std::vector<double>{0.0});
    ASSERT_EQ(r.vectors.rows, 1u);
    // With one parameter, column 1 is the last column of the vectors. It passes the NaN on, so a
    // caller can tell a failed decomposition from an inert parameter, for which that column holds
    // 0.
    EXPECT_TRUE(std::isnan(r.vectors(0, 1)));
}

// A model that throws while a fit evaluates it in chunks, or while the
// spectrum model computes a trial in chunks of its own, ends the fit with
// that error on the caller's thread, in parallel as in sequence.
TEST(FitModel, ModelFailureEndsTheFitWithItsError) {
    FakeModel failing(2, [](double x, std::span<const double> p, double* d) {
        // Throws only in the upper quarter of the range [-4, 4], so earlier chunks succeed and the
        // error arises in the middle of an evaluation, already at the start values.
        if (x > 2) throw std::runtime_error("model failed");
        d[0] = 1;
        d[1] = bell(x);
        return p[0] + p[1] * bell(x);
    });
    const FakeData data = linear_data(200);  // several chunks

    test::PolySubSpec* probe = nullptr;
    SpectrumModel spectral;
    spectral.append_subspec(test::poly(u"probe", {u"a", u"b"}, &probe));
    // The start values {1, 1} stay below this limit, so the first evaluation passes and the
    // failure comes from a trial instead. The two cases thus cover both kinds of evaluation.
    probe->throw_above = 1.5;  // the first trial steps beyond it
    std::vector<double> x, y, s;
    for (int i = 0; i < 200; ++i) {
        x.push_back(i * 0.01);
        y.push_back(-(3 + x.back()));  // model scale -1
        s.push_back(0.1);
    }
    const FakeData line(x, y, s);

    // The switch is global and other tests in the same process read it, so the old value is kept
    // and put back after both passes.
    const bool saved = use_all_cpu_cores;
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel);
        use_all_cpu_cores = parallel;
        struct Case {
            IModel& model;
            const FakeData& data;
            const char* message;
        };
        const Case cases[] = {{failing, data, "model failed"}, {spectral, line, "probe failed"}};
        for (const Case& c : cases) {
            try {
                run_fit(c.model, c.data, {1, 1}, {true, true});
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
    use_all_cpu_cores = saved;
}

// No fitted parameter influences the model: zero covariance, code unchanged.
TEST(FitModel, AllSingularValuesZeroGiveZeroCovariance) {
    FakeModel model(2, [](double x, std::span<const double> p, double* d) {
        d[0] = 0;
        d[1] = 0;
        return bell(x);
    });
    const FakeData data = linear_data();
    const FitRun r = run_fit(model, data, {1, 2}, {true, true});
    // Zero derivatives give a zero gradient, so the fit ends at once although the model does not
    // match the data. Inverting the singular values would divide by zero here; the covariance has
    // to be 0, not infinite or NaN.
    EXPECT_EQ(r.code, FitExitCode::gradient_small);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.covariance.values, std::vector<double>(4, 0.0));
}

// A parameter without influence gets variance 0 and the last singular vector.
TEST(FitModel, InertParameterHasZeroVariance) {
    FakeModel model(3, [](double x, std::span<const double> p, double* d) {
        d[0] = 1;
        d[1] = bell(x);
        d[2] = 0;
        return p[0] + p[1] * bell(x);
    });
    const FakeData data = linear_data();
    const FitRun r = run_fit(model, data, {1, 1, 1}, {true, true, true});
    EXPECT_EQ(r.covariance(2, 2), 0);
    EXPECT_EQ(r.covariance(0, 2), 0);
    EXPECT_GT(r.covariance(1, 1), 0);
    ASSERT_EQ(r.vectors.rows, 3u);
    // The third vector lies entirely along the inert parameter, with either sign. The last column
    // is 1 for the first vector and 0 for this one, which marks a direction the data cannot
    // determine.
    EXPECT_EQ(std::abs(r.vectors(2, 2)), 1);
    EXPECT_EQ(r.vectors(2, 3), 0);
    EXPECT_EQ(r.vectors(0, 3), 1);
}

// Two fits of n parameters that agree bit for bit.
void expect_same_fit(const FitRun& a, const FitRun& b, std::size_t n) {
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(std::memcmp(&a.chi2, &b.chi2, sizeof(double)), 0);
    ASSERT_EQ(a.params.size(), n);
    ASSERT_EQ(b.params.size(), n);
    EXPECT_EQ(std::memcmp(a.params.data(), b.params.data(), n * sizeof(double)), 0);
    EXPECT_EQ(
        std::memcmp(a.covariance.values.data(), b.covariance.values.data(), n * n * sizeof(double)),
        0);
}

TEST(FitModel, ParallelAndSequentialFitsAreIdentical) {
    // A fixed seed makes the noise the same on every run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    const auto c = testing::sextet_doublet_case(1000, 8, &rng);
    // Summing in a different order would change the last bits, so this test holds only while the
    // split into chunks and the order of combining them do not depend on the number of threads.
    use_all_cpu_cores = true;
    const FitRun par = run_fit(c->model, c->data, c->start, c->free);
    use_all_cpu_cores = false;
    const FitRun seq = run_fit(c->model, c->data, c->start, c->free);
    use_all_cpu_cores = true;
    expect_same_fit(par, seq, c->truth.size());
}

// The model seen through IModel alone: the fit takes every column of
// calc_derivs and picks the fitted ones.
class AllColumns : public IModel {
public:
    // Keeps a reference only, so the wrapped model must outlive this object.
    explicit AllColumns(const SpectrumModel& m) : m_(m) {}
    std::size_t param_count() const override { return m_.param_count(); }
    void calc_component(std::size_t s, std::size_t p, std::span<const double> x,
                        std::span<const double> params, std::span<double> out) const override {
        m_.calc_component(s, p, x, params, out);
    }
    void calc_subspec(std::size_t s, std::span<const double> x, std::span<const double> params,
                      std::span<double> out) const override {
        m_.calc_subspec(s, x, params, out);
    }
    void calc_derivs(std::span<const double> x, std::span<const double> params,
                     std::span<const std::vector<double>> grads, std::span<double> values,
                     JacobianView derivs) const override {
        m_.calc_derivs(x, params, grads, values, derivs);
    }
    void calc(std::span<const double> x, std::span<const double> params,
              std::span<double> out) const override {
        m_.calc(x, params, out);
    }
    bool has_subspectra() const override { return m_.has_subspectra(); }
    bool is_emission() const override { return m_.is_emission(); }
    std::size_t subspec_count() const override { return m_.subspec_count(); }
    bool is_spectral(std::size_t s) const override { return m_.is_spectral(s); }
    // The wrapped model is const and cannot take a selection, so each request is declined.
    bool select_dist_var(std::size_t, std::size_t) override { return false; }

private:
    const SpectrumModel& m_;
};

// Computing the fitted columns only changes no bit of a fit.
TEST(FitModel, FittedColumnsOnlyGiveTheSameFit) {
    std::mt19937 rng(5);
    // Elements of a braced list are evaluated from left to right, so the two cases draw from the
    // shared generator in a fixed order and get the same noise on every run.
    const std::unique_ptr<testing::FitCase> cases[] = {testing::sextet_doublet_case(512, 8, &rng),
                                                       testing::voigt_sextet_case(256, 10, &rng)};
    for (const auto& c : cases) {
        AllColumns all(c->model);
        // Passing the model itself lets the fit use what its concrete type offers, while the
        // wrapper below exposes nothing beyond IModel. The data, start, mask and bounds are the
        // same, so only the way the derivatives are obtained can differ.
        const FitRun a = run_fit(c->model, c->data, c->start, c->free, {}, c->lower, c->upper);
        const FitRun b = run_fit(all, c->data, c->start, c->free, {}, c->lower, c->upper);
        expect_same_fit(a, b, c->truth.size());
    }
}

// A noisy sextet plus doublet spectrum, fitted from a start 10 % off.
TEST(FitModel, RecoversSyntheticSpectrumWithinErrors) {
    int within = 0, fitted = 0;
    const int seeds = 5;
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        const auto c = testing::sextet_doublet_case(512, 8, &rng);
        const std::vector<double>& truth = c->truth;
        const FitRun r = run_fit(c->model, c->data, c->start, c->free);
        EXPECT_TRUE(r.code == FitExitCode::gradient_small || r.code == FitExitCode::step_small ||
                    r.code == FitExitCode::chi2_small)
            << static_cast<int>(r.code) << " after " << r.iterations;
        EXPECT_NEAR(r.reduced_chi2, 1, 0.25);
        for (std::size_t i = 0; i < truth.size(); ++i) {
            if (!c->free[i]) {
                // Fixed parameters must come back bit for bit. They are skipped afterwards because
                // their variance is 0 and would fail the check for a positive error.
                EXPECT_EQ(r.params[i], truth[i]);
                continue;
            }
            ++fitted;
            const double err = std::sqrt(r.covariance(i, i));
            EXPECT_GT(err, 0);
            // The wide limit of 4.5 standard errors keeps ordinary noise from failing a single
            // parameter, while a wrong minimum or an error far too small still does.
            EXPECT_LT(std::abs(r.params[i] - truth[i]), 4.5 * err) << "seed " << seed << " p" << i;
            within += std::abs(r.params[i] - truth[i]) < err;
        }
    }
    // About 68 % of the deviations lie within one standard error.
    EXPECT_GT(within, 0.45 * fitted);
}

}  // namespace
}  // namespace ost::fit_model_tests

namespace ost::fit_model_tests {
namespace {

// Bad counts and deviations: the fit says which point is to blame instead
// of ending with a code that names something else; a value that is not
// finite shows "—", one wider than 16 characters the exponent form.
TEST(FitModel, BadDataNamesThePoint) {
    struct Case {
        const char* name;
        double y1, sigma1;  // count and deviation of the point at x = 0.5
        bool nan_model;
        const char* error;  // empty: no exception
        FitExitCode code;
        const char* detail;
        bool negative = false;  // the deviation named is below zero
    };
    // Rows with an error text expect an exception, and their code stays unchecked. The count 1e308
    // is finite, but its residual squared overflows, so only the χ² check can catch it. In the NaN
    // model row each point is bad, so the first one, x = -4, is named. -0.0 is shown with its sign
    // but does not count as negative, as -0.0 < 0 is false.
    const Case cases[] = {
        {"NaN count",
         nan,
         1,
         false,
         "The fit cannot start: the count at x = 0.5 is \u2014",
         {},
         ""},
        {"infinite count",
         -inf,
         1,
         false,
         "The fit cannot start: the count at x = 0.5 is \u2014",
         {},
         ""},
        {"NaN deviation",
         3,
         nan,
         false,
         "The fit cannot start: the standard deviation at x = 0.5 is \u2014",
         {},
         ""},
        {"count whose square overflows",
         1e308,
         1,
         false,
         "The fit cannot start: χ² is not finite at the start values; the point at x = 0.5 "
         "(count 1e+308, deviation 1) has the weighted residual 1e+308",
         {},
         ""},
        {"model not a number",
         3,
         1,
         true,
         "The fit cannot start: χ² is not finite at the start values; the point at x = -4 "
         "(count 1, deviation 1) has the weighted residual \u2014",
         {},
         ""},
        {"zero count, zero deviation", 0, 0, false, "", FitExitCode::stddev_zero,
         "the standard deviation of the point at x = 0.5 (count 0) is 0"},
        {"negative zero deviation", 3, -0.0, false, "", FitExitCode::stddev_zero,
         "the standard deviation of the point at x = 0.5 (count 3) is -0"},
        {"negative deviation", 3, -5, false, "", FitExitCode::stddev_zero,
         "the standard deviation of the point at x = 0.5 (count 3) is -5", true},
        {"numbers wider than 16 characters", 1.0 / 3, -(0.1 + 0.2), false, "",
         FitExitCode::stddev_zero,
         "the standard deviation of the point at x = 0.5 (count 3.33e-01) is -3.00e-01", true},
    };
    for (const Case& c : cases) {
        FakeModel model(1, [&c](double x, std::span<const double> p, double* d) {
            d[0] = 1;
            return c.nan_model ? nan : p[0];
        });
        std::vector<double> x, y, s;
        for (int i = 0; i < 17; ++i) {
            x.push_back(-4 + 0.5 * i);
            // Steps of 0.5 are exact in binary, so the comparison with 0.5 is reliable and hits
            // one point, i = 9, as -4 + 4.5 = 0.5. The other points have count 1 and deviation 1.
            y.push_back(x.back() == 0.5 ? c.y1 : 1);
            s.push_back(x.back() == 0.5 ? c.sigma1 : 1);
        }
        const FakeData data(x, y, s);
        FitRun r;
        std::string detail;
        bool negative = false;
        std::string error;
        try {
            const std::vector<double> start{2};
            // Called directly because run_fit does not pass on the last two arguments, which
            // receive the description of the bad point and whether its deviation is below zero.
            fit_model(model, data, start, {true}, {}, {}, {}, r.params, r.covariance, r.vectors,
                      r.chi2, r.reduced_chi2, r.iterations, r.code, nullptr, &detail, &negative);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        if (!*c.error) {
            EXPECT_EQ(r.code, c.code) << c.name;
            EXPECT_EQ(detail, c.detail) << c.name;
            EXPECT_EQ(negative, c.negative) << c.name;
        }
    }
}

}  // namespace
}  // namespace ost::fit_model_tests

namespace ost::fit_model_tests {
namespace {

// Links that cannot be evaluated would leave their parameters at the start
// values: the fit refuses with the cycle's nodes instead.
TEST(FitModel, RefusesAModelWithADependencyCycle) {
    LinkedModel model(2, [](double x, std::span<const double> p, double* d) {
        d[0] = 1;
        d[1] = bell(x);
        return p[0] + p[1] * bell(x);
    });
    const FakeData data = linear_data();
    // A text in this field makes the model report a cycle. The refusal must repeat the nodes after
    // its fixed prefix, whose wording is compared letter by letter.
    model.cycle = u"[1:I], <E0>";
    try {
        run_fit(model, data, {1, 2}, {true, true});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cyclic dependecy: [1:I], <E0>");
    }
    // The same model without the cycle must fit, which shows that the refusal came from the cycle
    // and not from the links, the data or the start values.
    model.cycle.clear();
    EXPECT_NO_THROW(run_fit(model, data, {1, 2}, {true, true}));
}

}  // namespace
}  // namespace ost::fit_model_tests
