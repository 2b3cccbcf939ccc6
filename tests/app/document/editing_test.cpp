/*
 * Edits a ModelState through its public methods and checks what the edit did, what it recorded and
 * what undo gives back. Most cases start from build_example, whose layout the literal numbers rely
 * on: a baseline at position 0, lines at kL1 and kL2, distributions of 20 points at kDA and kDB,
 * and two expressions. A snapshot taken before an edit is the measure for undo and for refused
 * edits, which must leave the document as it was. Links name a parameter by sub-spectrum position
 * and local index, while set_param, values and flags use one index over the whole document, so
 * first_param converts between them.
 */
#include <cmath>
#include <functional>
#include <limits>

#include "tests/app/document/document_fixtures.h"
#include "tests/core/error_of.h"

namespace ost {
namespace {

using namespace test;
using MS = ModelState;

// Takes the first parameter of the sub-spectrum at a position as its area. For a baseline the same
// slot holds its level, which the test of the guessed area reads the same way.
double area_of(const ModelState& doc, std::size_t position) {
    return doc.values[first_param(doc, position)];
}

// Position 3 is asked for but 0 comes back, because a baseline goes to the front whatever position
// is given. The one already there is replaced, so the number of sub-spectra does not grow.
TEST(Editing, ABaselineReplacesTheBaselineAndOneUndoBringsItBack) {
    ModelState doc;
    build_example(doc);
    // The pointer itself is kept, so the last check demands the same object back after undo, not
    // merely an equal one.
    const SubSpecPtr old = doc.model.subspecs[0]->subspec;
    const std::size_t n = doc.model.subspecs.size();
    EXPECT_EQ(doc.add_new_subspec(3, SpectrumEstimate(), make(u"Baseline [auto,scaled]"), true),
              0u);
    EXPECT_EQ(doc.model.subspecs.size(), n);
    EXPECT_EQ(doc.model.subspecs[0]->subspec->name(), u"Baseline [auto,scaled]");
    EXPECT_TRUE(layout_holds(doc));
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.subspecs.size(), n);
    EXPECT_TRUE(doc.model.subspecs[0]->subspec == old);
}

TEST(Editing, NothingGoesBeforeTheBaseline) {
    ModelState doc;
    build_example(doc);
    // The line is asked to go to 0, which the baseline holds, and lands at 1. The returned
    // position is the one really used, so a caller must go by it and not by its own argument.
    EXPECT_EQ(doc.add_new_subspec(0, SpectrumEstimate(), make(u"Lorentz singlet"), true), 1u);
}

TEST(Editing, ANewLineGetsItsShareOfTheGuessedArea) {
    const SpectrumEstimate e;
    // A document with nothing else in it gives the undivided guess, against which the shares below
    // are measured.
    ModelState reference;
    reference.add_new_subspec(0, e, make(u"Lorentz singlet"), true);
    const double full = area_of(reference, 0);
    ASSERT_GT(full, 0);

    ModelState doc;
    doc.add_new_subspec(0, e, make(u"Baseline"), false);
    const double level = area_of(doc, 0);
    doc.add_new_subspec(1, e, make(u"Lorentz singlet"), true);
    EXPECT_EQ(area_of(doc, 1), full) << "beside a lone baseline";
    doc.add_new_subspec(2, e, make(u"Lorentz singlet"), true);
    // One line already stands beside the baseline, so the second gets half of the full guess. The
    // first got all of it, since a baseline takes no share.
    EXPECT_EQ(area_of(doc, 2), full * (1.0 / 2));
    // This baseline replaces the one at 0, so area_of(doc, 0) now reads the new one. Its guess
    // must equal the first although two lines are present by now.
    doc.add_new_subspec(0, e, make(u"Baseline"), true);
    EXPECT_EQ(area_of(doc, 0), level) << "a baseline keeps its guess";
}

TEST(Editing, TheAutomaticBaselineLeavesANewDocumentUnmodified) {
    ModelState doc;
    // The last argument is false here, and the add then does not count as a modification. The
    // state after it is what later edits are compared with, so undoing the set_param below leads
    // back to an unmodified document.
    doc.add_new_subspec(0, SpectrumEstimate(), make(u"Baseline [auto,scaled]"), false);
    EXPECT_FALSE(doc.model_undo.is_modified());
    doc.set_param(0, 5);
    EXPECT_TRUE(doc.model_undo.is_modified());
    doc.model_undo.undo();
    EXPECT_FALSE(doc.model_undo.is_modified());
}

TEST(Editing, RelinkingAndUndoingBringsBackThePreviousLink) {
    ModelState doc;
    build_example(doc);
    // The first member of the request is the source, and the position and index after the kind are
    // the target. Parameter 2 of kL2 followed parameter 2 of kL1 with factor 1.0 and now follows
    // parameter 1 with factor 3.0, so undo has both a source and a factor to restore.
    doc.set_link({ParamRef{kL1, 1}, LinkKind::param, kL2, 2, 3.0});
    EXPECT_EQ(doc.model_undo.records().size(), 1u) << "one step";
    EXPECT_EQ(*doc.model.subspecs[kL2]->links[2].param_source(), (ParamRef{kL1, 1}));
    doc.model_undo.undo();
    const ParamLink& l = doc.model.subspecs[kL2]->links[2];
    EXPECT_EQ(*l.param_source(), (ParamRef{kL1, 2}));
    EXPECT_EQ(l.factor, 1.0);

    // A bad source and a bad target are told apart by their messages. Position 9 does not exist in
    // either call, first as the parameter to follow and then as the one to be linked.
    EXPECT_EQ(error_of([&] {
                  doc.set_link({ParamRef{9, 0}, LinkKind::param, kL2, 2, 1.0});
              }),
              "Invalid reference to a linked variable");
    EXPECT_EQ(error_of([&] {
                  doc.set_link({ParamRef{0, 0}, LinkKind::param, 9, 0, 1.0});
              }),
              "Invalid variable index");
    // The undone relink stays in the list for redo, hence 1 and not 0.
    EXPECT_EQ(doc.model_undo.records().size(), 1u);
}

TEST(Editing, LinkingDistributionsOfOtherSizesResizesTheTargetFirst) {
    ModelState doc;
    build_example(doc);
    // Pushing a record also carries it out, so kDA has 30 points from here on while kDB keeps 20.
    // Clearing the history afterwards lets the count below cover the link alone.
    doc.model_undo.push(std::make_shared<MS::ChangeRecordResizeDist>(doc, kDA, 30));
    doc.model_undo.clear();
    Distribution& b = *distribution_of(doc.model.subspecs[kDB]->subspec.get());
    std::vector<double> w = b.point_weights();
    // One weight is set by hand, past the history. Undo then has to bring back the real weights:
    // 20 points with default weights would fail the comparison with w.
    w[4] = 3.5;
    b.set_point_weights(w);
    const Snapshot before = snapshot(doc);

    // The target grows from 20 to 30 points before it is linked, and both changes must share one
    // record. Otherwise a single undo would leave an unlinked distribution of the wrong size.
    doc.link_distribution(kDA, kDB, 0.5);
    EXPECT_EQ(doc.model.subspecs[kDB]->point_count(), 30u);
    EXPECT_TRUE(doc.model.subspecs[kDB]->dist_link());
    EXPECT_TRUE(layout_holds(doc));
    EXPECT_EQ(doc.model_undo.records().size(), 1u);
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.subspecs[kDB]->point_count(), 20u);
    // The reference b was taken before the link, so this also needs the Distribution object to
    // outlive both the resize and its undo.
    EXPECT_EQ(b.point_weights(), w);
    EXPECT_TRUE(same(snapshot(doc), before));
}

