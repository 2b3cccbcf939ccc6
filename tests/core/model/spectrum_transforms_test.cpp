/*
 * Runs small spectra with hand-computed results through transforms that smooth, halve, re-grid,
 * simulate and subtract, and checks that the points and the keyword document stay in step. The
 * tests that start from existing data build it with parsed, call a transform, then compare counts,
 * errors and x values and read keys back through key_double. The simulation tests start from an
 * empty spectrum instead and let the call create the axis. CurveModel supplies the model as a
 * plain function of x, so expected counts can be worked out point by point.
 */
#include "core/model/spectrum_transforms.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/numeric/smoothing.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/text_utils.h"

namespace ost {
namespace {

// A model curve given point by point.
class CurveModel final : public IModel {
public:
    // An empty function is accepted here and would throw std::bad_function_call only once calc
    // evaluates a point.
    explicit CurveModel(std::function<double(double)> f) : f_(std::move(f)) {}
    std::size_t param_count() const override { return 0; }
    // With a single sub-spectrum, the component, the sub-spectrum and the total are one curve, so
    // the indices are ignored and both partial calls forward to calc.
    void calc_component(std::size_t, std::size_t, std::span<const double> x,
                        std::span<const double> p, std::span<double> out) const override {
        calc(x, p, out);
    }
    void calc_subspec(std::size_t, std::span<const double> x, std::span<const double> p,
                      std::span<double> out) const override {
        calc(x, p, out);
    }
    // Leaves the derivative output untouched, so this model serves evaluation only, not a fit that
    // reads the Jacobian.
    void calc_derivs(std::span<const double>, std::span<const double>,
                     std::span<const std::vector<double>>, std::span<double>,
                     JacobianView) const override {}
    void calc(std::span<const double> x, std::span<const double>,
              std::span<double> out) const override {
        // The length comes from x, so out must hold at least as many elements. Parameters are
        // ignored, which is why the tests can pass an empty list.
        for (size_t i = 0; i < x.size(); ++i) out[i] = f_(x[i]);
    }
    bool has_subspectra() const override { return true; }
    bool is_emission() const override { return false; }
    std::size_t subspec_count() const override { return 1; }
    bool is_spectral(std::size_t) const override { return true; }
    bool select_dist_var(std::size_t, std::size_t) override { return false; }

private:
    std::function<double(double)> f_;
};

// Gives a spectrum with both halves filled: the numeric vectors from parse and the document that
// the transforms rewrite.
SpectrumData parsed(KWList doc) {
    SpectrumData d;
    d.parse(doc);
    // The move has to follow parse, which still needs the list's contents.
    d.document = std::move(doc);
    return d;
}

double key_double(const SpectrumData& d, std::u16string_view key) {
    // NaN equals nothing, so a missing key also fails the caller's comparison instead of passing
    // on a leftover value.
    double v = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(kw_get_double(d.document, key, &v)) << to_utf8(key);
    return v;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want) {
    // A fatal assertion leaves only this helper, not the calling test; it keeps the loop from
    // indexing past the shorter vector.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

TEST(SpectrumTransforms, FilterSmoothsAndRewritesTheDocument) {
    SpectrumData d = parsed({{u"Spectrum", {u"10 10 40 10 10", 0}}});
    const double c[] = {0.25, 0.5, 0.25};
    apply_filter(d, c);
    // The second point is 0.25*10 + 0.5*10 + 0.25*40 = 17.5 and the middle one 2.5 + 20 + 2.5 =
    // 25. The end points stay at 10, so the missing neighbour does not pull them down.
    expect_near_all(d.counts, {10, 17.5, 25, 17.5, 10});
    // The errors are the square roots of the smoothed counts, for example sqrt(25) = 5, not the
    // old errors carried along.
    expect_near_all(d.stddevs, {std::sqrt(10), std::sqrt(17.5), 5, std::sqrt(17.5), std::sqrt(10)});
    std::vector<double> written;
    ASSERT_TRUE(kw_get_numbers(d.document, u"Spectrum", written));
    expect_near_all(written, d.counts);
}

TEST(SpectrumTransforms, DecimateChannelSpectrum) {
    SpectrumData d = parsed({{u"FirstChannel", {u"1", 0}},
                             {u"ZeroChannel", {u"3", 0}},
                             {u"ChannelPrice(mm/s)", {u"0.1", 0}},
                             {u"ChannelPrice(kOe)", {u"2", 0}},
                             {u"Spectrum", {u"1 2 3 4 5", 0}}});
    ASSERT_TRUE(decimate(d));
    // Channels 1+2 and 3+4 merge; the fifth has no partner and is dropped.
    EXPECT_EQ(d.counts, (std::vector<double>{3, 7}));
    expect_near_all(d.stddevs, {std::sqrt(3), std::sqrt(7)});
    EXPECT_EQ(key_double(d, u"ChannelPrice(mm/s)"), 0.2);
    EXPECT_EQ(key_double(d, u"ChannelPrice(kOe)"), 4);
    // The first pair lay at -0.2 and -0.1, so its centre is -0.15. With the doubled price, (1 -
    // 1.75) * 0.2 gives that same x, which is why the zero channel becomes fractional.
    EXPECT_EQ(key_double(d, u"ZeroChannel"), 1.75);
    expect_near_all(d.x_values, {-0.15, 0.05});
}

// Neighbouring channels merge whatever the sign of the price; the points
// of a negative price lie in reverse channel order.
TEST(SpectrumTransforms, DecimateNegativePriceMergesChannels) {
    SpectrumData d = parsed({{u"FirstChannel", {u"1", 0}},
                             {u"ZeroChannel", {u"3", 0}},
                             {u"ChannelPrice(mm/s)", {u"-0.1", 0}},
                             {u"Spectrum", {u"1 2 3 4 5", 0}},
                             {u"StdDevSpectrum", {u"1 2 3 4 5", 0}}});
    ASSERT_TRUE(decimate(d));
    // Channels 1 to 5 lie at 0.2, 0.1, 0, -0.1 and -0.2. Pair 1+2 is centred on 0.15 and pair 3+4
    // on -0.05, and the points are kept in rising x. Pairing in x order would join channels 5 and
    // 4 instead and give 9.
    expect_near_all(d.x_values, {-0.05, 0.15});
    EXPECT_EQ(d.counts, (std::vector<double>{7, 3}));
    // Given errors add in quadrature: sqrt(3*3 + 4*4) = 5 and sqrt(1 + 4) = sqrt(5).
    expect_near_all(d.stddevs, {5, std::sqrt(5)});
    std::vector<double> written;
    ASSERT_TRUE(kw_get_numbers(d.document, u"Spectrum", written));
    // The document keeps channel order, so its lists run opposite to the points in memory.
    EXPECT_EQ(written, (std::vector<double>{3, 7}));
    ASSERT_TRUE(kw_get_numbers(d.document, u"StdDevSpectrum", written));
    expect_near_all(written, {std::sqrt(5), 5});
}

TEST(SpectrumTransforms, DecimateUncalibratedAndVelocitySpectra) {
    SpectrumData c = parsed({{u"Spectrum", {u"1 2 3 4 5 6", 0}}});
    ASSERT_TRUE(decimate(c));
    EXPECT_EQ(c.counts, (std::vector<double>{3, 7, 11}));
    // Without a calibration the merged channels are numbered afresh from x = 0 at a price of 1,
    // instead of doubling the spacing to 2.
    EXPECT_EQ(key_double(c, u"ChannelPrice(mm/s)"), 1);
    EXPECT_EQ(key_double(c, u"ZeroChannel"), 1);
    EXPECT_EQ(c.x_values, (std::vector<double>{0, 1, 2}));

    SpectrumData v = parsed({{u"VelocitySpectrum", {u"-1 10 -0.5 20 0.5 30 1 40", 0}}});
    ASSERT_TRUE(decimate(v));
    // A velocity list merges neighbouring points: x is the mean, (-1 - 0.5) / 2 = -0.75, and the
    // counts add, 10 + 20 = 30.
    EXPECT_EQ(v.x_values, (std::vector<double>{-0.75, 0.75}));
    EXPECT_EQ(v.counts, (std::vector<double>{30, 70}));

    SpectrumData one = parsed({{u"Spectrum", {u"5", 0}}});
    const SpectrumData before = one;
    // A single channel has no partner, so the call reports false and leaves both counts and
    // document as they were.
    EXPECT_FALSE(decimate(one));
    EXPECT_EQ(one.counts, before.counts);
    EXPECT_EQ(one.document, before.document);
}

TEST(SpectrumTransforms, UniformAxisAndItsKeys) {
    SpectrumData d = parsed({{u"Spectrum", {u"1 2 3", 0}}});
    set_uniform_axis(d, 5, -2, 2);
    // Both ends are included, so five points have four steps: (2 - -2) / 4 = 1. Zero then falls on
    // channel 3, counting from 1.
    EXPECT_EQ(d.x_values, (std::vector<double>{-2, -1, 0, 1, 2}));
    EXPECT_EQ(d.counts, std::vector<double>(5, 0.0));
    EXPECT_EQ(d.stddevs, std::vector<double>(5, 0.0));
    EXPECT_EQ(key_double(d, u"ChannelPrice(mm/s)"), 1);
    EXPECT_EQ(key_double(d, u"ZeroChannel"), 3);
    EXPECT_EQ(key_double(d, u"LastChannel"), 5);
    EXPECT_EQ(key_double(d, u"FirstChannel"), 1);
    // Rebuilding the axis from the keys alone must give the same points, or a saved document would
    // reload with a different axis.
    expect_near_all(channel_axis(d.document, 5), d.x_values);

    // One point defines no step. The refusal must come before anything is changed, so the five old
    // points remain.
    EXPECT_THROW(set_uniform_axis(d, 1, -2, 2), std::invalid_argument);
    EXPECT_EQ(d.x_values.size(), 5u);
    // An axis beyond the limit, one whose points share an x, or one whose
    // points lie too close together to be told apart, is refused.
    for (const auto& [from, to] :
         {std::pair{-1e300, 1e300}, std::pair{1e11, 1e11 + 1e-3}, std::pair{0.0, 1e-10}}) {
        // In the second case the step is about 1e-6, while doubles near 1e11 are about 1.5e-5
        // apart, so neighbouring points round to the same x.
        SCOPED_TRACE(from);
        EXPECT_THROW(set_uniform_axis(d, 1000, from, to), std::runtime_error);
        EXPECT_EQ(d.x_values, (std::vector<double>{-2, -1, 0, 1, 2}));
    }
}

// The field price of the new channels keeps the field a unit of x stands
// for, whatever the sign of either price; one a velocity list gives priced
// no channel and goes.
TEST(SpectrumTransforms, UniformAxisKeepsTheFieldPriceInStep) {
    // In the calibrated case 3 kOe per 0.1 mm/s is 30 kOe per mm/s, so a channel of 0.5 mm/s gets
    // 15. Two negative prices have the same ratio. Uncalibrated channels count as one unit of x
    // each, so 2 becomes 1.
    const struct {
        const char* what;
        KWList doc;
        std::optional<double> koe;  // after an axis of 0.5 mm/s a channel
    } cases[] = {
        {"calibrated",
         {{u"ChannelPrice(mm/s)", {u"0.1", 0}},
          {u"ChannelPrice(kOe)", {u"3", 0}},
          {u"Spectrum", {u"1 2 3", 0}}},
         15},
        {"falling channels",
         {{u"ChannelPrice(mm/s)", {u"-0.1", 0}},
          {u"ChannelPrice(kOe)", {u"-3", 0}},
          {u"Spectrum", {u"1 2 3", 0}}},
         15},
        {"uncalibrated", {{u"ChannelPrice(kOe)", {u"2", 0}}, {u"Spectrum", {u"1 2 3", 0}}}, 1},
        {"velocity list",
         {{u"ChannelPrice(kOe)", {u"2", 0}}, {u"VelocitySpectrum", {u"-1 5 0 6 1 7", 0}}},
         std::nullopt},
        {"without a field price",
         {{u"ChannelPrice(mm/s)", {u"0.1", 0}}, {u"Spectrum", {u"1 2 3", 0}}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpectrumData d = parsed(c.doc);
        // Nine points over a width of 4 give eight steps of 0.5.
        set_uniform_axis(d, 9, -2, 2);
        EXPECT_EQ(key_double(d, u"ChannelPrice(mm/s)"), 0.5);
        if (c.koe)
            EXPECT_NEAR(key_double(d, u"ChannelPrice(kOe)"), *c.koe, 1e-12);
        else
            EXPECT_FALSE(kw_has(d.document, u"ChannelPrice(kOe)"));
    }
}

TEST(SpectrumTransforms, SimulateWithoutNoiseIsTheModel) {
    SpectrumData d;
    CurveModel m([](double x) { return 1000 - 100 * x * x; });
    simulate(d, 11, -1, 1, false, m, {});
    ASSERT_EQ(d.counts.size(), 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(d.counts[i], 1000 - 100 * d.x_values[i] * d.x_values[i]);
    expect_near_all(d.stddevs, [&] {
        std::vector<double> s;
        for (double c : d.counts) s.push_back(std::sqrt(c));
        return s;
    }());
}

// Means that are negative, NaN or infinite must yield a count of 0, while a usable mean is still
// sampled.
TEST(SpectrumTransforms, SimulateNoiseNeverSamplesABadMean) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    SpectrumData d;
    CurveModel m([&](double x) {
        if (x < -0.5) return -50.0;
        if (x < 0) return nan;
        if (x < 0.5) return inf;
        return 1e6;
    });
    // The generator is shared, so seeding it just before the call fixes the draws whatever ran
    // earlier.
    noise_generator().seed(7);
    simulate(d, 40, -1, 1, true, m, {});
    for (size_t i = 0; i < d.counts.size(); ++i) {
        const double x = d.x_values[i];
        if (x < 0.5) {
            EXPECT_EQ(d.counts[i], 0) << x;
        } else {
            // The counting error of 1e6 is sqrt(1e6) = 1000, so the band is six standard
            // deviations wide on either side.
            EXPECT_NEAR(d.counts[i], 1e6, 6000) << x;
            EXPECT_EQ(d.counts[i], std::floor(d.counts[i]));
        }
    }
}

TEST(SpectrumTransforms, DifferenceWithAModel) {
    SpectrumData d = parsed({{u"VelocitySpectrum", {u"-1 995 1 1005", 0}}});
    CurveModel m([](double) { return 990.0; });
    set_difference(d, 1000, m, {});
    // The residual is put on the given level: 1000 + 995 - 990 = 1005 and 1000 + 1005 - 990 =
    // 1015. The errors are then taken from these new counts.
    EXPECT_EQ(d.counts, (std::vector<double>{1005, 1015}));
    expect_near_all(d.stddevs, {std::sqrt(1005), std::sqrt(1015)});
    EXPECT_EQ(d.absorption_estimate.baseline, 1015);
}

}  // namespace
}  // namespace ost
