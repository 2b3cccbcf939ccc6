#include "app/figures/plot_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/document/model_state.h"
#include "core/spectrum/spectrum_estimate.h"
#include "tests/app/report/report_fixtures.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

// A spectrum given point by point, with an estimate of one found line.
class FakeData : public IModelData {
public:
    std::vector<double> xs, ys, sds;
    SpectrumEstimate est;

    FakeData(std::vector<double> x, std::vector<double> y, std::vector<double> sd)
        : xs(std::move(x)), ys(std::move(y)), sds(std::move(sd)) {
        est.depth_snr = 42;
        est.baseline = 12;
        est.lines.push_back({0.0, 9.0, 1});
    }
    DataRef x() const override { return DataRef(&xs); }
    DataRef y() const override { return DataRef(&ys); }
    DataRef stddev() const override { return DataRef(&sds); }
    const SpectrumEstimate* estimate(bool) const override { return &est; }
    double depth() const override { return 0; }
};

// The line c0 + c1·x: sub-spectrum 0 the constant baseline c0, sub-spectrum
// 1 the slope, with line positions given by the test.
class FakeModel : public test::StubModel,
                  public IModelWithXRanges,
                  public IModelWithBaseline,
                  public ILinePosModel,
                  public ISubSpecRange {
public:
    std::vector<XRange> ranges;
    std::pair<double, double> x_range{0, 0};
    LinePosGroups lines;

    std::size_t param_count() const override { return 2; }
    void calc(std::span<const double> x, std::span<const double> p,
              std::span<double> out) const override {
        for (std::size_t i = 0; i < x.size(); ++i) out[i] = p[0] + p[1] * x[i];
    }
    std::size_t subspec_count() const override { return 2; }

    std::size_t xrange_count() const override { return ranges.size(); }
    void xrange(std::size_t i, double& from, double& to) const override {
        from = ranges[i].from;
        to = ranges[i].to;
    }

    void normalize_to_baseline(std::span<const double>, std::span<const double> p,
                               std::span<double> values) const override {
        for (double& v : values) v = v * 100 / p[0];  // (y − c0 + c0)·100/c0
    }
    double baseline_n0(std::span<const double> p) const override { return p[0]; }
    double baseline_n0_stddev(span2d) const override { return 0; }
    bool calc_baseline(std::span<const double>, std::span<const double> p,
                       std::span<double> out) const override {
        for (double& v : out) v = p[0];
        return true;
    }
    bool can_normalize(bool flag) const override { return !flag; }

    LinePosGroups line_positions(std::size_t subspec, std::span<const double>) const override {
        return subspec == 1 ? lines : LinePosGroups{};
    }
    std::pair<double, double> range(std::span<const double>) const override { return x_range; }
};

