/*
 * Checks the in-memory record of a spectrum: parallel arrays of positions, counts and deviations,
 * the document that goes with them, and a pair of estimates, one for absorption and one for
 * emission. The tests fill the public arrays directly, so the estimates keep their old values
 * until update_estimates is called. Lookups, the deletion of a range, copying, moving and the
 * matrix view are tried on small data, with empty records and a null matrix among them.
 */
#include "core/spectrum/spectrum_data.h"

#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/numeric/dense_matrix.h"

namespace ost {
namespace {

// Counts start at 100 and deviations at 10, both rising by one per point, so a value left after an
// edit tells which point it came from.
SpectrumData with_axis(std::vector<double> x) {
    SpectrumData d;
    d.x_values = std::move(x);
    for (size_t i = 0; i < d.x_values.size(); ++i) {
        d.counts.push_back(100.0 + double(i));
        d.stddevs.push_back(10.0 + double(i));
    }
    return d;
}

TEST(SpectrumData, DefaultConstructed) {
    SpectrumData d;
    EXPECT_TRUE(d.x().empty());
    EXPECT_TRUE(d.y().empty());
    EXPECT_TRUE(d.stddev().empty());
    EXPECT_TRUE(d.document.empty());
    EXPECT_EQ(d.depth(), 2e6);
    EXPECT_EQ(d.estimate(false), &d.absorption_estimate);
    EXPECT_EQ(d.estimate(false)->baseline, 1e7);
    EXPECT_EQ(d.estimate(true), &d.emission_estimate);
    EXPECT_EQ(d.estimate(true)->baseline, 1e4);
    EXPECT_EQ(d.estimate(true)->depth, 1e4);
}

TEST(SpectrumData, ViewsReferToTheArrays) {
    SpectrumData d = with_axis({1, 2, 3});
    EXPECT_EQ(d.x().span().data(), d.x_values.data());
    EXPECT_EQ(d.y().at(1), 101);
    EXPECT_EQ(d.stddev().size(), 3u);
    // depth() gives the magnitude of the absorption estimate's depth, so the sign set here is
    // lost.
    d.absorption_estimate.depth = -7;
    EXPECT_EQ(d.depth(), 7);
}

TEST(SpectrumData, XClamped) {
    SpectrumData d = with_axis({1, 2, 3});
    EXPECT_EQ(d.x_clamped(-1), 1);
    EXPECT_EQ(d.x_clamped(0), 1);
    EXPECT_EQ(d.x_clamped(2), 3);
    EXPECT_EQ(d.x_clamped(7), 3);
    EXPECT_EQ(SpectrumData().x_clamped(0), 0);
    EXPECT_EQ(SpectrumData().x_clamped(-3), 0);
}

TEST(SpectrumData, UpperIndex) {
    SpectrumData d = with_axis({1, 2, 2, 3});
    // The result is the first index whose x is greater than the argument: for 2 it lies past both
    // equal points, at 3. Beyond the last point it is 4, the size, which is no valid index.
    EXPECT_EQ(d.upper_index(2), 3u);
    EXPECT_EQ(d.upper_index(0), 0u);
    EXPECT_EQ(d.upper_index(1.5), 1u);
    EXPECT_EQ(d.upper_index(5), 4u);
    EXPECT_EQ(SpectrumData().upper_index(1), 0u);
}

TEST(SpectrumData, DeleteRangeKeepsOutsidePointsAndDropsChannelKeys) {
    SpectrumData d = with_axis({-2, -1, 0, 1, 2});
    d.document = {{u"Comment", {u"c", 0}},     {u"ChannelPrice(mm/s)", {u"0.1", 0}},
                  {u"ZeroChannel", {u"3", 0}}, {u"Spectrum", {u"1 2 3 4 5", 2}},
                  {u"Data", {u"1", 0}},        {u"Data", {u"2", 0}},
                  {u"FirstChannel", {u"1", 0}}};
    // Both ends belong to the range, so -1 and 1 go too and the points with index 0 and 4 stay.
    // The calibration keys and the data lists leave the document, both "Data" entries included,
    // while "FirstChannel" stays.
    d.delete_range(-1, 1);
    EXPECT_EQ(d.x_values, (std::vector<double>{-2, 2}));
    EXPECT_EQ(d.counts, (std::vector<double>{100, 104}));
    EXPECT_EQ(d.stddevs, (std::vector<double>{10, 14}));
    KWList want{{u"Comment", {u"c", 0}}, {u"FirstChannel", {u"1", 0}}};
    EXPECT_EQ(d.document, want);

    // The keys go even when no point does; NaN positions are dropped.
    SpectrumData e = with_axis({-5, NAN, 5});
    e.document = {{u"ZeroChannel", {u"3", 0}}};
    // NaN is neither below 0 nor above 1, so it does not count as lying outside the range.
    e.delete_range(0, 1);
    EXPECT_EQ(e.x_values, (std::vector<double>{-5, 5}));
    EXPECT_EQ(e.counts, (std::vector<double>{100, 102}));
    EXPECT_TRUE(e.document.empty());
}

TEST(SpectrumData, ToSpan2d) {
    span2d none = to_span2d(nullptr);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.stride, 0u);
    EXPECT_EQ(none.rows, 0u);
    EXPECT_EQ(none.columns, 0u);
    EXPECT_TRUE(none.empty());

