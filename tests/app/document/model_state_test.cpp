#include "app/document/model_state.h"

#include <cmath>
#include <numbers>

#include "tests/app/document/document_fixtures.h"

namespace ost {
namespace {

using namespace test;

TEST(ModelState, ANewDocumentIsEmptyAndUnmodified) {
    ModelState doc;
    EXPECT_TRUE(doc.model.subspecs.empty());
    EXPECT_TRUE(doc.values.empty() && doc.shown_values.empty() && doc.flags.empty() &&
                doc.lower_bounds.empty() && doc.upper_bounds.empty());
    EXPECT_EQ(doc.covariance.rows + doc.covariance.columns, 0u);
    EXPECT_EQ(doc.null_space.rows + doc.null_space.columns, 0u);
    for (const UndoStack* s : {&doc.model_undo, &doc.spectrum_undo}) {
        EXPECT_EQ(s->position, 0u);
        EXPECT_FALSE(s->is_modified());
    }
    // Absorption, with the estimate of an empty spectrum.
    EXPECT_DOUBLE_EQ(doc.model.scale, -3e5 * std::numbers::pi);
    EXPECT_DOUBLE_EQ(doc.model.N0, 1e7);
}

TEST(ModelState, AParameterIsFittedOnlyWhenFlaggedUnlockedAndFree) {
    ModelState doc;
    build_example(doc);
    const std::size_t gamma1 = first_param(doc, kL1) + 2;
    const std::size_t gamma2 = first_param(doc, kL2) + 2;  // linked to gamma1
    doc.flags[gamma1] = doc.flags[gamma2] = 1;
    EXPECT_TRUE(doc.is_param_fitted(gamma1));
    EXPECT_FALSE(doc.is_param_fitted(gamma2)) << "linked";
    doc.flags[gamma1] = 3;
    EXPECT_FALSE(doc.is_param_fitted(gamma1)) << "its sub-spectrum is locked";
    doc.flags[gamma1] = 0;
    EXPECT_FALSE(doc.is_param_fitted(gamma1));
    try {
        doc.is_param_fitted(doc.values.size());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid variable index");
    }
}

TEST(ModelState, AddingASubSpectrumGrowsEveryVectorAndClearsTheFit) {
    ModelState doc;
    build_example(doc);
    const std::size_t n = doc.values.size();
    doc.covariance = DenseMatrix(n, n);
    doc.covariance.values.assign(n * n, 0.5);
    doc.null_space = DenseMatrix(n, 2);
    doc.add_new_subspec(2, *doc.spectrum.estimate(false), make(u"Lorentz singlet"), true);
    EXPECT_TRUE(layout_holds(doc));
    EXPECT_EQ(doc.values.size(), n + 3);
    EXPECT_EQ(doc.covariance.rows + doc.covariance.columns, 0u);
    EXPECT_TRUE(doc.covariance.values.empty());
    EXPECT_EQ(doc.null_space.rows + doc.null_space.columns, 0u);
}

}  // namespace
}  // namespace ost
