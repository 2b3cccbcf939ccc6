/*
 * Checks the estimate of a spectrum's baseline, depth, area, moments, line width and line
 * positions against synthetic data. Each test that runs the estimator fills an in-memory data
 * source, passes it to a SpectrumEstimate and compares the absorption figures, the emission
 * figures (em_ names) or both. Expected values come from closed formulas, from recorded bit
 * patterns, or from two slow reference routines that work out moment errors and line positions
 * directly. Those routines take the estimator's own baselines as input, so a mismatch points at
 * the step under test and not at the baseline.
 */
#include "core/spectrum/spectrum_estimate.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/numeric/smoothing.h"

namespace ost {
namespace {

// In-memory data source. The accessors build a DataRef to this object's own vectors on each call,
// so a copied or returned Arrays refers to its own data, and the object must outlive the
// references it hands out.
struct Arrays final : IModelData {
    std::vector<double> xs, ys, ss;
    // Stays at its defaults: the tests estimate into a separate object, and estimate() returns
    // this one whatever the flag.
    SpectrumEstimate est;

    DataRef x() const override { return DataRef(&xs); }
    DataRef y() const override { return DataRef(&ys); }
    DataRef stddev() const override { return DataRef(&ss); }
    const SpectrumEstimate* estimate(bool) const override { return &est; }
    double depth() const override { return std::abs(est.depth); }