class OnlyFirstFitted : public ILockInfo {
public:
    bool is_param_fitted(std::size_t i) const override { return i == 0; }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PlotDataTest : testing::Test {
    FakeData data{{-1, 0, 1, 2}, {10, 12, 9, 11}, {1, 2, 1, 0.5}};
    FakeModel model;
    std::vector<double> values{10.5, 0};
    PlotSources sources;

    PlotDataTest() {
        model.lines = {{kNaN, 1.5, -0.5}, {kNaN}};
        sources.set_model(&model);
        sources.data = &data;
        sources.values = &values;
    }
};

TEST_F(PlotDataTest, CurvesChiSquareAndBandByHand) {
    PlotData p;
    p.build(sources);
    EXPECT_EQ(p.data_y, (std::vector<double>{10, 12, 9, 11}));
    EXPECT_EQ(p.data_err, (std::vector<double>{1, 2, 1, 0.5}));
    // Data x widened by two spacings; the grid runs three steps beyond both
    // ends: steps of at most 7/1000, here 2/286 between the ends of the x
    // extent and the data. The model's curve, flat as it is, widens the x
    // extent by two of its outer spacings, as any curve; its level lies
    // within the data's y extent; 1/64 margins.
    const double step = 2.0 / 286;
    ASSERT_GE(p.model_x.size(), 1000u);
    EXPECT_NEAR(p.model_x.front(), -3 - 3 * step, 1e-12);
    EXPECT_NEAR(p.model_x.back(), 4 + 3 * step, 1e-12);
    EXPECT_NEAR(p.bounds.x0, -3 - 9 * step, 1e-12);
    EXPECT_NEAR(p.bounds.x1, 4 + 9 * step, 1e-12);
    EXPECT_DOUBLE_EQ(p.bounds.y0, 9 - 3.0 / 64);
    EXPECT_DOUBLE_EQ(p.bounds.y1, 12 + 3.0 / 64);
    EXPECT_EQ(p.model_y, std::vector<double>(p.model_x.size(), 10.5));
    EXPECT_EQ(p.baseline_y, std::vector<double>(p.model_x.size(), 10.5));
    // The baseline is no component; NaN separators and empty groups go.
    EXPECT_EQ(p.components, std::vector<std::size_t>{1});
    ASSERT_EQ(p.line_groups.size(), 1u);
    EXPECT_EQ(p.line_groups[0].subspec, 1u);
    ASSERT_EQ(p.line_groups[0].groups.size(), 1u);
    EXPECT_EQ(
        std::vector<double>(p.line_groups[0].groups[0].begin(), p.line_groups[0].groups[0].end()),
        (std::vector<double>{-0.5, 1.5}));
    // Difference and its band: 3 × the largest σ, 5 % padding.
    EXPECT_EQ(p.difference, (std::vector<double>{-0.5, 1.5, -1.5, 0.5}));
    EXPECT_EQ(p.three_sigma, 6);
    EXPECT_EQ(p.diff_bounds.x0, p.bounds.x0);
    EXPECT_EQ(p.diff_bounds.x1, p.bounds.x1);
    EXPECT_DOUBLE_EQ(p.diff_bounds.y0, -6.6);
    EXPECT_DOUBLE_EQ(p.diff_bounds.y1, 6.6);
    // χ² = 0.25 + 0.5625 + 2.25 + 1 over ν = 4 − 2.
    EXPECT_DOUBLE_EQ(p.chi2, 4.0625);
    EXPECT_DOUBLE_EQ(p.chi2_reduced, 2.03125);
    EXPECT_DOUBLE_EQ(p.chi2_sigma, 1);
    EXPECT_EQ(p.quality, 42);
    ASSERT_EQ(p.found_lines.size(), 1u);
    EXPECT_EQ(p.found_lines[0], (std::pair<double, double>{0, 9}));
    EXPECT_EQ(p.found_lines_base, 12);
}

TEST_F(PlotDataTest, ExcludedRangesAndFixedParameters) {
    // Points on both ends of a range are excluded; a range beyond the data
    // widens the x extent.
    model.ranges = {{1, 2}, {5, 6}};
    OnlyFirstFitted lock;
    sources.lock = &lock;
    PlotData p;
    p.build(sources);
    EXPECT_DOUBLE_EQ(p.chi2, 0.8125);
    EXPECT_DOUBLE_EQ(p.chi2_reduced, 0.8125);  // ν = 2 − 1
    EXPECT_DOUBLE_EQ(p.chi2_sigma, std::sqrt(2.0));
    EXPECT_NEAR(p.bounds.x0, -3 - 9 * (2.0 / 286), 1e-12);
    EXPECT_EQ(p.bounds.x1, 6);
    ASSERT_EQ(p.xranges.size(), 2u);
    EXPECT_EQ(p.xranges[1].to, 6);

    // No more kept points than free parameters: ν and its figures are NaN.
    sources.lock = nullptr;
    p.build(sources);
    EXPECT_DOUBLE_EQ(p.chi2, 0.8125);
    EXPECT_TRUE(std::isnan(p.chi2_reduced));
    EXPECT_TRUE(std::isnan(p.chi2_sigma));
}

TEST_F(PlotDataTest, NormalisedToTheBaselineUnlessItsLevelIsZero) {
    sources.normalize = true;
    values = {10, 0};
    PlotData p;
    p.build(sources);
    EXPECT_EQ(p.data_y, (std::vector<double>{100, 120, 90, 110}));
    EXPECT_EQ(p.data_err, (std::vector<double>{10, 20, 10, 5}));
    EXPECT_EQ(p.three_sigma, 60);
    EXPECT_EQ(p.difference, (std::vector<double>{0, 20, -10, 10}));
    EXPECT_EQ(p.found_lines[0].second, 90);
    EXPECT_EQ(p.found_lines_base, 120);
    // χ² stays on the raw counts.
    EXPECT_DOUBLE_EQ(p.chi2, 0 + 1 + 1 + 4);

    values = {0, 1};  // N0 = 0: nothing normalised
    p.build(sources);
    EXPECT_EQ(p.data_y, (std::vector<double>{10, 12, 9, 11}));
}

TEST_F(PlotDataTest, ModelWithoutDataTakesItsRange) {
    sources.data = nullptr;
    values = {0, 1};
    model.x_range = {-2, 3};
    PlotData p;
    p.build(sources);
    EXPECT_TRUE(p.data_y.empty());
    EXPECT_TRUE(p.difference.empty());
    EXPECT_EQ(p.chi2, 0);
    EXPECT_EQ(p.quality, 0);
    // 1000 equal steps of 0.005 plus one point beyond each end.
    ASSERT_EQ(p.model_x.size(), 1003u);
    for (std::size_t i = 2; i + 1 < p.model_x.size(); ++i)
        ASSERT_NEAR(p.model_x[i] - p.model_x[i - 1], 0.005, 1e-12) << i;
    EXPECT_NEAR(p.model_x.front(), -2.015, 1e-12);
    EXPECT_NEAR(p.model_x.back(), 3.015, 1e-12);
    // x from the model rect (widened by twice its outer steps of three
    // grid steps), y from the curve.
    EXPECT_NEAR(p.bounds.x0, -2.045, 1e-12);
    EXPECT_NEAR(p.bounds.x1, 3.045, 1e-12);
    EXPECT_NEAR(p.bounds.y0, -2.015 - 5.03 / 64, 1e-12);
    EXPECT_NEAR(p.bounds.y1, 3.015 + 5.03 / 64, 1e-12);
}

TEST_F(PlotDataTest, DataWithoutModel) {
    sources.set_model(nullptr);
    PlotData p;
    p.build(sources);
    EXPECT_EQ(p.data_y.size(), 4u);
    EXPECT_TRUE(p.model_x.empty());
    EXPECT_TRUE(p.found_lines.empty());  // the spectrum's own need a model
    EXPECT_TRUE(p.difference.empty());
    EXPECT_TRUE(p.bounds.valid());

    SpectrumEstimate e;
    e.lines.push_back({0.5, 7, 2});
    e.baseline = 8;
    sources.estimate = &e;
    p.build(sources);
    ASSERT_EQ(p.found_lines.size(), 1u);
    EXPECT_EQ(p.found_lines[0], (std::pair<double, double>{0.5, 7}));
    EXPECT_EQ(p.found_lines_base, 8);

    // All counts equal, or a few ulps apart: a height of 1/64 of their level
    // each way about it, then the margins.
    for (const double top : {5.0, std::nextafter(5.0, 6.0)}) {
        data.ys = {5, top, 5, 5};
        p.build(sources);
        EXPECT_TRUE(p.bounds.valid());
        EXPECT_EQ(p.bounds.x0, -3);
        EXPECT_EQ(p.bounds.x1, 4);
        EXPECT_NEAR(p.bounds.y0, 5 - 5.0 / 64 - 10.0 / 64 / 64, 1e-12);
        EXPECT_NEAR(p.bounds.y1, 5 + 5.0 / 64 + 10.0 / 64 / 64, 1e-12);
    }
    // At zero: 1/64 each way.
    data.ys = {0, 0, 0, 0};
    p.build(sources);
    EXPECT_DOUBLE_EQ(p.bounds.y1, 1.0 / 64 + 2.0 / 64 / 64);
    EXPECT_DOUBLE_EQ(p.bounds.y0, -p.bounds.y1);
}

TEST(PlotRect, Unite) {
    PlotRect r;
    r.unite({0, 0, 0, 0});  // invalid other: no change
    EXPECT_FALSE(r.valid());
    r.unite({1, 2, 3, 4});
    EXPECT_EQ(r.x0, 1);
    EXPECT_EQ(r.y1, 4);
    r.unite({0, 3, 2, 5});
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 2);
    EXPECT_EQ(r.x1, 3);
    EXPECT_EQ(r.y1, 5);
    r.unite({-9, -9, -9, -9});
    EXPECT_EQ(r.x0, 0);
}