TEST(Editing, UnlinkingNeedsALink) {
    ModelState doc;
    build_example(doc);
    EXPECT_EQ(error_of([&] { doc.unlink_distribution(kDA); }), "Distribution is not linked");
    EXPECT_EQ(doc.model_undo.records().size(), 0u);
    doc.link_distribution(kDA, kDA, 1.0);  // shape lock: linked to itself
    doc.unlink_distribution(kDA);
    // The link of a distribution as a whole sits in the last entry of its links, which is why
    // back() is examined. After undo its source is the distribution itself again.
    EXPECT_FALSE(doc.model.subspecs[kDA]->links.back().param_source());
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.subspecs[kDA]->dist_link_source().position, kDA);
}

TEST(Editing, MovingARangeEndOfADistributionIsOneStep) {
    ModelState doc;
    build_example(doc);
    const SubModel& d = *doc.model.subspecs[kDA];
    // δL is parameter 0 of a distribution, so first_param is already its index in the whole
    // document.
    const std::size_t left = d.first_param;  // δL
    // Bit 0 of a flag is clear for a fixed parameter, as the test of fixed points below shows, so
    // here the whole distribution starts out unfixed.
    for (std::size_t i = 0; i < d.param_count; ++i) doc.flags[d.first_param + i] = 1;
    const Snapshot before = snapshot(doc);
    doc.set_param(left, doc.values[left] - 1);
    EXPECT_EQ(doc.model_undo.records().size(), 1u);
    doc.model_undo.undo();
    EXPECT_TRUE(same(snapshot(doc), before));
    // The valid indices end at size() - 1, so size() is the smallest one that must be refused.
    EXPECT_EQ(error_of([&] { doc.set_param(doc.values.size(), 1); }), "Invalid variable index");
}

TEST(Editing, FixingDistributionPoints) {
    ModelState doc;
    build_example(doc);
    // The points lie behind the shape parameters in a distribution's block, so point 0 is found at
    // first_param plus shape_param_count.
    const std::size_t p0 = first_param(doc, kDB) + doc.model.subspecs[kDB]->shape_param_count;
    // The first argument counts distributions and not sub-spectra: 1 is the second distribution,
    // kDB. The range 2 to 4 includes both ends, so three points lose bit 0 and the other 17 keep
    // it.
    EXPECT_TRUE(doc.set_distribution_points_fixed(1, 2, 4, true));
    for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ(doc.flags[p0 + k] & 1, k >= 2 && k <= 4 ? 0 : 1);
    // With 20 points the last valid index is 19, so an end of 20 is refused. The next call names a
    // third distribution where there are two. Both report failure by returning false and do not
    // throw.
    EXPECT_FALSE(doc.set_distribution_points_fixed(1, 2, 20, true));
    EXPECT_FALSE(doc.set_distribution_points_fixed(2, 0, 0, true));
}

TEST(Editing, ExpressionsAddAndDelete) {
    ModelState doc;
    build_example(doc);
    // An index past the end appends: the document has two expressions, so 9 puts this one third.
    doc.add_expression(9, u"last", u"1+1");
    EXPECT_EQ(doc.model.expressions.back().name, u"last");
    // Links refer to expressions by index. Deleting expression 0 has to free the parameter that
    // followed it, and undo has to put back the link as well as the expression.
    doc.delete_expression(0);
    EXPECT_TRUE(doc.model.subspecs[kL2]->links[0].is_free());
    doc.model_undo.undo();
    EXPECT_EQ(*doc.model.subspecs[kL2]->links[0].expression_source(), 0u);
}

// A model file of two lines, with or without a baseline before them, and
// an expression that reads the first and the last component.
void write_file(const fs::path& p, bool with_baseline) {
    ModelState f;
    const SpectrumEstimate e;
    if (with_baseline) f.add_new_subspec(0, e, make(u"Baseline"), true);
    // Position 9 is past the end and means append, so the same call works with and without a
    // baseline in front.
    f.add_new_subspec(9, e, make(u"Lorentz singlet"), true);
    f.add_new_subspec(9, e, make(u"Lorentz singlet"), true);
    f.add_expression(0, u"sum", with_baseline ? u"[0:c]+[2:Γ]" : u"[0:Γ]+[1:Γ]");
    // The example document has an expression of this name too, so adding the file must drop this
    // one and keep the document's.
    f.add_expression(1, u"twice", u"[1:Γ]*2");
    const std::size_t last = f.model.subspecs.size() - 1;
    // Component 0 is the baseline or the first line, depending on with_baseline. The link
    // therefore shows whether the file's position 0 is mapped to the document's baseline or to a
    // newly added line.
    f.set_link({ParamRef{0, 2}, LinkKind::param, last, 2, 2.0});
    f.set_link({std::size_t{0}, LinkKind::expression, last, 1, 1.0});
    f.save_model(p);
}