    // Channel axis 0, 1, 2... with Poisson deviations.
    static Arrays of(std::vector<double> counts) {
        Arrays a;
        a.ys = std::move(counts);
        for (size_t i = 0; i < a.ys.size(); ++i) {
            a.xs.push_back(double(i));
            // The absolute value keeps the root real for negative counts; a NaN count gets a NaN
            // deviation as well.
            a.ss.push_back(std::sqrt(std::abs(a.ys[i])));
        }
        return a;
    }
};

// Compares doubles exactly, as defaults are stored and not computed from data. The two areas fit
// pi/2 * height * line_width: 2e6 * 0.3 * pi/2 = 942477.796 and 1e4 * 0.3 * pi/2 = 4712.389.
void expect_defaults(const SpectrumEstimate& e) {
    EXPECT_EQ(e.baseline, 1e7);
    EXPECT_EQ(e.depth, 2e6);
    EXPECT_EQ(e.depth_snr, 100);
    EXPECT_EQ(e.half_depth_span, 11);
    EXPECT_EQ(e.area, 942477.7960769379);
    EXPECT_EQ(e.line_width, 0.3);
    EXPECT_EQ(e.half_width_points, 1u);
    EXPECT_FALSE(e.valid);
    EXPECT_FALSE(e.emission);
    EXPECT_TRUE(e.lines.empty());
    EXPECT_EQ(e.em_area, 4712.38898038469);
    EXPECT_EQ(e.em_height, 1e4);
    EXPECT_EQ(e.em_baseline, 1e4);
    EXPECT_EQ(e.em_half_height_span, 11);
    EXPECT_TRUE(e.em_lines.empty());
}

// A DataRef without a vector must act like one over an empty vector. The span has the vector's own
// address, so the data is viewed and not copied.
TEST(DataRef, NullAndFilled) {
    DataRef null;
    EXPECT_TRUE(null.empty());
    EXPECT_EQ(null.size(), 0u);
    EXPECT_EQ(null.span().data(), nullptr);
    std::vector<double> v{1, 2, 3};
    DataRef r(&v);
    EXPECT_FALSE(r.empty());
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(r.at(2), 3.0);
    EXPECT_EQ(r.span().data(), v.data());
    std::vector<double> none;
    EXPECT_TRUE(DataRef(&none).empty());
}

TEST(SpectrumEstimate, NoPointsLeavesDefaults) {
    SpectrumEstimate e;
    // Dirty the object first, so that the check below proves a failed estimate resets old values,
    // lines and the valid flag.
    e.baseline = 5;
    e.lines.push_back({});
    e.valid = true;
    Arrays empty;
    EXPECT_FALSE(e.estimate(empty, 0));
    expect_defaults(e);
}

TEST(SpectrumEstimate, ApplyEmissionOnDefaults) {
    SpectrumEstimate e;
    // Applying the absorption half changes nothing, while apply(true) overwrites the main figures
    // with the emission ones. Line width is common to both halves and stays at 0.3.
    e.apply(false);
    expect_defaults(e);
    e.em_lines.push_back({1.5, 2, 3});
    e.apply(true);
    EXPECT_EQ(e.baseline, 1e4);
    EXPECT_EQ(e.depth, 1e4);
    // Equals the default emission area: pi/2 * 1e4 * 0.3 = 1500 * pi.
    EXPECT_EQ(e.area, 1500 * std::numbers::pi);
    EXPECT_EQ(e.half_depth_span, 11);
    ASSERT_EQ(e.lines.size(), 1u);
    EXPECT_EQ(e.lines[0].x, 1.5);
    EXPECT_EQ(e.em_lines.size(), 1u);  // the emission half stays
    EXPECT_EQ(e.line_width, 0.3);
}

TEST(SpectrumEstimate, FlatCounts) {
    auto a = Arrays::of(std::vector<double>(64, 500.0));
    SpectrumEstimate e;
    ASSERT_TRUE(e.estimate(a, 0));
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(e.baseline, 500);
    EXPECT_EQ(e.em_baseline, 500);
    EXPECT_EQ(e.depth, 0);
    EXPECT_EQ(e.em_height, 0);
    EXPECT_FALSE(e.emission);
    // A second argument of 0 leaves the half window to the estimator, which picks 2 for 64 points
    // and 765 for the 70000 points further down.
    EXPECT_EQ(e.half_width_points, 2u);
    // The ratio takes one deviation off the depth before dividing, so zero depth gives (0 - s) / s
    // = -1.
    EXPECT_EQ(e.depth_snr, -1);
    EXPECT_EQ(e.em_depth_snr, -1);
    EXPECT_TRUE(e.lines.empty());
    EXPECT_TRUE(e.em_lines.empty());
    EXPECT_EQ(e.line_width, 0);
    // Midpoint of the first and last channel: (0 + 63) / 2.
    EXPECT_EQ(e.axis_centre, 31.5);
    EXPECT_EQ(e.centroid, 31.5);  // no absorption: the axis centre
}

TEST(SpectrumEstimate, EmissionGuessFromLowAndHighGroups) {
    struct Case {
        int low, high;
        bool emission;
    };
    // The counts in each case add up to 100, so they read as percentages. A 60/40 split is still
    // taken as absorption, an 80/20 split as emission.
    for (auto c : {Case{80, 20, true}, Case{50, 50, false}, Case{60, 40, false}}) {
        // Exactly c.high points at 1000 (spread out), the rest at 100.
        std::vector<double> counts(size_t(c.low + c.high), 100);
        // Multiplying before dividing spreads the high points without collisions: 40 of 100 land
        // on 0, 2, 5, 7, 10 and so on.
        for (int i = 0; i < c.high; ++i) counts[size_t(i * (c.low + c.high) / c.high)] = 1000;
        auto a = Arrays::of(counts);
        SpectrumEstimate e;
        ASSERT_TRUE(e.estimate(a, 0));
        EXPECT_EQ(e.emission, c.emission) << c.low << "/" << c.high;
        // Both halves are filled whichever way the guess goes, hence the same four values in each
        // case.
        EXPECT_EQ(e.baseline, 1000);
        EXPECT_EQ(e.em_baseline, 100);
        EXPECT_EQ(e.depth, 900);
        EXPECT_EQ(e.em_height, 900);
    }
}

TEST(SpectrumEstimate, ThreePointsFindNoLines) {
    // The dip in the middle is real, but a line search needs more than three points. The estimate
    // still succeeds and is valid.
    auto a = Arrays::of({10, 5, 10});
    SpectrumEstimate e;
    ASSERT_TRUE(e.estimate(a, 0));
    EXPECT_TRUE(e.valid);
    EXPECT_TRUE(e.lines.empty());
    EXPECT_TRUE(e.em_lines.empty());
    EXPECT_EQ(e.axis_centre, 1);
}

// Gaussian of unit height and full width g at half maximum.
double gauss(double t, double g) {
    // Turns full width into standard deviation, so that t = g / 2 gives exp(-ln 2) = 0.5. A width
    // of 0.6 makes sigma about 0.2548.
    const double sigma = g / (2 * std::sqrt(2 * std::numbers::ln2));
    return std::exp(-0.5 * (t / sigma) * (t / sigma));
}

TEST(SpectrumEstimate, SingleDip) {
    // 512 points over -8..8 mm/s, baseline 10000, a dip of 1000 at 0.5
    // with full width 0.6.
    const double x0 = 0.5, g = 0.6, base = 1e4, dip = 1000;
    Arrays a;
    for (int i = 0; i < 512; ++i) {
        // Dividing by 511 puts points on both ends, -8 and 8, which makes the axis centre exactly
        // 0.
        const double x = -8 + 16.0 * i / 511;
        a.xs.push_back(x);
        a.ys.push_back(base - dip * gauss(x - x0, g));
        a.ss.push_back(100);
    }
    SpectrumEstimate e;
    ASSERT_TRUE(e.estimate(a, 0));
    EXPECT_FALSE(e.emission);
    // Exact equality holds because the Gaussian's far tail is too small to change 10000 in double
    // precision.
    EXPECT_EQ(e.baseline, base);
    EXPECT_NEAR(e.depth, dip, 5);  // the grid misses the exact minimum
    ASSERT_EQ(e.lines.size(), 1u);
    EXPECT_NEAR(e.lines[0].x, x0, 0.05);
    EXPECT_LT(e.lines[0].level, base - 0.9 * dip);
    EXPECT_NEAR(e.line_width, g, 0.1);
    // Area of a Gaussian, height * sigma * sqrt(2 pi): 1000 * 0.2548 * 2.5066, about 638.7.
    const double area =
        dip * g / (2 * std::sqrt(2 * std::numbers::ln2)) * std::sqrt(2 * std::numbers::pi);
    EXPECT_NEAR(e.area, area, 0.01 * area);
    EXPECT_NEAR(e.centroid, x0, 1e-9);
    // The moment is taken about zero velocity, not about the centroid, so the squared position
    // adds to the variance: 0.25 + 0.0649 = 0.3149.
    EXPECT_NEAR(e.second_moment, x0 * x0 + (g / 2.3548) * (g / 2.3548), 1e-3);
    EXPECT_NEAR(e.half_depth_centre, x0, 0.05);
    EXPECT_NEAR(e.half_depth_span, g, 0.1);
    EXPECT_NEAR(e.depth_snr, (e.depth - 100) / 100, 1e-9);
    EXPECT_EQ(e.axis_centre, 0);
    EXPECT_GT(e.centroid_error, 0);
    EXPECT_GT(e.second_moment_error, 0);
    // Constant deviations add in quadrature over 511 intervals and scale with the step 16/511,
    // giving about 70.8.
    EXPECT_NEAR(e.area_error, 100 * std::sqrt(511.0) * 16.0 / 511, 1e-6);
}

TEST(SpectrumEstimate, EmissionPeakGoesToEmissionHalf) {
    Arrays a;
    for (int i = 0; i < 256; ++i) {
        const double x = -4 + 8.0 * i / 255;
        a.xs.push_back(x);
        a.ys.push_back(200 + 3000 * gauss(x + 1, 0.5));
        a.ss.push_back(10);
    }
    SpectrumEstimate e;
    ASSERT_TRUE(e.estimate(a, 0));
    EXPECT_TRUE(e.emission);
    EXPECT_EQ(e.em_baseline, 200);
    EXPECT_NEAR(e.em_height, 3000, 10);
    ASSERT_EQ(e.em_lines.size(), 1u);
    EXPECT_NEAR(e.em_lines[0].x, -1, 0.05);
    EXPECT_TRUE(e.lines.empty());
    // The shared line width must come from the emission peak here, since no absorption line was
    // found.
    EXPECT_NEAR(e.line_width, 0.5, 0.1);
    EXPECT_NEAR(e.em_centroid, -1, 1e-9);
    EXPECT_NEAR(e.em_half_height_centre, -1, 0.05);
    EXPECT_NEAR(e.em_half_height_span, 0.5, 0.1);
    // Work on a copy, as apply(true) overwrites the main figures and the original is needed for
    // comparison.
    SpectrumEstimate copy = e;
    copy.apply(true);
    EXPECT_EQ(copy.baseline, e.em_baseline);
    EXPECT_EQ(copy.depth, e.em_height);
    EXPECT_EQ(copy.lines.size(), 1u);
}

// The second-moment error terms as written: a double sum over the points.
double quadratic_moment_error(const Arrays& a, double t0, double t1, double base, double sign) {
    // A zero total weight leaves no centroid to divide out, so the error is defined as 0.
    if (t0 == 0) return 0;
    const std::vector<double>& x = a.xs;
    double sum = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        // The inner sum depends on x[k] only linearly: it is A + 2 * x[k] * t0 * B, with A and B
        // sums over l alone. That is why a single pass can replace the double loop.
        double inner = 0;
        for (size_t l = 0; l < x.size(); ++l)
            inner += (x[l] * t0 - t1) * (x[l] * t0 + 2 * x[k] * t0 - 3 * t1);
        // The sign makes the weight positive for dips below the baseline (1) and for peaks above
        // it (-1).
        const double ak = sign * (base - a.ys[k]) * inner;
        const double dk = x[k] * t0 - t1;
        const double t = (ak - dk * dk * t0) * a.ss[k];
        sum += t * t;
    }
    return std::sqrt(sum) / (t0 * t0 * t0 * t0);
}

// The linear form of the error terms gives the double sum's values.
// A sextet of 70000 points: both smoothing windows are summed through the
// FFT, its blocks on two threads. Every figure keeps the bits it had when
// the library FFT summed them and each sum had a pass of its own.
TEST(SpectrumEstimate, LargeSextetKeepsItsBits) {
    Arrays a;
    const size_t n = 70000;
    const double centres[6] = {-5.3, -3.1, -0.8, 0.8, 3.1, 5.3};
    for (size_t i = 0; i < n; ++i) {
        const double v = -10 + 20.0 * double(i) / double(n);
        double y = 1e6;
        // Lorentzian dips with half width 0.2, since 0.04 is its square: at 0.2 from a centre the
        // term is 4e4 / 2. The measured line width below is accordingly about 0.403.
        for (double c : centres) y -= 4e4 / (1 + (v - c) * (v - c) / 0.04);
        // A sine stands in for noise, which keeps the input the same on each run without a random
        // generator.
        y += std::round(1000 * std::sin(double(i) * 0.7));
        a.xs.push_back(v);
        a.ys.push_back(double(static_cast<long long>(y)));
        a.ss.push_back(std::sqrt(std::abs(a.ys.back())));
    }
    SpectrumEstimate e;
    ASSERT_TRUE(e.estimate(a, 0));
    EXPECT_EQ(e.half_width_points, 765u);
    // Hexadecimal literals pin each bit, so even a changed order of summation can fail these
    // checks. The half-depth span of about 10.98 reaches across all six lines, from -5.3 to 5.3
    // plus one line width.
    EXPECT_EQ(e.baseline, 0x1.e7f2cp+19);
    EXPECT_EQ(e.half_depth_span, 0x1.5f6a3413e5156p+3);
    EXPECT_EQ(e.area, 0x1.0fe34888b420bp+17);
    EXPECT_EQ(e.area_error, 0x1.2d3e88fbac863p+6);
    EXPECT_EQ(e.centroid, 0x1.59fd53eb85f87p-17);
    EXPECT_EQ(e.centroid_error, 0x1.a754795fcedcep-9);
    EXPECT_EQ(e.second_moment, 0x1.7516663c5ed3p+3);
    EXPECT_EQ(e.second_moment_error, 0x1.40641d857f14dp-5);
    EXPECT_EQ(e.line_width, 0x1.9c3baf4012bap-2);
    EXPECT_EQ(e.em_area, 0x1.3fe8146525727p+19);
    EXPECT_EQ(e.em_second_moment, 0x1.2e615c73bd47fp+5);
    EXPECT_EQ(e.em_second_moment_error, 0x1.9057df0549ff3p-9);
    EXPECT_EQ(e.em_half_height_span, 0x1.3ffed46827ca3p+4);
    EXPECT_EQ(e.em_centroid_error, 0x1.5cc4b9f5ceb42p-11);
    // Position, smoothed level and point index. Index 16451 lies at -10 + 20 * 16451 / 70000 =
    // -5.2997.
    const DetectedLine want[6] = {
        {-0x1.532e84d3d25bep+2, 0x1.d4b15ef568db9p+19, 16451},
        {-0x1.8ccccccccccccp+1, 0x1.d48aede622013p+19, 24150},
        {-0x1.992940a8856ap-1, 0x1.d45f74b143585p+19, 32203},
        {0x1.992940a8856ap-1, 0x1.d45f9de40bcedp+19, 37797},
        {0x1.8cc3700e0b1e4p+1, 0x1.d48ae399b8f31p+19, 45849},
        {0x1.5329d67471848p+2, 0x1.d4b1655d0fde4p+19, 53548},
    };
    ASSERT_EQ(e.lines.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(e.lines[k].x, want[k].x) << k;
        EXPECT_EQ(e.lines[k].level, want[k].level) << k;
        EXPECT_EQ(e.lines[k].index, want[k].index) << k;
    }
}

TEST(SpectrumEstimate, MomentErrorsMatchTheDoubleSum) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (int trial = 0; trial < 20; ++trial) {
        Arrays a;
        const int n = 50 + trial * 37;
        // A negative dip is subtracted, so even trials get a peak of 800 above the baseline.
        const double dip = trial % 2 ? 3000 : -800;  // absorption and emission
        const double x0 = 6 * noise(rng);
        for (int i = 0; i < n; ++i) {
            // The jitter moves neighbours by at most 0.02 relative to each other, less than the
            // smallest step of 20/752, so the axis stays ascending.
            const double x = -10 + 20.0 * i / (n - 1) + 0.01 * noise(rng);
            a.xs.push_back(x);
            a.ys.push_back(5e4 - dip * gauss(x - x0, 0.4) + 200 * noise(rng));
            a.ss.push_back(std::sqrt(a.ys.back()) * (1 + 0.1 * noise(rng)));
        }
        SpectrumEstimate e;
        ASSERT_TRUE(e.estimate(a, 0));
        // Total weight and first moment for absorption (s) and emission (e), measured from the
        // estimator's own baselines.
        double s0 = 0, s1 = 0, e0 = 0, e1 = 0;
        for (int i = 0; i < n; ++i) {
            s0 += e.baseline - a.ys[i];
            s1 += (e.baseline - a.ys[i]) * a.xs[i];
            e0 += a.ys[i] - e.em_baseline;
            e1 += (a.ys[i] - e.em_baseline) * a.xs[i];
        }
        const double want = quadratic_moment_error(a, s0, s1, e.baseline, 1);
        const double em_want = quadratic_moment_error(a, e0, e1, e.em_baseline, -1);
        // The tolerance is relative because the two forms add the same terms in a different order
        // and round differently.
        EXPECT_NEAR(e.second_moment_error, want, 1e-9 * want) << trial;
        EXPECT_NEAR(e.em_second_moment_error, em_want, 1e-9 * em_want) << trial;
    }
}