TEST(ModelGrid, DataPointsKeptAndGapsFilled) {
    const std::vector<double> x{0.5, 0.5, 0.9, 5};  // repeated and beyond b are skipped
    const std::vector<double> g = make_model_grid(0, 1, x);
    for (std::size_t i = 1; i < g.size(); ++i) ASSERT_GT(g[i], g[i - 1]);
    for (std::size_t i = 2; i + 1 < g.size(); ++i) ASSERT_LE(g[i] - g[i - 1], 0.001 * (1 + 1e-9));
    EXPECT_NE(std::find(g.begin(), g.end(), 0.5), g.end());
    EXPECT_NE(std::find(g.begin(), g.end(), 0.9), g.end());
    EXPECT_EQ(g[g.size() - 2], 1);  // the grid ends at b
}

// Axes of 128 channels at any finite channel price, the extent from the
// data widened by two channels as the plot takes it: the grid covers every
// channel, rises strictly and stays within 1000 fillers of the data.
TEST(ModelGrid, AnyFiniteAxisGivesABoundedGridOverTheData) {
    const double prices[] = {
        0.1,     1e150,  1e154,  1e200,  1e300,
        1.3e306, 1e-150, 1e-300, 1e-310, std::numeric_limits<double>::denorm_min()};
    for (const double price : prices) {
        SCOPED_TRACE(price);
        std::vector<double> x;
        for (int i = 0; i < 128; ++i) x.push_back((i - 64) * price);
        const double a = x.front() - 2 * (x[1] - x[0]);
        const double b = x.back() + 2 * (x[127] - x[126]);
        const std::vector<double> g = make_model_grid(a, b, x);
        EXPECT_LE(g.size(), x.size() + 1003);
        for (std::size_t i = 1; i < g.size(); ++i) ASSERT_LT(g[i - 1], g[i]) << i;
        for (const double v : g) ASSERT_TRUE(std::isfinite(v));
        EXPECT_LE(g.front(), a);
        EXPECT_GE(g.back(), b);
        for (const double v : x) EXPECT_TRUE(std::binary_search(g.begin(), g.end(), v)) << v;
    }
}