TEST(Editing, AddingAModelFileWithABaseline) {
    ModelState doc;
    build_example(doc);
    // The higher position goes first. Deleting kDA before kDB would move the second distribution
    // down to 3, and the index kDB would no longer name it.
    doc.delete_subspec(kDB);
    doc.delete_subspec(kDA);  // baseline and two lines left
    doc.model_undo.clear();
    const fs::path p = temp_file("with_baseline.mdl");
    write_file(p, true);
    doc.add_model_file(fe57(), p);
    fs::remove(p);
    // The document keeps its three sub-spectra and takes the file's two lines but not its
    // baseline, giving 5. File position 0 stays 0, and a position k from 1 up becomes k + 2, so
    // [2:Γ] turns into [4:Γ].
    ASSERT_EQ(doc.model.subspecs.size(), 5u);
    EXPECT_TRUE(layout_holds(doc));
    ASSERT_EQ(doc.model.expressions.size(), 3u) << "\"twice\" exists already";
    EXPECT_EQ(doc.model.expressions[2].text, u"[0:c]+[4:Γ]");
    // Position 4 follows the baseline of the document through its file link to 0.
    const ParamLink& l = doc.model.subspecs[4]->links[2];
    ASSERT_TRUE(l.param_source());
    EXPECT_EQ(*l.param_source(), (ParamRef{0, 2}));
    // Expression indices in links are moved too: "sum" was 0 in the file and comes after the
    // document's two expressions, at 2.
    EXPECT_EQ(*doc.model.subspecs[4]->links[1].expression_source(), 2u);
    EXPECT_EQ(doc.model_undo.records().size(), 1u);
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.subspecs.size(), 3u);
    EXPECT_EQ(doc.model.expressions.size(), 2u);
}

TEST(Editing, AddingAModelFileWithoutABaseline) {
    ModelState doc;
    build_example(doc);
    doc.delete_subspec(kDB);
    doc.delete_subspec(kDA);
    const fs::path p = temp_file("without_baseline.mdl");
    write_file(p, false);
    doc.add_model_file(fe57(), p);
    fs::remove(p);
    ASSERT_EQ(doc.model.subspecs.size(), 5u);
    // With no baseline in the file all its positions shift by the document's three sub-spectra: 0
    // becomes 3 and 1 becomes 4, in the expression text as in the link below.
    EXPECT_EQ(doc.model.expressions[2].text, u"[3:Γ]+[4:Γ]");
    EXPECT_EQ(*doc.model.subspecs[4]->links[2].param_source(), (ParamRef{3, 2}));
}

TEST(Editing, OpeningAModelEmptiesOnlyTheModelHistory) {
    ModelState doc;
    build_example(doc);
    // Data edits are recorded in spectrum_undo and parameter edits in model_undo. One of each is
    // made so that the checks can tell which history opening a model empties.
    doc.set_data_point(3, 5);
    doc.set_param(0, 1);
    const fs::path p = temp_file("open.mdl");
    doc.save_model(p);
    doc.open_model(fe57(), p);
    fs::remove(p);
    EXPECT_EQ(doc.model_undo.records().size(), 0u);
    EXPECT_FALSE(doc.model_undo.is_modified());
    EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
    EXPECT_EQ(doc.shown_values, doc.values);
    EXPECT_TRUE(layout_holds(doc));
}

TEST(Editing, AFailedOpenChangesNothing) {
    ModelState doc;
    build_example(doc);
    doc.set_param(0, 1);
    const Snapshot before = snapshot(doc);
    // Two ways to fail are tried: a file that is not there, and a text that names an unknown
    // model. Neither may touch the document or the record made by set_param above.
    EXPECT_THROW(doc.open_model(fe57(), temp_file("missing.mdl")), std::runtime_error);
    EXPECT_THROW(doc.open_model_text(fe57(), u"Component = 01-No such model: a=1"),
                 std::runtime_error);
    EXPECT_TRUE(same(snapshot(doc), before));
    EXPECT_EQ(doc.model_undo.records().size(), 1u);
}

// A file whose expressions read each other opens and adds with the cycle
// reported; its links outside the cycle follow their sources.
TEST(Editing, AFileWithACycleReportsItAndKeepsItsOtherLinks) {
    ModelState source;
    build_example(source);
    const fs::path expressions = temp_file("ring.mdl");
    save_with_ring(source, expressions);
    // δ of the two lines following each other.
    const fs::path links = temp_file("link_ring.mdl");
    // The links are written straight into the model because set_link would refuse the second one,
    // which closes the cycle.
    source.model.subspecs[kL1]->links[1] = {ParamRef{kL2, 1}, 1.0};
    source.model.subspecs[kL2]->links[1] = {ParamRef{kL1, 1}, 1.0};
    source.save_model(links);
    struct Case {
        fs::path file;
        bool add;
        std::u16string cycle;  // named by the document's positions
    };
    // A cycle read from a file is named with each member once. When the file is added to a
    // document of a baseline and two lines, its positions 1 and 2 become 3 and 4, and the cycle
    // must be named by those.
    const Case cases[] = {
        {expressions, false, u"ring1, ring2"},
        {expressions, true, u"ring1, ring2"},
        {links, false, u"[1:δ], [2:δ]"},
        {links, true, u"[3:δ], [4:δ]"},
    };
    for (const Case& c : cases) {
        const bool add = c.add;
        ModelState doc;
        std::size_t offset = 0;
        if (add) {
            build_two_lines(doc);
            offset = doc.model.subspecs.size() - 1;  // the file's baseline is not added
        }
        const std::optional<std::u16string> cycle =
            add ? doc.add_model_file(fe57(), c.file) : doc.open_model(fe57(), c.file);
        ASSERT_TRUE(cycle.has_value()) << add;
        EXPECT_EQ(*cycle, c.cycle);
        EXPECT_TRUE(layout_holds(doc));
        // [L2:I] follows 0.25 × twice = 0.25 × [L1:I]·2; [L2:Γ] follows [L1:Γ].
        const std::size_t l1 = first_param(doc, kL1 + offset);
        const std::size_t l2 = first_param(doc, kL2 + offset);
        doc.set_param(l1, 8.0);
        doc.set_param(l1 + 2, 0.7);
        // The value 8.0 doubles to 16 in the expression, and a quarter of that is 4.0. All these
        // numbers are exact in binary, so plain equality is enough.
        EXPECT_EQ(doc.values[l2], 4.0) << add;
        EXPECT_EQ(doc.values[l2 + 2], 0.7) << add;
    }
    fs::remove(expressions);
    fs::remove(links);
}

