/*
 * Takes a new or a small example document, changes it through direct calls and undo records, and
 * checks what it holds afterwards. The checks follow the vectors that run parallel to the
 * parameters, the rule for which parameters count as fitted, and the matrices a fit leaves behind.
 * The covariance cases depend on their order: prepare the document, hand over the matrices, edit,
 * then undo once. Each test, and each covariance case, builds its own document, so none depends on
 * what another left.
 */
#include "app/document/model_state.h"

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

#include "app/document/change_records.h"
#include "tests/app/document/document_fixtures.h"

namespace ost {
namespace {

using namespace test;

TEST(ModelState, ANewDocumentIsEmptyAndUnmodified) {
    ModelState doc;
    EXPECT_TRUE(doc.model.subspecs.empty());
    EXPECT_TRUE(doc.values.empty() && doc.shown_values.empty() && doc.flags.empty() &&
                doc.lower_bounds.empty() && doc.upper_bounds.empty());
    // The counts are unsigned, so a sum of zero means that both are zero.
    EXPECT_EQ(doc.covariance.rows + doc.covariance.columns, 0u);
    EXPECT_EQ(doc.null_space.rows + doc.null_space.columns, 0u);
    for (const UndoStack* s : {&doc.model_undo, &doc.spectrum_undo}) {
        EXPECT_EQ(s->position(), 0u);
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
    // 3 keeps the bit that 1 set and adds the next one, so the parameter is still flagged and the
    // added bit alone makes the answer false.
    doc.flags[gamma1] = 3;
    EXPECT_FALSE(doc.is_param_fitted(gamma1)) << "its sub-spectrum is locked";
    doc.flags[gamma1] = 0;
    EXPECT_FALSE(doc.is_param_fitted(gamma1));
    try {
        // The first index past the end, the nearest one that must be refused.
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
    // Filled and given a size first, so that the checks below can tell an emptied matrix from one
    // that was never set.
    doc.covariance.values.assign(n * n, 0.5);
    doc.null_space = DenseMatrix(n, 2);
    doc.add_new_subspec(2, *doc.spectrum.estimate(false), make(u"Lorentz singlet"), true);
    EXPECT_TRUE(layout_holds(doc));
    // A Lorentz singlet brings three parameters: I, δ and Γ.
    EXPECT_EQ(doc.values.size(), n + 3);
    EXPECT_EQ(doc.covariance.rows + doc.covariance.columns, 0u);
    EXPECT_TRUE(doc.covariance.values.empty());
    EXPECT_EQ(doc.null_space.rows + doc.null_space.columns, 0u);
}

// After a fit, the covariance holds while which parameters are fitted,
// every link and the texts a link follows are as they were at the fit: an
// edit of one of them ends it, taken back it holds again. Values, bounds,
// ranges and expressions that no link follows leave it; a change of the
// parameter layout empties it for good.
TEST(ModelState, TheCovarianceHoldsWhileTheFittedParametersAndLinksAreAsAtTheFit) {
    // An empty `before` is skipped. `holds_back` differs from `holds` where the undo restores what
    // the fit relied on; it stays false where the edit emptied the matrix.
    struct Case {
        const char* what;
        std::function<void(ModelState&)> before;  // before the fit
        std::function<void(ModelState&)> edit;
        bool holds;       // after the edit
        bool holds_back;  // after its undo
    };
    const auto delta1 = [](const ModelState& d) { return first_param(d, kL1) + 1; };
    // L2's I follows the expression "twice": freed.
    const auto no_expression_link = [](ModelState& d) {
        // The record describes the link as it stands, so source and factor are read from the model
        // instead of being written out again here.
        const ParamLink& l = d.model.subspecs[kL2]->links[0];
        d.model_undo.push(std::make_shared<ModelState::ChangeRecordDelLink>(
            d, LinkDesc{l.source, LinkKind::expression, kL2, 0, l.factor}));
    };
    const Case cases[] = {
        {"a value", nullptr, [&](ModelState& d) { d.set_param(delta1(d), 0.5); }, true, true},
        {"bounds", nullptr,
         [&](ModelState& d) {
             d.model_undo.push(std::make_shared<ModelState::ChangeRecordBounds>(
                 d, d.lower_bounds[delta1(d)], d.upper_bounds[delta1(d)], -3.0, 3.0, delta1(d)));
         },
         true, true},
        {"an excluded range", nullptr,
         [](ModelState& d) {
             d.model_undo.push(std::make_shared<ModelState::ChangeRecordAddXR>(d, 1.0, 1.5));
         },
         true, true},
        {"a lock", nullptr,
         [&](ModelState& d) { d.set_lock_flags(delta1(d), delta1(d) + 1, 0, 1); }, false, true},
        {"a sub-spectrum's lock", nullptr,
         [](ModelState& d) {
             const SubModel& s = *d.model.subspecs[kL1];
             d.set_lock_flags(s.first_param, s.first_param + s.param_count, 0, 2);
         },
         false, true},
        {"a lock of a linked parameter", nullptr,
         [](ModelState& d) {
             // L2's Γ follows L1's and so is not fitted even before the lock. Locking it leaves
             // the set of fitted parameters as it was, and the covariance holds.
             const std::size_t gamma2 = first_param(d, kL2) + 2;
             d.set_lock_flags(gamma2, gamma2 + 1, 0, 1);
         },
         true, true},
        {"a link", nullptr,
         [](ModelState& d) {
             d.set_link({ParamRef{kL2, 1}, LinkKind::param, kL1, 1, 2.0});
         },
         false, true},
        {"a link's factor", nullptr,
         [](ModelState& d) {
             // The same source and target as the link the example already has; only the factor is
             // new, and that is enough to end the covariance.
             d.set_link({ParamRef{kL1, 2}, LinkKind::param, kL2, 2, 2.0});
         },
         false, true},
        {"an unlink", nullptr, no_expression_link, false, true},
        {"the text a link follows", nullptr,
         [](ModelState& d) {
             d.model_undo.push(
                 std::make_shared<ModelState::ChangeRecordReplaceExpr>(d, u"twice", u"[1:I]*3", 0));
         },
         false, true},
        {"the text no link follows", no_expression_link,
         [](ModelState& d) {
             // The same edit as in the case before, but `before` has removed the link to "twice",
             // so no linked value depends on the text.
             d.model_undo.push(
                 std::make_shared<ModelState::ChangeRecordReplaceExpr>(d, u"twice", u"[1:I]*3", 0));
         },
         true, true},
        {"a distribution linked", nullptr,
         [](ModelState& d) { d.link_distribution(kDA, kDB, 2.0); }, false, true},
        {"a sub-spectrum added", nullptr,
         [](ModelState& d) {
             // The undo brings the old parameter count back but not the matrix, hence false twice.
             d.add_new_subspec(2, *d.spectrum.estimate(false), make(u"Lorentz singlet"), true);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelState doc;
        build_example(doc);
        if (c.before) c.before(doc);
        const std::size_t n = doc.values.size();
        DenseMatrix covariance(n, n);
        for (std::size_t k = 0; k < n; ++k) covariance(k, k) = 1e-4;
        doc.take_fit_matrices(std::move(covariance), {});
        // Without this check the cases that expect false would pass even if the covariance had
        // never held.
        ASSERT_TRUE(doc.covariance_holds());
        c.edit(doc);
        EXPECT_EQ(doc.covariance_holds(), c.holds);
        // One undo only: the edit has to be a single step of the history, and a link removed by
        // `before` stays removed.
        doc.model_undo.undo();
        EXPECT_EQ(doc.covariance_holds(), c.holds_back);
    }
    // No covariance, or one that does not cover the model, never holds.
    ModelState doc;
    build_example(doc);
    EXPECT_FALSE(doc.covariance_holds());
    const std::size_t n = doc.values.size();
    // Square, but one row and column short of the parameter count.
    doc.take_fit_matrices(DenseMatrix(n - 1, n - 1), {});
    EXPECT_FALSE(doc.covariance_holds());
}

}  // namespace
}  // namespace ost