// The extent of the model with data far outside it (the counts of a single
// level, or not drawable): those data are left out, the grid stays on the
// model's extent.
TEST(ModelGrid, DataFarOutsideTheModelsExtentAreLeftOut) {
    std::vector<double> x;
    for (int i = 0; i < 128; ++i) x.push_back((i - 64) * 1e200);
    x.insert(x.begin() + 64, {-1.0, 0.5});
    std::sort(x.begin(), x.end());
    const std::vector<double> g = make_model_grid(-8, 8, x);
    EXPECT_LE(g.size(), 1005u);
    EXPECT_GE(g.front(), -8.1);
    EXPECT_LE(g.back(), 8.1);
    EXPECT_TRUE(std::binary_search(g.begin(), g.end(), 0.5));
}

// The same through PlotData: counts of one level far from the model's
// extent are drawn over their own extent, not the model's.
TEST_F(PlotDataTest, DataOfOneLevelFarFromTheModel) {
    data.xs = {1e200, 2e200, 3e200, 4e200};
    data.ys = {5, 5, 5, 5};
    model.x_range = {-2, 3};
    PlotData p;
    p.build(sources);
    EXPECT_TRUE(p.bounds.valid());
    EXPECT_LE(p.model_x.size(), 1003u + 4);
    EXPECT_LE(p.model_x.front(), 1e200);
    EXPECT_GE(p.model_x.back(), 4e200);
    EXPECT_EQ(p.difference.size(), 4u);
}

// a + b·x over `extent` (none when empty), counting the x it is
// evaluated at.
class CountingLine : public test::PolySubSpec, public ISubSpecRange {
public:
    CountingLine() : PolySubSpec(u"counted", {u"a", u"b"}) {}
    std::pair<double, double> extent{0, 0};
    mutable std::mutex seen_mutex;
    mutable std::map<double, int> seen;