// An added file is one record: undo gives back the document, redo the
// document with the file, the shown values of the parameters it had kept.
TEST(Editing, AddingAModelFileIsOneRecordBothWays) {
    ModelState file;
    build_example(file);
    const fs::path p = temp_file("one_record.mdl");
    file.save_model(p);
    ModelState doc;
    build_two_lines(doc);
    doc.add_expression(0, u"split", u"[2:δ]-[1:δ]");
    doc.model_undo.clear();
    // This differs on purpose from values[1]. Had adding the file copied values over the shown
    // ones, 123.0 would be gone.
    doc.shown_values[1] = 123.0;
    const Snapshot before = snapshot(doc);
    EXPECT_FALSE(doc.add_model_file(fe57(), p).has_value());
    fs::remove(p);
    EXPECT_EQ(doc.shown_values[1], 123.0);
    // The document has a baseline and two lines. The file brings its five sub-spectra less the
    // baseline, which makes 7. Of its two expressions "split" is dropped and one is added to the
    // document's own.
    EXPECT_EQ(doc.model.subspecs.size(), 3u + 4u);
    EXPECT_EQ(doc.model.expressions.size(), 2u) << "\"split\" exists already";
    ASSERT_EQ(doc.model_undo.records().size(), 1u);
    const Snapshot after = snapshot(doc);
    doc.model_undo.undo();
    EXPECT_TRUE(same(snapshot(doc), before));
    doc.model_undo.redo();
    EXPECT_TRUE(same(snapshot(doc), after));
    EXPECT_TRUE(layout_holds(doc));
}

// Point k of the distribution at a position, as a link's node.
ParamRef point_node(const ModelState& doc, std::size_t position, std::size_t k) {
    // The index in the result is local to the sub-spectrum. Add first_param to it before using it
    // with values or set_param.
    return ParamRef{position, doc.model.subspecs.at(position)->shape_param_count + k};
}

// Two expressions "x", the first reading "y", which reads the last "x".
void shared_name(ModelState& d) {
    // The example has two expressions, so these become 2, 3 and 4. <x> reads the last x, which is
    // 3, so y is 4 and the first x is 8, without a cycle. Once the first x becomes the last of
    // that name, y reads it and the ring closes.
    d.add_expression(2, u"x", u"<y>*2");
    d.add_expression(3, u"x", u"3");
    d.add_expression(4, u"y", u"<x>+1");
}

// How many changes a document's listener was told of.
struct ToldChanges final : ChangeListener {
    int told = 0;
    void change_made() override { ++told; }
};