// Lines as the definition places them, from the slope itself: minima where
// it turns from negative to non-negative (below `level`), maxima where it
// turns from positive to non-positive (above it), at the middle of the run
// up to the far side; slopes below a tenth of the largest count as 0.
std::vector<DetectedLine> lines_by_definition(const Arrays& a, uint32_t hs, double level,
                                              int sign) {
    const size_t n = a.ys.size();
    std::vector<double> smoothed(n), slope(n);
    // Levels are smoothed with half window hs, slopes with twice that.
    fir_filter(savitzky_golay_coefficients(4, hs, 0), a.ys, smoothed.data());
    fir_filter(savitzky_golay_coefficients(4, 2 * hs, 1), a.ys, slope.data());
    double lo = slope[0], hi = slope[0];
    for (double v : slope) {
        // Argument order matters: with lo and hi first, a NaN slope compares false and is passed
        // over.
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // With slopes from -50 to 20 the threshold is 5, so a slope of 4 becomes 0. NaN fails the
    // comparison and stays NaN.
    const double t = 0.1 * std::max(std::abs(lo), std::abs(hi));
    for (double& v : slope)
        if (std::abs(v) < t) v = 0;
    std::vector<DetectedLine> out;
    // Written as an addition because n - 3 would wrap around for fewer than three points.
    for (size_t k = 0; k + 3 < n; ++k) {
        const bool minimum = slope[k] < 0 && slope[k + 1] >= 0;
        const bool maximum = !minimum && slope[k] > 0 && slope[k + 1] <= 0;
        if (!(sign > 0 ? minimum : maximum)) continue;
        // Walks over the zero run to the far side. Slopes -1, 0, 0, 0, 2 starting at k reach l = 4
        // and place the line at k + 2. A slope turning back ends the walk, and so does a run of 4
        // * hs points.
        for (size_t l = 1; l < 4 * size_t(hs) && k + l < n; ++l) {
            const double v = sign * slope[k + l];
            if (v < 0) break;
            if (v > 0) {
                const size_t p = k + l / 2;
                // Multiplying both sides by the sign serves dips and peaks with one comparison. A
                // candidate on the wrong side of the level does not end the walk, so a later l may
                // still give a line.
                if (sign * smoothed[p] < sign * level) {
                    out.push_back({a.xs[p], smoothed[p], int64_t(p)});
                    break;
                }
            }
        }
    }
    return out;
}

// Detection keeps only the signs of the thresholded slope; the lines are
// those the slope values give, on dips, peaks, noise, exact plateaus (runs
// of zero slope) and counts with NaN (a slope that is no number).
TEST(SpectrumEstimate, LinesFollowTheSlopeSignChanges) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::vector<double> sextet, peaks, scatter, plateaus;
    for (int i = 0; i < 600; ++i) {
        const double v = -10 + 20.0 * i / 600;
        double y = 1e5 + 300 * noise(rng);
        for (double c : {-5.3, -3.1, -0.8, 0.8, 3.1, 5.3}) y -= 4e3 * gauss(v - c, 0.4);
        sextet.push_back(y);
        peaks.push_back(500 + 3000 * gauss(v + 4, 0.6) + 1500 * gauss(v - 2, 0.3));
        scatter.push_back(1000 + 100 * noise(rng));
        // Each period of 150 points holds 60 at 100, 30 at 40 and 60 at 160, giving flat runs
        // between sharp steps.
        plateaus.push_back(i % 150 < 60 ? 100 : i % 150 < 90 ? 40 : 160);
    }
    std::vector<double> with_nan = sextet;
    with_nan[200] = NAN;
    const std::pair<const char*, const std::vector<double>*> cases[] = {
        {"sextet", &sextet},     {"peaks", &peaks},       {"scatter", &scatter},
        {"plateaus", &plateaus}, {"with NaN", &with_nan},
    };
    for (const auto& [name, ys] : cases) {
        const Arrays a = Arrays::of(*ys);
        SpectrumEstimate e;
        // The half window is fixed at 6 so that the reference below smooths with the same one.
        ASSERT_TRUE(e.estimate(a, 6));
        for (int sign : {+1, -1}) {
            const auto want =
                lines_by_definition(a, 6, sign > 0 ? e.baseline : e.em_baseline, sign);
            const auto& got = sign > 0 ? e.lines : e.em_lines;
            // Stops on a size mismatch, before the loop indexes want by the length of got.
            ASSERT_EQ(got.size(), want.size()) << name << ", sign " << sign;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].index, want[i].index);
                EXPECT_EQ(got[i].x, want[i].x);
                EXPECT_EQ(got[i].level, want[i].level);
            }
        }
    }
}

TEST(SpectrumEstimate, NanCountsDoNotBreakEstimation) {
    // The deviations of the two NaN counts are NaN too. Only the successful return is checked, not
    // the figures.
    auto a = Arrays::of({10, NAN, 3, 8, NAN, 10, 10, 2, 10});
    SpectrumEstimate e;
    EXPECT_TRUE(e.estimate(a, 0));
}

}  // namespace
}  // namespace ost