    DenseMatrix m(3, 3);
    for (size_t i = 0; i < 9; ++i) m.values[i] = double(i);
    span2d v = to_span2d(&m);
    EXPECT_EQ(v.data, m.values.data());
    EXPECT_EQ(v.stride, 3u);
    EXPECT_EQ(v.rows, 3u);
    EXPECT_EQ(v.columns, 3u);
    // Rows lie one after another, so element (2, 1) is value 2 * 3 + 1 = 7.
    EXPECT_EQ(v(2, 1), 7);

    // Unequal sides reveal a mix-up of rows and columns that the square matrix hides.
    DenseMatrix r(2, 4);
    span2d w = to_span2d(&r);
    EXPECT_EQ(w.stride, 4u);
    EXPECT_EQ(w.rows, 2u);
    EXPECT_EQ(w.columns, 4u);
}

TEST(SpectrumData, CopyIsDeepAndMoveEmptiesTheSource) {
    SpectrumData d = with_axis({0, 1, 2, 3, 4, 5});
    d.counts = {10, 10, 2, 10, 10, 10};
    d.document = {{u"Comment", {u"x", 0}}};
    // Gives the record computed estimates, so that the comparison with the copy below does not
    // merely compare defaults.
    d.update_estimates();
    ASSERT_TRUE(d.absorption_estimate.valid);

    SpectrumData c = d;
    EXPECT_NE(c.x_values.data(), d.x_values.data());
    EXPECT_EQ(c.counts, d.counts);
    EXPECT_EQ(c.document, d.document);
    EXPECT_EQ(c.absorption_estimate.baseline, d.absorption_estimate.baseline);

    SpectrumData m = std::move(d);
    EXPECT_TRUE(d.x_values.empty());
    EXPECT_TRUE(d.counts.empty());
    EXPECT_TRUE(d.stddevs.empty());
    EXPECT_TRUE(d.document.empty());
    EXPECT_EQ(m.counts, c.counts);

    SpectrumData a;
    a = std::move(m);
    EXPECT_TRUE(m.x_values.empty());
    EXPECT_TRUE(m.document.empty());
    EXPECT_EQ(a.document, c.document);
}

TEST(SpectrumData, UpdateEstimatesKeepsEmissionCopyInStep) {
    SpectrumData d = with_axis({0, 1, 2, 3, 4, 5, 6, 7});
    d.counts = {50, 50, 50, 900, 50, 50, 50, 50};
    d.update_estimates();
    EXPECT_TRUE(d.absorption_estimate.valid);
    SpectrumEstimate want = d.absorption_estimate;
    // apply(true) turns this copy of the absorption estimate into the values the emission estimate
    // must hold.
    want.apply(true);
    EXPECT_EQ(d.emission_estimate.baseline, want.baseline);
    EXPECT_EQ(d.emission_estimate.depth, want.depth);
    EXPECT_EQ(d.emission_estimate.area, want.area);

    // No points: back to the defaults.
    SpectrumData e;
    // A value that differs from the default, so the reset by update_estimates can be seen.
    e.absorption_estimate.baseline = 3;
    e.update_estimates();
    EXPECT_EQ(e.absorption_estimate.baseline, 1e7);
    EXPECT_EQ(e.emission_estimate.baseline, 1e4);
}

}  // namespace
}  // namespace ost