// Edits that would close a cycle are refused with its nodes and change
// nothing, and the document's listener is told of none; a link on a cycle
// read from a file may still change its factor.
// A distribution's area and mean ("[3:I]", "[3:Xδ]") read the points (and
// range) they are made of.
TEST(Editing, EditsThatCloseACycleAreRefused) {
    struct Case {
        const char* name;
        std::function<void(ModelState&)> edit;
        std::u16string cycle;
        // Runs before the snapshot is taken, so what it links or adds belongs to the state that
        // the refused edit must leave alone.
        std::function<void(ModelState&)> setup = nullptr;
    };
    // In the expected text each node is followed by the one it reads, and the first node is
    // repeated at the end. A cycle reported on opening a file leaves out that repeat.
    const Case cases[] = {
        {"link of a point to an expression that reads its distribution's area",
         [](ModelState& d) {
             d.set_link(
                 {std::size_t{2}, LinkKind::expression, kDA, point_node(d, kDA, 3).param, 1.0});
         },
         u"[3:I3], area, [3:I3]",
         [](ModelState& d) { d.add_expression(2, u"area", u"[3:I]*0.1"); }},
        {"link of a point to an expression that reads the area of a distribution one of whose "
         "points follows it",
         [](ModelState& d) {
             d.set_link(
                 {std::size_t{2}, LinkKind::expression, kDA, point_node(d, kDA, 5).param, 1.0});
         },
         u"[3:I5], area, [4:I3], [3:I5]",
         [](ModelState& d) {
             // Point 3 of kDB follows point 5 of kDA, and "area" reads all points of kDB. Making
             // point 5 follow "area" would close a ring of three nodes across both distributions,
             // though neither reads itself directly.
             d.set_link(
                 {point_node(d, kDA, 5), LinkKind::param, kDB, point_node(d, kDB, 3).param, 1.0});
             d.add_expression(2, u"area", u"[4:I]");
         }},
        {"link of a range end to an expression that reads its distribution's mean",
         [](ModelState& d) {
             d.set_link({std::size_t{2}, LinkKind::expression, kDA, 0, 1.0});
         },
         u"[3:δL], mean, [3:δL]", [](ModelState& d) { d.add_expression(2, u"mean", u"[3:Xδ]"); }},
        {"expression rewritten to read the area of the distribution a point of which follows it",
         [](ModelState& d) { d.edit_expression(0, u"twice", u"[3:I]*0.1"); },
         u"twice, [3:I3], twice",
         [](ModelState& d) {
             d.set_link(
                 {std::size_t{0}, LinkKind::expression, kDA, point_node(d, kDA, 3).param, 1.0});
         }},
        {"distribution linked as a whole to one of whose points a point of it follows",
         [](ModelState& d) { d.link_distribution(kDA, kDB, 1.0); }, u"[4:I3], [3:I3], [4:I3]",
         [](ModelState& d) {
             d.set_link(
                 {point_node(d, kDB, 3), LinkKind::param, kDA, point_node(d, kDA, 3).param, 1.0});
         }},
        {"distribution of another size linked so, resized first",
         [](ModelState& d) { d.link_distribution(kDA, kDB, 1.0); }, u"[4:I3], [3:I3], [4:I3]",
         [](ModelState& d) {
             // With kDB at 10 points and kDA at 20, the resize has to come before the link that is
             // then refused. The snapshot check thus also demands that the resize be taken back.
             d.model_undo.push(std::make_shared<MS::ChangeRecordResizeDist>(d, kDB, 10));
             d.set_link(
                 {point_node(d, kDB, 3), LinkKind::param, kDA, point_node(d, kDA, 3).param, 1.0});
         }},
        {"shape locked while its largest point follows another of its points",
         [](ModelState& d) { d.link_distribution(kDB, kDB, 0.0); }, u"[4:I2], [4:I19], [4:I2]",
         [](ModelState& d) {
             // With factor 10, point 19 becomes the largest of its distribution. Locking the shape
             // makes the other points follow the largest, so point 2 would follow 19, which
             // already follows 2.
             d.set_link(
                 {point_node(d, kDB, 2), LinkKind::param, kDB, point_node(d, kDB, 19).param, 10.0});
         }},
        {"link to a parameter that follows it",
         [](ModelState& d) {
             d.set_link({ParamRef{kL2, 2}, LinkKind::param, kL1, 2, 1.0});
         },
         u"[1:Γ], [2:Γ], [1:Γ]"},
        {"link to itself",
         [](ModelState& d) {
             d.set_link({ParamRef{kL1, 1}, LinkKind::param, kL1, 1, 2.0});
         },
         u"[1:δ], [1:δ]"},
        {"link to an expression that reads it",
         [](ModelState& d) {
             d.set_link({std::size_t{0}, LinkKind::expression, kL1, 0, 1.0});
         },
         u"[1:I], twice, [1:I]"},
        {"pasted row linking to itself",
         [](ModelState& d) { d.paste_subspec(u"Lorentz singlet: I=1L1*0.0 δ=0 Γ=0.3", 9); },
         u"[5:I], [5:I]"},
        {"pasted expression reading itself",
         [](ModelState& d) { d.paste_expression(u"me=<me>+1", 99); }, u"me, me"},
        {"added expression reading itself",
         [](ModelState& d) { d.add_expression(1, u"me", u"2*<me>"); }, u"me, me"},
        {"expression rewritten to read the parameter that follows it",
         [](ModelState& d) { d.edit_expression(0, u"twice", u"[2:I]+1"); }, u"twice, [2:I], twice"},
        {"expression renamed and rewritten so",
         [](ModelState& d) { d.edit_expression(0, u"Twice", u"[2:I]+1"); }, u"Twice, [2:I], Twice"},
        {"expression renamed to a name its own text reads",
         [](ModelState& d) { d.edit_expression(1, u"twice", u"<twice>*2"); }, u"twice, twice"},
        // A name that several expressions share reads the last of them, a
        // reference "[n:…]" an expression of that name: a delete, move or
        // insertion that changes which one is read may close a cycle.
        {"expression deleted, its name then reading an earlier one that reads it",
         [](ModelState& d) { d.delete_expression(3); }, u"x, y, x", shared_name},
        {"expression moved above another of its name that reads it",
         [](ModelState& d) { d.reorder_expression(3, 2); }, u"x, y, x", shared_name},
        {"expression moved below another of its name that reads it",
         [](ModelState& d) { d.reorder_expression(2, 3); }, u"x, y, x", shared_name},
        {"sub-spectrum deleted, a reference renumbered to read its own name",
         [](ModelState& d) { d.delete_subspec(kL1); }, u"[1:δ], [1:δ]",
         [](ModelState& d) { d.add_expression(2, u"[1:δ]", u"[2:δ]+1"); }},
        {"sub-spectrum moved, a reference renumbered to read its own name",
         [](ModelState& d) { d.reorder_subspec(kL1, kL2); }, u"[2:I], [2:I]",
         [](ModelState& d) { d.add_expression(2, u"[2:I]", u"[1:I]+1"); }},
        {"every sub-spectrum deleted, a reference to one then reading its own name",
         [](ModelState& d) { d.delete_all_subspecs(); }, u"[?:δ], [?:δ]",
         [](ModelState& d) { d.add_expression(2, u"[?:δ]", u"[1:δ]+1"); }},
        {"sub-spectrum added before one a reference names, which then reads its own name",
         [](ModelState& d) {
             // Inserting at 1 moves the old line there to 2, and the reference [1:δ] in the
             // expression is renumbered to [2:δ]. That is also the expression's own name, so it
             // would read itself.
             d.add_new_subspec(1, *d.spectrum.estimate(false), make(u"Lorentz singlet"), true);
         },
         u"[2:δ], [2:δ]", [](ModelState& d) { d.add_expression(2, u"[2:δ]", u"[1:δ]*2"); }},
        {"sub-spectrum pasted before one a reference names, which then reads its own name",
         [](ModelState& d) { d.paste_subspec(u"Lorentz singlet: I=1 δ=0 Γ=0.3", 1); },
         u"[2:δ], [2:δ]", [](ModelState& d) { d.add_expression(2, u"[2:δ]", u"[1:δ]*2"); }},
    };
    for (const Case& c : cases) {
        ToldChanges listener;
        ModelState doc(&listener);
        build_example(doc);
        // Leaves a record in the history, so that a refused edit which dropped or replaced earlier
        // records would show in the counts below.
        doc.set_param(0, 1);
        if (c.setup) c.setup(doc);
        const Snapshot before = snapshot(doc);
        const std::size_t records = doc.model_undo.records().size();
        // The setup made changes of its own that were told to the listener, so the count starts
        // again just before the edit under test.
        listener.told = 0;
        try {
            c.edit(doc);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CycleError& e) {
            EXPECT_EQ(e.cycle(), c.cycle) << c.name;
            EXPECT_EQ(e.what(), "Cyclic dependecy: " + to_utf8(c.cycle));
        }
        EXPECT_EQ(listener.told, 0) << c.name;
        EXPECT_TRUE(same(snapshot(doc), before)) << c.name;
        EXPECT_EQ(doc.model_undo.records().size(), records) << c.name;
        // Position and count agree, so no half-done record is left behind for redo.
        EXPECT_EQ(doc.model_undo.position(), records) << c.name;
    }

    // δ of the two lines following each other, as a file may hold them.
    ModelState doc;
    build_example(doc);
    doc.model.subspecs[kL1]->links[1] = {ParamRef{kL2, 1}, 1.0};
    doc.model.subspecs[kL2]->links[1] = {ParamRef{kL1, 1}, 1.0};
    // The links above were written past set_link, so the dependency graph has to be dropped by
    // hand. The next edit would otherwise be checked against the old links.
    doc.model.invalidate_graph();
    doc.set_link({ParamRef{kL2, 1}, LinkKind::param, kL1, 1, 3.0});
    EXPECT_EQ(doc.model.subspecs[kL1]->links[1].factor, 3.0);
}

