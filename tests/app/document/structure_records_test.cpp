/*
 * Makes structural edits to a whole document and checks what undo and redo bring back: parameter
 * vectors, links, expression texts, ranges and the spectrum. Some edits, such as delete_subspec,
 * store their own record; elsewhere the test pushes one by hand. Pushing only stores a record, so
 * the change itself comes from the record's constructor or from a call made before it.
 * layout_holds follows edits that move or resize slices, where the model and its vectors could
 * fall out of step.
 */
#include "tests/app/document/document_fixtures.h"
#include "tests/core/model/model_fakes.h"

namespace ost {
namespace {

using namespace test;
using MS = ModelState;

TEST(StructureRecords, DeletingALinkSourceAndUndoingBringsBackLinksSlicesAndTexts) {
    ModelState doc;
    build_example(doc);
    const std::vector<double> values = doc.values;
    const std::vector<std::uint8_t> flags = doc.flags;
    doc.delete_subspec(kL1);
    EXPECT_TRUE(layout_holds(doc));
    // The next line has moved down to position kL1, so this is the link that was at kL2. With its
    // source gone it must become free, not point at its own sub-spectrum.
    EXPECT_TRUE(doc.model.subspecs[kL1]->links[2].is_free()) << "Γ followed the deleted line";
    EXPECT_NE(doc.model.expressions[1].text, u"[2:δ]-[1:δ]");
    EXPECT_FALSE(doc.model.expressions[0].compiled);

    doc.model_undo.undo();
    EXPECT_TRUE(layout_holds(doc));
    EXPECT_EQ(doc.values, values);
    EXPECT_EQ(doc.flags, flags);
    EXPECT_EQ(doc.model.expressions[1].text, u"[2:δ]-[1:δ]");
    EXPECT_TRUE(doc.model.expressions[0].compiled);
    const ParamLink& gamma = doc.model.subspecs[kL2]->links[2];
    ASSERT_NE(gamma.param_source(), nullptr);
    EXPECT_EQ(*gamma.param_source(), (ParamRef{kL1, 2}));
    const ParamLink& area = doc.model.subspecs[kL2]->links[0];
    ASSERT_NE(area.expression_source(), nullptr) << "the link to the expression is back";
    EXPECT_EQ(area.factor, 0.25);
}

TEST(StructureRecords, AnEntryThatComesBackKeepsItsColour) {
    ModelState doc;
    build_example(doc);
    // Set directly, without a record of its own, so only the deletion's record can bring it back.
    doc.model.subspecs[kL1]->color = 0x123456;
    doc.delete_subspec(kL1);
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.subspecs[kL1]->color, 0x123456u);
}

// Sub-spectra of 4, 3, 2 and 4 parameters; values number the parameters.
void four_blocks(ModelState& doc) {
    std::size_t next = 0;
    for (std::size_t k : {4, 3, 2, 4}) {
        std::vector<std::u16string> names;
        for (std::size_t i = 0; i < k; ++i) names.push_back(fmt::format(u"p{}", i));
        std::vector<double> v;
        for (std::size_t i = 0; i < k; ++i) v.push_back(static_cast<double>(next++));
        // Values, flags and both bounds get the same numbers, so one expected list can check them
        // all. The four blocks hold 0–3, 4–6, 7–8 and 9–12.
        doc.add_subspec(doc.model.subspecs.size(), poly(u"P", names), v,
                        std::vector<std::uint8_t>(v.begin(), v.end()), v, v, {});
    }
    doc.shown_values = doc.values;
}

TEST(StructureRecords, MovingASubSpectrumRotatesItsSliceOfEveryVector) {
    ModelState doc;
    four_blocks(doc);
    // The move comes first, as the record below only notes the two positions. Block 1 (4, 5, 6)
    // lands at position 3, and 7–8 and 9–12 close up before it.
    doc.move_subspec(1, 3);
    doc.model_undo.push(std::make_shared<MS::ChangeRecordMoveModel>(doc, 1, 3));
    const std::vector<double> moved = {0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 4, 5, 6};
    EXPECT_EQ(doc.values, moved);
    for (const auto* v : {&doc.shown_values, &doc.lower_bounds, &doc.upper_bounds})
        EXPECT_EQ(*v, moved);
    EXPECT_EQ(doc.flags, std::vector<std::uint8_t>(moved.begin(), moved.end()));
    EXPECT_TRUE(layout_holds(doc));
    doc.model_undo.undo();
    EXPECT_EQ(doc.values, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // Towards the start.
    doc.move_subspec(3, 0);
    EXPECT_EQ(doc.values, (std::vector<double>{9, 10, 11, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(StructureRecords, RedoOfAWholeModelShowsItsValuesAndEmptiesTheFit) {
    ModelState doc, other;
    build_example(doc);
    other.add_new_subspec(0, SpectrumEstimate(), make(u"Lorentz singlet"), true);
    other.values = {1, 2, 3};
    doc.model_undo.push(std::make_shared<MS::ChangeRecordWholeModel>(
        doc, other.model, other.values, other.flags, other.lower_bounds, other.upper_bounds));
    doc.model_undo.undo();
    // Filled while the record is undone, so that it is the redo that has to empty them.
    doc.covariance = DenseMatrix(3, 3);
    doc.covariance.values.assign(9, 1.0);
    doc.null_space = DenseMatrix(3, 3);
    doc.model_undo.redo();
    EXPECT_EQ(doc.shown_values, other.values);
    EXPECT_EQ(doc.covariance.rows, 0u);
    EXPECT_TRUE(doc.covariance.values.empty());
    EXPECT_EQ(doc.null_space.values.size(), 0u);
    // The document's model is its own: editing it leaves the other alone.
    doc.set_link({ParamRef{0, 0}, LinkKind::param, 0, 1, 1.0});
    // Sub-spectra are held through pointers, so a record that shared them with the other model
    // would show the new link here.
    EXPECT_TRUE(other.model.subspecs[0]->links[1].is_free());
}

TEST(StructureRecords, RangesThatTouchMergeAndComeApartOnUndo) {
    ModelState doc;
    build_example(doc);
    // The example's second range ends at 5.5, where this one starts. A shared end is enough to
    // merge: 5.0–5.5 and 5.5–6.0 become 5.0–6.0, and the count stays at 2.
    doc.model_undo.push(std::make_shared<MS::ChangeRecordAddXR>(doc, 5.5, 6.0));
    ASSERT_EQ(doc.model.xranges.size(), 2u);
    EXPECT_EQ(doc.model.xranges[1].from, 5.0);
    EXPECT_EQ(doc.model.xranges[1].to, 6.0);
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.xranges[1].to, 5.5);
    doc.model_undo.redo();
    EXPECT_EQ(doc.model.xranges.size(), 2u);
    EXPECT_EQ(doc.model.xranges[1].to, 6.0);
}

TEST(StructureRecords, ResizingADistributionKeepsEveryVectorInStep) {
    ModelState doc;
    build_example(doc);
    doc.link_distribution(kDA, kDB, 2.0);
    const Snapshot before = snapshot(doc);
    for (std::size_t n : {40, 3, 1000}) {
        SCOPED_TRACE(n);
        doc.model_undo.push(std::make_shared<MS::ChangeRecordResizeDist>(doc, kDB, n));
        EXPECT_TRUE(layout_holds(doc));
        EXPECT_EQ(doc.model.subspecs[kDA]->point_count(), n) << "the source resizes";
        EXPECT_EQ(doc.model.subspecs[kDB]->point_count(), n);
        EXPECT_TRUE(doc.model.subspecs[kDB]->dist_link()) << "and stays linked";
        doc.model_undo.undo();
        EXPECT_TRUE(layout_holds(doc));
        // The snapshot dates from before the loop, so each size starts from the same state and
        // leftovers cannot build up unseen.
        EXPECT_TRUE(same(snapshot(doc), before));
    }
    EXPECT_THROW(MS::ChangeRecordResizeDist(doc, kDA, 1), std::runtime_error);
}

TEST(StructureRecords, ShrinkingFreesLinksIntoRemovedPointsAndUndoBringsThemBack) {
    ModelState doc;
    build_example(doc);
    // Point parameters come after the shape parameters, so this is point 15 counted from 0.
    // Cutting to 10 points keeps 0 to 9 and removes it.
    const std::size_t far_point = doc.model.subspecs[kDA]->shape_param_count + 15;
    doc.set_link({ParamRef{kDA, far_point}, LinkKind::param, kL1, 1, 1.0});
    doc.add_expression(2, u"tail", u"[3:I15]*2");
    doc.set_link({std::size_t{2}, LinkKind::expression, kL1, 0, 1.0});
    doc.model_undo.push(std::make_shared<MS::ChangeRecordResizeDist>(doc, kDA, 10));
    EXPECT_TRUE(layout_holds(doc));
    EXPECT_TRUE(doc.model.subspecs[kL1]->links[1].is_free());
    EXPECT_TRUE(doc.model.subspecs[kL1]->links[0].is_free()) << "its text no longer compiles";
    doc.model_undo.undo();
    EXPECT_EQ(*doc.model.subspecs[kL1]->links[1].param_source(), (ParamRef{kDA, far_point}));
    EXPECT_EQ(*doc.model.subspecs[kL1]->links[0].expression_source(), 2u);
}

TEST(StructureRecords, TheSpectrumRecordLeavesAnEmptySpectrumWhenItsDocumentDoesNotRead) {
    ModelState doc;
    build_example(doc);
    KWList bad = {{u"Sample", {u"x", 0}}};
    doc.spectrum.document = bad;
    doc.spectrum.counts.clear();
    doc.spectrum.x_values.clear();
    doc.spectrum.stddevs.clear();
    // Copied before load_text replaces the document, as the record needs the old one to go back
    // to.
    KWList before = doc.spectrum.document;
    doc.spectrum.load_text(spectrum_text(16));
    doc.push_spectrum_change(before);
    // Undo has to read the old document again. When that fails it leaves the spectrum and its
    // document empty, and redo still works from there.
    doc.spectrum_undo.undo();
    EXPECT_TRUE(doc.spectrum.counts.empty());
    EXPECT_TRUE(doc.spectrum.document.empty());
    doc.spectrum_undo.redo();
    EXPECT_EQ(doc.spectrum.counts.size(), 16u);
}

}  // namespace
}  // namespace ost
