/*
 * Checks the undo records that change numbers inside a model whose structure stays as it is:
 * weights, flags, values, bounds and scale. The fixture builds a fresh example for each test. A
 * record makes its change when constructed, and push then stores it for undo, unless it changed
 * nothing. set_param stores its own record and also updates the values linked to the one it sets.
 */
#include <limits>

#include "tests/app/document/document_fixtures.h"

namespace ost::value_records_tests {
namespace {

using namespace test;
using MS = ModelState;
// Given as an end, this reaches past the last parameter and so means the rest of the vector.
constexpr std::size_t all = std::numeric_limits<std::size_t>::max();

struct ValueRecords : ::testing::Test {
    ModelState doc;
    void SetUp() override { build_example(doc); }

    Distribution& dist(std::size_t position) {
        return *distribution_of(doc.model.subspecs[position]->subspec.get());
    }
    void push(ChangeRecordPtr r) { doc.model_undo.push(std::move(r)); }
};

TEST_F(ValueRecords, WeightValuesScaleOrSetAndAreClamped) {
    struct Case {
        double value;
        std::vector<double> expected;
    };
    // A negative value scales by its size, others set the weight, and the result is kept within
    // 1e-5 and 1e5. For -2 the weights 1, 1e-6 and 6e4 give 2, 2e-6 and 1.2e5, and the last two
    // are clamped.
    const Case cases[] = {{-2, {2, 1e-5, 1e5}}, {0, {1e-5, 1e-5, 1e-5}}, {3e5, {1e5, 1e5, 1e5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<double> w = dist(kDA).point_weights();
        w[0] = 1;
        w[1] = 1e-6;
        w[2] = 6e4;
        dist(kDA).set_point_weights(w);
        push(std::make_shared<MS::ChangeRecordDistYDev>(doc, 0, 0, 3, c.value));
        const std::vector<double>& now = dist(kDA).point_weights();
        EXPECT_EQ(std::vector<double>(now.begin(), now.begin() + 3), c.expected);
        EXPECT_EQ(now[3], w[3]) << "outside the run";
        doc.model_undo.undo();
        // The old 1e-6 lies below the clamp, so undo must put back the stored weights, not divide
        // by the factor.
        EXPECT_EQ(dist(kDA).point_weights(), w);
    }
}

TEST_F(ValueRecords, WeightRecordsForAMissingDistributionDoNothing) {
    const Snapshot before = snapshot(doc);
    push(std::make_shared<MS::ChangeRecordDistYDev>(doc, 7, 0, all, 2.0));
    push(std::make_shared<MS::ChangeRecordDistYDevAll>(doc, 7, std::vector<double>{1, 2}));
    EXPECT_EQ(doc.model_undo.records().size(), 0u);
    EXPECT_TRUE(same(snapshot(doc), before));
}

TEST_F(ValueRecords, LockWithMaskZeroTogglesBits) {
    const std::size_t f = first_param(doc, kL1);
    doc.flags[f] = 1;
    doc.flags[f + 1] = 3;
    // With mask 0 the value 2 is XORed into each flag: 1 becomes 3 and 3 becomes 1.
    push(std::make_shared<MS::ChangeRecordLock>(doc, f, f + 2, 0, 2));
    EXPECT_EQ(doc.flags[f], 3);
    EXPECT_EQ(doc.flags[f + 1], 1);
    doc.model_undo.undo();
    EXPECT_EQ(doc.flags[f], 1);
    EXPECT_EQ(doc.flags[f + 1], 3);
    // Mask 1 with value 0 clears bit 0 up to the end.
    push(std::make_shared<MS::ChangeRecordLock>(doc, f, all, 1, 0));
    for (std::size_t i = f; i < doc.flags.size(); ++i) EXPECT_EQ(doc.flags[i] & 1, 0);
}

TEST_F(ValueRecords, AValueNothingReadsChangesAloneAReadOneMovesItsDependents) {
    const std::size_t delta1 = first_param(doc, kL1) + 1;  // read by "split" only
    const std::size_t gamma1 = first_param(doc, kL1) + 2;  // Γ of line 2 follows it
    const std::size_t gamma2 = first_param(doc, kL2) + 2;
    const std::size_t i1 = first_param(doc, kL1);  // 0.25 × twice = I of line 2 / 2
    const std::size_t i2 = first_param(doc, kL2);

    std::vector<double> expected = doc.values;
    expected[delta1] = 0.7;
    doc.set_param(delta1, 0.7);
    EXPECT_EQ(doc.values, expected);

    EXPECT_TRUE(doc.set_param(gamma1, 0.45));
    EXPECT_EQ(doc.values[gamma2], 0.45);
    doc.set_param(i1, 8);
    // 0.25 × (2 × 8) = 4, by way of the expression between the two lines.
    EXPECT_EQ(doc.values[i2], 4);
    doc.model_undo.undo();
    doc.model_undo.undo();
    EXPECT_EQ(doc.values[gamma2], doc.values[gamma1]);
    EXPECT_EQ(doc.values[i2], doc.values[i1] * 0.5);
    // The undos took back i1 and then gamma1, so one redo applies gamma1 alone.
    doc.model_undo.redo();
    EXPECT_EQ(doc.values[gamma2], 0.45);
}

TEST_F(ValueRecords, TogglingTheDirectionTwiceAndUndoingRestoresTheScale) {
    const double scale = doc.model.scale;
    const double n0 = doc.model.N0;
    ASSERT_LT(scale, 0);
    push(std::make_shared<MS::ChangeRecordDir>(doc, true));
    EXPECT_GT(doc.model.scale, 0);
    EXPECT_EQ(doc.model.scale, std::fabs(doc.spectrum.estimate(true)->area));
    push(std::make_shared<MS::ChangeRecordDir>(doc, false));
    // Each record has to keep the old scale and N0, since a new estimate need not equal the
    // example's scale.
    doc.model_undo.undo();
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.scale, scale);
    EXPECT_EQ(doc.model.N0, n0);
}

TEST_F(ValueRecords, ValueRecordsLeaveShownValuesAndTheFitAlone) {
    const std::size_t n = doc.values.size();
    doc.covariance.values.assign(n * n, 1.0);
    // No record below writes 9, so a copy into shown_values would be seen.
    doc.shown_values.assign(n, 9.0);
    push(std::make_shared<MS::ChangeRecordParams>(doc, 0, all, 2.0));
    push(std::make_shared<MS::ChangeRecordA0>(doc, std::vector<double>(n, 3.0)));
    push(std::make_shared<MS::ChangeRecordBounds>(doc, 0, 1, -1, 2, 0));
    EXPECT_EQ(doc.shown_values, std::vector<double>(n, 9.0));
    EXPECT_EQ(doc.covariance.values, std::vector<double>(n * n, 1.0));
    EXPECT_EQ(doc.lower_bounds[0], -1);
    // A0 takes exactly one value per parameter; one too many is refused.
    EXPECT_THROW(MS::ChangeRecordA0(doc, std::vector<double>(n + 1)), std::invalid_argument);
}

}  // namespace
}  // namespace ost::value_records_tests