// A value that follows a text reading a distribution's area is computed
// after the points of that area, which may follow other values: one pass
// of the links, as each evaluation of a fit makes, settles them. So does
// one that follows a distribution's mean.
TEST(Editing, AValueThatReadsAnAreaFollowsThePointsOfThatArea) {
    ModelState doc;
    build_example(doc);
    const std::size_t source = first_param(doc, kDA) + point_node(doc, kDA, 2).param;
    const std::size_t follower = first_param(doc, kDA) + point_node(doc, kDA, 3).param;
    // The chain runs from point 2 of kDA to point 5 of kDB, on to "area", and back to point 3 of
    // kDA. The follower and its source are in the same distribution, so working through the
    // sub-spectra in order of position would not settle it.
    doc.set_link(
        {point_node(doc, kDA, 2), LinkKind::param, kDB, point_node(doc, kDB, 5).param, 1.0});
    doc.add_expression(2, u"area", u"[4:I]*0.1");
    doc.add_expression(3, u"mean", u"[4:Xδ]");
    doc.set_link({std::size_t{2}, LinkKind::expression, kDA, point_node(doc, kDA, 3).param, 1.0});
    doc.set_link({std::size_t{3}, LinkKind::expression, kL1, 1, 1.0});
    // Adds up the points of kDB independently of the expression code, with the same factor 0.1, to
    // have a value the follower can be held against.
    const auto area_b = [&](const std::vector<double>& v) {
        const SubModel& b = *doc.model.subspecs[kDB];
        double sum = 0;
        for (std::size_t k = 0; k < b.point_count(); ++k)
            sum += v[b.first_param + b.shape_param_count + k];
        return sum * 0.1;
    };
    for (const double value : {7.0, 0.5, 30.0}) {
        std::vector<double> once = doc.values;
        once[source] = value;
        doc.model.update_dependents(once);
        std::vector<double> twice = once;
        // A second pass over settled values must not change a bit. If the follower were computed
        // before point 5 of kDB, the first pass would use the old area and this one would alter
        // it.
        doc.model.update_dependents(twice);
        EXPECT_EQ(bits(twice), bits(once)) << value;
        EXPECT_NEAR(once[follower], area_b(once), 1e-12) << value;

        // The ordinary edit has to arrive at the same bits as the single pass above, so both ways
        // of updating must use the same order.
        doc.set_param(source, value);
        EXPECT_EQ(bits(doc.values), bits(once)) << value;
    }
}

// A ring a model file brought stays as it was read while other expressions
// are edited, its own moved and other rows deleted or moved; an edit that
// leaves one of its own on it is refused.
TEST(Editing, ARingReadFromAFileRefusesOnlyAnEditThatKeepsItClosed) {
    ModelState doc;
    build_example(doc);
    const fs::path p = temp_file("ring.mdl");
    save_with_ring(doc, p);
    ASSERT_EQ(doc.open_model(fe57(), p), u"ring1, ring2");
    fs::remove(p);
    doc.edit_expression(0, u"Twice", u"[1:I]*3");
    doc.add_expression(4, u"half", u"<Twice>/6");
    EXPECT_EQ(doc.model_undo.records().size(), 2u);
    const Snapshot before = snapshot(doc);
    try {
        // Only the number changes, and ring1 still reads ring2, so the edited expression would
        // remain on the ring. The edits before it touched expressions outside the ring and were
        // accepted.
        doc.edit_expression(2, u"ring1", u"<ring2>+2");
        ADD_FAILURE() << "accepted";
    } catch (const CycleError& e) {
        EXPECT_EQ(e.cycle(), u"ring1, ring2, ring1");
    }
    EXPECT_TRUE(same(snapshot(doc), before));
    EXPECT_EQ(doc.model_undo.records().size(), 2u);
    // The order was Twice, split, ring1, ring2, half. Moving 2 to 4 gives Twice, split, ring2,
    // half, ring1, and deleting 0 then leaves ring2 at 1 and ring1 at 3, the indices used below.
    doc.reorder_expression(2, 4);
    doc.delete_expression(0);
    doc.reorder_subspec(kL1, kL2);
    doc.delete_subspec(kDB);
    EXPECT_EQ(doc.model_undo.records().size(), 6u);
    ASSERT_EQ(doc.model.expressions[3].name, u"ring1");
    // ring1 no longer reads anything, so the ring is open. ring2 at index 1 was not edited itself
    // and must still come out compiled.
    doc.edit_expression(3, u"ring1", u"2");
    EXPECT_TRUE(doc.model.expressions[1].compiled);
    EXPECT_EQ(doc.model_undo.records().size(), 7u);
}

