/*
 * Pins down three rules of parameter descriptors: how long names are cut, how far a wheel step
 * moves each quantity, and which quantities may be linked.
 */
#include "core/subspec/param_desc.h"

#include <gtest/gtest.h>

namespace ost {
namespace {

TEST(ParamDesc, RuntimeDescriptorsAreCutToSevenUnits) {
    const ParamDesc d = make_param_desc(u"I123456789", u"%.10e", quantity::any, -1, 2, true);
    EXPECT_EQ(d.name_view(), u"I123456");
    // Seven units plus the terminator at index 7: of the ten units in "I123456789" the last three
    // are dropped, while "Γ₂/Γ₁" has five and stays whole.
    EXPECT_EQ(d.name[7], u'\0');
    EXPECT_EQ(d.format_view(), u"%.10e");
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.min, -1);
    EXPECT_EQ(d.max, 2);
    EXPECT_TRUE(d.freeByDefault);
    const ParamDesc e = make_param_desc(u"Γ₂/Γ₁", u"%.3f", quantity::width_ratio, 0, 1, false);
    EXPECT_EQ(e.name_view(), u"Γ₂/Γ₁");
}

TEST(ParamDesc, WheelStepsByQuantityCode) {
    const struct {
        int32_t kind;
        double step;
    } rows[] = {{0, 0.01},   {1, 0.01},  {5, 0.01}, {6, 0.1},   {7, 1000}, {8, 0.01}, {12, 0.5},
                {13, 0.5},   {16, 1},    {17, 0},   {18, 0.3},  {20, 0},   {21, 1},   {23, 0.001},
                {24, 0.001}, {25, 0.05}, {26, 0.1}, {27, 0.01}, {28, 0},   {-1, 0},   {1000, 0}};
    // Codes outside the table, such as -1 and 1000, give a step of 0.
    for (const auto& r : rows) EXPECT_EQ(wheel_step(r.kind), r.step) << r.kind;
}

TEST(ParamDesc, LinkSourcesByQuantityCode) {
    EXPECT_TRUE(link_kind_compatible(quantity::shift, quantity::shift));
    EXPECT_TRUE(link_kind_compatible(quantity::shift, quantity::any));
    EXPECT_FALSE(link_kind_compatible(quantity::shift, quantity::width));
    // The rule is not symmetric: `any` is accepted as the second argument for a shift, but not the
    // other way round.
    EXPECT_FALSE(link_kind_compatible(quantity::any, quantity::shift));
    EXPECT_TRUE(link_kind_compatible(quantity::any, quantity::any));
}

}  // namespace
}  // namespace ost