    std::pair<double, double> range(std::span<const double>) const override { return extent; }

    void calc(std::span<const double> x, std::span<const double> p, double* out) const override {
        {
            const std::lock_guard lock(seen_mutex);
            for (double v : x) ++seen[v];
        }
        PolySubSpec::calc(x, p, out);
    }
};

// A redraw evaluates each sub-spectrum once at each x it draws, the model
// curve's, the components' and the channels' alike, with the numbers that
// calc and calc_subspec give: channels on the grid, of one level too;
// channels partly beside it (descending x, which the grid holds only once);
// one channel, which draws no curve.
TEST(PlotDataEvaluation, EachSubSpectrumSeesEachDrawnXOnce) {
    struct Case {
        const char* name;
        std::vector<double> x;
        bool one_level;
        std::pair<double, double> extent;
        bool on_grid;  // every channel among the grid's points
    };
    const std::vector<double> channels = test::linspace(-10, 10, 573);
    const std::vector<Case> cases{
        {"ascending", channels, false, {-4, 4}, true},
        {"one level", channels, true, {-4, 4}, true},
        {"descending", {channels.rbegin(), channels.rend()}, false, {-4, 4}, false},
        {"one channel", {0.5}, false, {0, 0}, false},
    };
    SpectrumModel model;
    model.append_subspec(test::plain_baseline());
    std::vector<CountingLine*> lines;
    for (int k = 0; k < 2; ++k) {
        lines.push_back(new CountingLine);
        model.append_subspec(SubSpecPtr(lines.back()));
    }
    const std::vector<double> values{1000, 0, 0.3, 2, -0.25, 3, 0.5};  // a flat baseline
    for (const Case& c : cases)
        for (const bool normalize : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (normalize ? ", normalised" : ""));
            for (CountingLine* l : lines) l->extent = c.extent;
            std::vector<double> y, sd;
            for (double v : c.x) {
                y.push_back(c.one_level ? 1000 : 1000 - 5 * v + 3 * std::sin(v));
                sd.push_back(std::sqrt(y.back()));
            }
            FakeData data(c.x, y, sd);
            PlotSources sources;
            sources.set_model(&model);
            sources.data = &data;
            sources.values = &values;
            sources.normalize = normalize;
            for (CountingLine* l : lines) l->seen.clear();
            PlotData p;
            p.build(sources);

            std::map<double, int> drawn;
            for (double v : p.model_x) drawn[v] = 1;
            for (double v : c.x) drawn[v] = 1;
            for (CountingLine* l : lines) EXPECT_EQ(l->seen, drawn);
            EXPECT_EQ(p.model_x.empty(), c.x.size() == 1);
            EXPECT_EQ(drawn.size() == p.model_x.size(), c.on_grid);

            std::vector<double> expected(p.model_x.size());
            model.calc(p.model_x, values, expected);
            sources.normalize_to_baseline(p.model_x, expected);
            EXPECT_EQ(p.model_y, expected);
            ASSERT_EQ(p.component_y.size(), p.components.size());
            ASSERT_EQ(p.data_components.size(), p.components.size());
            for (std::size_t j = 0; j < p.components.size(); ++j) {
                model.calc_subspec(p.components[j], p.model_x, values, expected);
                sources.normalize_to_baseline(p.model_x, expected);
                EXPECT_EQ(p.component_y[j], expected);
                std::vector<double> at_data(c.x.size());
                model.calc_subspec(p.components[j], c.x, values, at_data);
                EXPECT_EQ(p.data_components[j], at_data);
            }
            std::vector<double> at_data(c.x.size());
            model.calc(c.x, values, at_data);
            EXPECT_EQ(p.data_model, at_data);
            double chi2 = 0;
            for (std::size_t i = 0; i < c.x.size(); ++i) {
                const double t = (y[i] - at_data[i]) / sd[i];
                chi2 += t * t;
            }
            EXPECT_EQ(p.chi2, chi2);
        }
}

}  // namespace
}  // namespace ost