// The largest distribution the reader takes opens, evaluates and is added:
// nothing of the size of the square of its parameter count is made.
TEST(Editing, TheLargestDistributionOpensAndEvaluates) {
    const fs::path p = temp_file("large.mdl");
    {
        ModelState source;
        source.add_new_subspec(0, SpectrumEstimate(),
                               distribution(u"Lorentz singlet", Distribution::max_points, {1}),
                               true);
        source.save_model(p);
    }
    ModelState doc;
    EXPECT_FALSE(doc.open_model(fe57(), p).has_value());
    const std::size_t n = doc.model.param_count();
    EXPECT_GT(n, Distribution::max_points);
    EXPECT_TRUE(layout_holds(doc));
    // This matrix would have the square of the parameter count as its size, so it has to stay
    // empty after opening.
    EXPECT_TRUE(doc.covariance.values.empty());
    const std::vector<double> x{-1.0, 0.0, 1.0};
    // Filled with NaN beforehand, so that a point which calc leaves unwritten fails the check
    // below.
    std::vector<double> y(x.size(), std::nan(""));
    doc.model.calc(x, doc.values, y);
    for (double v : y) EXPECT_TRUE(std::isfinite(v));
    doc.add_model_file(fe57(), p);
    // The file has no baseline to leave out, so adding it to the document opened from it doubles
    // the parameters exactly.
    EXPECT_EQ(doc.model.param_count(), 2 * n);
    EXPECT_TRUE(layout_holds(doc));
    fs::remove(p);
}

// The largest doubles, typed as a value or a link factor, are saved so that
// the file opens again with the numbers near them, and saves the same.
TEST(Editing, TheLargestDoublesSaveAndOpenAgain) {
    const fs::path p = temp_file("largest.mdl");
    constexpr double max = std::numeric_limits<double>::max();
    // Sixteen digits of the largest double round up to 1.797693134862316e308, which is beyond the
    // range and would read back as infinity. Its neighbour below and the negative end are tried as
    // well.
    for (const double x : {max, -max, std::nextafter(max, 0.0)}) {
        SCOPED_TRACE(x);
        ModelState doc;
        build_example(doc);
        const std::size_t l1 = first_param(doc, kL1);
        const std::size_t l2 = first_param(doc, kL2);
        doc.set_param(l1 + 1, x);
        // The linked value is factor times source. With the source at 1 it is x itself, while a
        // source above 1 would overflow.
        doc.set_param(l1, 1);
        doc.set_link({ParamRef{kL1, 0}, LinkKind::param, kL2, 1, x});
        doc.save_model(p);
        const std::string saved = read_bytes(p);

        ModelState again;
        ASSERT_EQ(error_of([&] { again.open_model(fe57(), p); }), "<no error>");
        for (const std::size_t g : {l1 + 1, l2 + 1}) {
            EXPECT_TRUE(std::isfinite(again.values[g])) << g;
            // The allowed difference is relative in effect, since x is about as large as max: some
            // 1.8e293, enough for the last of sixteen digits.
            EXPECT_NEAR(again.values[g], x, 1e-15 * max) << g;
        }
        EXPECT_NEAR(again.model.subspecs[kL2]->links[1].factor, x, 1e-15 * max);
        again.save_model(p);
        const std::string resaved = read_bytes(p);
        // Compared from the first "Component" on, so whatever stands before it in the file may
        // differ between the two saves.
        EXPECT_EQ(resaved.substr(resaved.find("Component")), saved.substr(saved.find("Component")));
    }
    fs::remove(p);
}

TEST(Editing, AFailedSaveKeepsTheFileAndTheSavedPosition) {
    ModelState doc;
    build_example(doc);
    const fs::path p = temp_file("saved.mdl");
    doc.save_model(p);
    const std::string saved = read_bytes(p);
    doc.set_param(0, 2);
    ASSERT_TRUE(doc.model_undo.is_modified());

    // A text that would not read back (which no edit makes) refuses
    // before anything is written.
    doc.model_undo.push(std::make_shared<MS::ChangeRecordAddExpr>(doc, 0, u"bad", u"1\n+2"));
    EXPECT_THROW(doc.save_model(p), std::runtime_error);
    EXPECT_EQ(read_bytes(p), saved);
    EXPECT_TRUE(doc.model_undo.is_modified());
    // The bad expression has to go before the next attempt. Otherwise that save would be refused
    // for its text and never reach the step of replacing the target.
    doc.model_undo.undo();

    // The target cannot be replaced: the temporary goes, the old file stays.
    const fs::path dir = temp_file("a_folder");
    // A folder stands at the target path, so writing beside it works but putting the new file in
    // its place fails.
    fs::create_directory(dir);
    EXPECT_THROW(doc.save_model(dir), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir));
    // The temporary file is made in the target's own folder, with a name that starts with a dot,
    // the target's name and another dot. Nothing with that start may remain.
    const std::string temporary = "." + dir.filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(dir.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(temporary));
    EXPECT_TRUE(doc.model_undo.is_modified());
    fs::remove(dir);

    doc.save_model(p);
    EXPECT_FALSE(doc.model_undo.is_modified());
    fs::remove(p);
}

TEST(Editing, TheSavedPositionFollowsEditsUndoSavesAndBranches) {
    ModelState doc;
    build_example(doc);
    EXPECT_FALSE(doc.model_undo.is_modified());
    doc.set_param(0, 1);
    EXPECT_TRUE(doc.model_undo.is_modified());
    doc.model_undo.undo();
    EXPECT_FALSE(doc.model_undo.is_modified()) << "back at the saved point";

    doc.set_param(0, 1);
    doc.set_param(0, 2);
    const fs::path p = temp_file("saved_position.mdl");
    // Two records are in effect here, so the saved position is 2.
    doc.save_model(p);
    EXPECT_FALSE(doc.model_undo.is_modified());
    doc.model_undo.undo();
    EXPECT_TRUE(doc.model_undo.is_modified());
    // The document was at 1, so this edit erases the second record and puts another in its place.
    // Neither undo nor redo can reach the saved state any more, and the document stays modified
    // until it is saved again.
    doc.set_param(0, 3);  // a branch: the saved state is in the erased tail
    doc.model_undo.undo();
    EXPECT_TRUE(doc.model_undo.is_modified());
    doc.save_model(p);
    EXPECT_FALSE(doc.model_undo.is_modified());
    fs::remove(p);
}

