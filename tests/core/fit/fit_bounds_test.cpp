/*
 * Checks the limits of a single fit parameter: how a lower and upper value select the kind of
 * bound, and how that bound then clamps a value, reports a violation or a value at the limit, and
 * measures how far a move can go.
 */
#include "core/fit/fit_bounds.h"

#include <limits>

#include <gtest/gtest.h>

namespace ost {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(FitBound, KindFromLimits) {
    struct Case {
        double lower, upper;
        FitBoundKind kind;
        double value, scale, half_width;
    };
    // Equal, reversed or NaN limits give no bound, and so do two infinities of the same sign. With
    // limits 2 and 6, value is the midpoint (2 + 6) / 2 = 4 and half_width is (6 - 2) / 2 = 2; a
    // one-sided bound stores the limit itself in value.
    const Case cases[] = {
        {-inf, inf, FitBoundKind::none, 0, 0, 0}, {2, 2, FitBoundKind::none, 0, 0, 0},
        {3, 2, FitBoundKind::none, 0, 0, 0},      {nan, 2, FitBoundKind::none, 0, 0, 0},
        {1, nan, FitBoundKind::none, 0, 0, 0},    {-inf, 4, FitBoundKind::upper, 4, 0, 0},
        {6, inf, FitBoundKind::lower, 6, 0, 0},   {2, 6, FitBoundKind::both, 4, 0.5, 2},
        {inf, inf, FitBoundKind::none, 0, 0, 0},  {-inf, -inf, FitBoundKind::none, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const FitBound b = FitBound::from_limits(c.lower, c.upper);
        EXPECT_EQ(b.kind, c.kind) << c.lower << " " << c.upper;
        EXPECT_EQ(b.value, c.value);
        EXPECT_EQ(b.scale, c.scale);
        EXPECT_EQ(b.half_width, c.half_width);
    }
}

TEST(FitBound, ClampViolationAndLimit) {
    const FitBound both = FitBound::from_limits(2, 6);
    const FitBound lower = FitBound::from_limits(2, inf);
    const FitBound upper = FitBound::from_limits(-inf, 6);
    const FitBound none = FitBound::from_limits(-inf, inf);
    struct Case {
        const FitBound& b;
        double p, clamped;
        bool violated, at_limit;
    };
    // Being at the limit has a tolerance: 5e-6 inside still counts, 2e-5 doesn't.
    const Case cases[] = {
        {both, 1, 2, true, false},
        {both, 7, 6, true, false},
        {both, 4, 4, false, false},
        {both, 2 + 1e-6, 2 + 1e-6, false, true},
        {both, 6, 6, false, true},
        {lower, 1, 2, true, false},
        {lower, 2 + 5e-6, 2 + 5e-6, false, true},
        {lower, 9, 9, false, false},
        {upper, 7, 6, true, false},
        {upper, 6 - 2e-5, 6 - 2e-5, false, false},
        {none, -1e300, -1e300, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(c.b.clamp(c.p), c.clamped);
        EXPECT_EQ(c.b.violated_by(c.p), c.violated);
        // The at_limit column is compared only for values within the bound; in the violated rows
        // it has no effect.
        if (!c.violated) {
            EXPECT_EQ(c.b.at_limit(c.p), c.at_limit);
        }
    }
}

// The fraction of a move that reaches the limit it points at.
TEST(FitBound, FractionToLimit) {
    // From 3, a move of +6 meets 6 after 3/6 of its length, and a move of -4 meets 2 after 1/4.
    // The size of the result is that share, and its sign follows the move.
    const FitBound both = FitBound::from_limits(2, 6);
    EXPECT_DOUBLE_EQ(both.fraction_to_limit(3, 6), 0.5);     // up to 6
    EXPECT_DOUBLE_EQ(both.fraction_to_limit(3, -4), -0.25);  // down to 2
    EXPECT_DOUBLE_EQ(FitBound::from_limits(2, inf).fraction_to_limit(3, -4), -0.25);
    EXPECT_DOUBLE_EQ(FitBound::from_limits(-inf, 6).fraction_to_limit(3, 6), 0.5);
    // Plain division would give 3 / 1e-21 = 3e21; a move this small yields 1 instead.
    EXPECT_EQ(both.fraction_to_limit(3, 1e-21), 1);
}

}  // namespace
}  // namespace ost