// Ignores the editor it is handed and returns a preset answer, so the test sees just what the
// document does after an accepted or a declined edit.
struct FakeProperties : ISubSpecProperties {
    bool answer = false;
    bool editProperties(std::function<bool(KWList&)>) override { return answer; }
};

TEST(Editing, PropertyEditsRecompileTheExpressionsAndRecordNothing) {
    ModelState doc;
    build_example(doc);
    FakeProperties props;
    // Clearing the compiled form makes a recompile visible: it must stay empty when the edit is
    // declined and be filled again when it is accepted.
    doc.model.expressions[0].compiled.reset();
    EXPECT_FALSE(doc.edit_subspec_properties(props, [](KWList&) { return true; }));
    EXPECT_FALSE(doc.model.expressions[0].compiled);
    props.answer = true;
    EXPECT_TRUE(doc.edit_subspec_properties(props, [](KWList&) { return true; }));
    EXPECT_TRUE(doc.model.expressions[0].compiled);
    EXPECT_EQ(doc.model_undo.records().size(), 0u);
}

// Model > Properties: a list given back as it was is no edit; entries the
// model does not read change alone, the values to the last bit with them
// (a model read again would keep sixteen digits); a model entry typed in
// reads the list as a new model; a list that does not read changes
// nothing. Each edit is one step that Undo takes back.
TEST(Editing, ModelEntriesEditedAsTheFileHoldsThem) {
    using Edit = MS::EntriesEdit;
    const struct {
        const char* what;
        std::function<bool(KWList&)> editor;
        Edit result;
        std::string error;
    } cases[] = {
        {"declined",
         [](KWList& l) {
             // The list is changed and then declined, so the change has to be thrown away with it.
             kw_set_string(l, u"Comment", u"a note");
             return false;
         },
         Edit::none, ""},
        {"OK, nothing changed", [](KWList&) { return true; }, Edit::none, ""},
        {"a comment and a title",
         [](KWList& l) {
             kw_set_string(l, u"Comment", u"a note");
             kw_set_string(l, u"Title", u"own");
             return true;
         },
         Edit::entries, ""},
        {"an exclusion range typed in",
         [](KWList& l) {
             // Unlike a comment, this entry is one the model reads, so the whole list is read as a
             // new model and the result is Edit::model.
             kw_set_string(l, u"XRange = 09", u"1 2");
             return true;
         },
         Edit::model, ""},
        {"a component that does not read",
         [](KWList& l) {
             kw_set_string(l, u"Component = 9-Ωnone", u"");
             return true;
         },
         Edit::none, "Model not found: Ωnone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelState doc;
        build_example(doc);
        // A value that sixteen digits do not hold.
        doc.values[first_param(doc, kL1) + 1] = std::nextafter(0.3, 1.0);
        doc.shown_values = doc.values;
        const Snapshot before = snapshot(doc);
        // Holds the pointers, not copies of the sub-spectra. An edit of unread entries must leave
        // these very objects in place, whereas reading the list again would make new ones.
        const std::vector<SubModelPtr> entries = doc.model.subspecs;
        Edit result = Edit::none;
        EXPECT_EQ(error_of([&] { result = doc.edit_model_entries(c.editor); }),
                  c.error.empty() ? "<no error>" : c.error);
        EXPECT_EQ(result, c.result);
        if (c.result == Edit::none) {
            EXPECT_TRUE(same(snapshot(doc), before));
            EXPECT_EQ(doc.model_undo.records().size(), 0u);
            continue;
        }
        EXPECT_EQ(doc.model_undo.records().size(), 1u);
        EXPECT_NE(model_bytes(doc), before.model);
        EXPECT_TRUE(layout_holds(doc));
        if (c.result == Edit::entries) {
            // Compared by bits, because the value set above differs from 0.3 in its last bit and
            // would come back changed from a text of sixteen digits.
            EXPECT_EQ(bits(doc.values), before.values);
            EXPECT_TRUE(doc.model.subspecs == entries);
        }
        doc.model_undo.undo();
        EXPECT_TRUE(same(snapshot(doc), before));
    }
}

// A settings list given back as it was is no edit; an edit of a
// sub-spectrum that is no part of the model records nothing.
TEST(Editing, SettingsGivenBackAsTheyWereAreNoEdit) {
    ModelState doc;
    build_example(doc);
    SubSpecPtr variable = make(u"FreeVar");
    ASSERT_TRUE(side_interface<ISubSpecData>(variable)->init({}));
    // This is another interface of the object that variable points to, so the same reference
    // serves before and after the sub-spectrum joins the model.
    auto& settings = *side_interface<ISubSpecProperties>(variable);
    const auto step = [](KWList& l) {
        kw_set_string(l, u"Step", u"0.25");
        return true;
    };
    // The edit is accepted and really sets the step, but the sub-spectrum is not in the model yet,
    // so there is nothing to record.
    EXPECT_TRUE(doc.edit_subspec_properties(settings, step));
    EXPECT_EQ(doc.model_undo.records().size(), 0u);
    doc.add_new_subspec(doc.model.subspecs.size(), SpectrumEstimate(), variable, true);
    doc.model_undo.clear();
    EXPECT_FALSE(doc.edit_subspec_properties(settings, [](KWList&) { return true; }));
    // The step was already set to 0.25 before the sub-spectrum was added. Setting it again gives
    // the same list back, and that counts as no edit even though the editor returns true.
    EXPECT_FALSE(doc.edit_subspec_properties(settings, step));
    EXPECT_EQ(doc.model_undo.records().size(), 0u);
}

}  // namespace
}  // namespace ost
