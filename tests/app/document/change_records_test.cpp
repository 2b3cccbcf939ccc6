// Every kind of record: applied, undone and redone on the example document.
// Undo must give back exactly the document the record found (model file,
// spectrum file, every vector), redo exactly the one it left, and the
// layout must hold throughout.
#include <functional>
#include <limits>

#include "core/expr/compiled_expr.h"
#include "tests/app/document/document_fixtures.h"

namespace ost {
namespace {

using namespace test;
using MS = ModelState;
// Serves as the end of a Params range that has no upper limit; a range of one value is written i,
// i + 1.
constexpr std::size_t all = std::numeric_limits<std::size_t>::max();

// One row of the table. prepare may be null; it runs before the first snapshot, so undo is not
// expected to take its changes back. apply names the stack because a spectrum change goes on
// spectrum_undo and the others on model_undo, and the test must undo on the right one.
struct RecordCase {
    const char* name;
    std::function<void(ModelState&)> prepare;
    // Makes and pushes the record; returns its stack.
    std::function<UndoStack&(ModelState&)> apply;
};

UndoStack& push(ModelState& doc, ChangeRecordPtr r) {
    doc.model_undo.push(std::move(r));
    return doc.model_undo;
}

// The index of point k in the document's parameter vectors: a distribution's shape parameters come
// first and its point intensities follow them.
std::size_t point(const ModelState& doc, std::size_t position, std::size_t k) {
    const SubModel& d = *doc.model.subspecs[position];
    return d.first_param + d.shape_param_count + k;
}

// A second document's model for the whole-model replacement.
struct OtherModel {
    ModelState doc;
    // The expression comes last because its text refers to sub-spectrum 1, which has to be there
    // to be read.
    OtherModel() {
        const SpectrumEstimate e;
        doc.add_new_subspec(0, e, make(u"Baseline"), false);
        doc.add_new_subspec(1, e, make(u"PseudoVoigt singlet"), true);
        doc.add_expression(0, u"w", u"[1:Γ]*3");
    }
};

// A sub-spectrum with settings added to the document, its settings set up.
SubSpecPtr add_with_settings(ModelState& d, SubSpecPtr s) {
    // The settings are set up before the sub-spectrum joins the document, so that its first
    // snapshot already holds them.
    EXPECT_TRUE(side_interface<ISubSpecData>(s)->init({}));
    d.add_new_subspec(d.model.subspecs.size(), SpectrumEstimate(), s, true);
    return s;
}

// The settings of `s` edited: `key` set to `value`.
UndoStack& edit_setting(ModelState& d, const SubSpecPtr& s, std::u16string_view key,
                        std::u16string_view value) {
    EXPECT_TRUE(d.edit_subspec_properties(*side_interface<ISubSpecProperties>(s), [&](KWList& l) {
        kw_set_string(l, key, std::u16string(value));
        return true;
    }));
    // The edit leaves its own record on the model history, so nothing is pushed here.
    return d.model_undo;
}

// The suite's size, the test names and the tests themselves all read this one list by index, so a
// new row becomes a new test with no other change. Being a local static, it is built on the first
// call and does not depend on the order in which globals are set up.
const std::vector<RecordCase>& cases() {
    static const std::vector<RecordCase> list = {
        {"Dir", nullptr,
         [](MS& d) -> UndoStack& {
             // The flag stands for a scale that is not negative, as the Dir row of the no-change
             // table shows, so the example needs a negative scale for this row to change anything.
             return push(d, std::make_shared<MS::ChangeRecordDir>(d, true));
         }},
        {"Params", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d,
                         std::make_shared<MS::ChangeRecordParams>(d, point(d, kDA, 5), all, 0.0));
         }},
        {"Param (read by a link and an expression)", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordParam>(d, first_param(d, kL1), 7.5));
         }},
        {"A0", nullptr,
         [](MS& d) -> UndoStack& {
             // The record takes a complete vector of parameter values, so a changed copy is made
             // and the document itself is left to the record.
             std::vector<double> v = d.values;
             for (double& x : v) x *= 1.5;
             return push(d, std::make_shared<MS::ChangeRecordA0>(d, v));
         }},
        {"Bounds", nullptr,
         [](MS& d) -> UndoStack& {
             const std::size_t i = first_param(d, kL1) + 1;
             // The old pair of bounds comes before the new one; the no-change table passes the
             // same pair twice.
             return push(d, std::make_shared<MS::ChangeRecordBounds>(
                                d, d.lower_bounds[i], d.upper_bounds[i], -2.0, 3.0, i));
         }},
        {"Lock", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordLock>(d, first_param(d, kL2),
                                                                   first_param(d, kDA), 0, 2));
         }},
        {"DistYDev", nullptr,
         [](MS& d) -> UndoStack& {
             // The first number counts distributions, not sub-spectra: 0 is the one at kDA and 1
             // the one at kDB, as the no-change rows show.
             return push(d, std::make_shared<MS::ChangeRecordDistYDev>(d, 0, 2, 10, -3.0));
         }},
        {"DistYDevAll", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordDistYDevAll>(
                                d, 1, std::vector<double>(20, 0.5)));
         }},
        {"ResizeDist", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordResizeDist>(d, kDA, 31));
         }},
        {"ResizeDist of a linked pair, shrinking",
         [](MS& d) { d.link_distribution(kDA, kDB, 0.5); },
         [](MS& d) -> UndoStack& {
             // Shrinking drops points, so undo has to bring back values that the document no
             // longer holds. The request goes to kDB, the second of the pair linked in prepare.
             return push(d, std::make_shared<MS::ChangeRecordResizeDist>(d, kDB, 7));
         }},
        {"WholeModel", nullptr,
         [](MS& d) -> UndoStack& {
             // Static, so that the other model is built once and outlives the document and the
             // record made from it.
             static OtherModel other;
             const ModelState& o = other.doc;
             return push(d, std::make_shared<MS::ChangeRecordWholeModel>(
                                d, o.model, o.values, o.flags, o.lower_bounds, o.upper_bounds));
         }},
        {"Data", nullptr,
         [](MS& d) -> UndoStack& {
             // The order matters: the record needs the spectrum as it was, so that is taken before
             // the count is edited. The estimates are brought up to date before the push, so that
             // the snapshot after it sees a consistent spectrum.
             KWList before = d.spectrum_document_before();
             d.spectrum.counts[3] += 1000;
             d.spectrum.update_estimates();
             d.spectrum_undo.push(std::make_shared<MS::ChangeRecordData>(d, std::move(before)));
             return d.spectrum_undo;
         }},
        {"ReplaceExpr (breaks the text a link uses)", nullptr,
         [](MS& d) -> UndoStack& {
             // The new text ends in an operator and cannot be compiled. The layout must hold even
             // so, and undo must bring back the working text along with what the link gets from
             // it.
             return push(d,
                         std::make_shared<MS::ChangeRecordReplaceExpr>(d, u"twice", u"[1:I]*", 0));
         }},
        {"ReplaceExpr", nullptr,
         [](MS& d) -> UndoStack& {
             // Here the text is valid but the name changes as well, from "twice" to "thrice", so
             // whatever refers to the expression by name is affected too.
             return push(
                 d, std::make_shared<MS::ChangeRecordReplaceExpr>(d, u"thrice", u"[1:I]*3", 0));
         }},
        {"MoveModel", nullptr,
         [](MS& d) -> UndoStack& {
             // The move is made first and the record then describes it, as with MoveExpr below.
             // One undo must reverse it, so the push may not move the sub-spectrum a second time.
             d.move_subspec(kL1, kDA);
             return push(d, std::make_shared<MS::ChangeRecordMoveModel>(d, kL1, kDA));
         }},
        {"MoveExpr", nullptr,
         [](MS& d) -> UndoStack& {
             d.model.move_expression(0, 1);
             return push(d, std::make_shared<MS::ChangeRecordMoveExpr>(d, 0, 1));
         }},
        {"List", nullptr,
         [](MS& d) -> UndoStack& {
             // A link is written as source, kind, target position, target parameter and a number.
             // set_link pushes its records itself, and since the test calls undo once, that one
             // call has to take back both.
             d.set_link({ParamRef{kL1, 1}, LinkKind::param, kL2, 1, 1.0});  // a group of two
             return d.model_undo;
         }},
        {"AddModel", nullptr,
         [](MS& d) -> UndoStack& {
             // The four vectors run in parallel, with one entry for each of the singlet's three
             // parameters: values, flags, lower bounds and upper bounds. Inserting at kL2 moves
             // the sub-spectra from there on up by one position, and what refers to them by
             // position has to follow.
             return push(d, std::make_shared<MS::ChangeRecordAddModel>(
                                d, kL2, make(u"Lorentz singlet"), std::vector<double>{1, 0.5, 0.3},
                                std::vector<std::uint8_t>{1, 0, 1},
                                std::vector<double>{0, -1, 0.19}, std::vector<double>{9, 1, 2}));
         }},
        {"DelModel (a link source that expressions read)", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordDelModel>(d, kL1));
         }},
        {"DelModel of the baseline", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordDelModel>(d, kBase));
         }},
        {"AddXR", nullptr,
         [](MS& d) -> UndoStack& {
             // The example already excludes 5.1 to 5.2, since adding just that changes nothing in
             // the table below. The new range therefore overlaps an old one, and only its part
             // below 5.1 can be new.
             return push(d, std::make_shared<MS::ChangeRecordAddXR>(d, 4.5, 5.2));
         }},
        {"DelXR", nullptr,
         [](MS& d) -> UndoStack& {
             // This cuts a piece out of a range that covers it, so undo has to join again what the
             // cut may have left on either side.
             return push(d, std::make_shared<MS::ChangeRecordDelXR>(d, 5.1, 5.2));
         }},
        {"DelXRAll", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordDelXRAll>(d));
         }},
        {"ReplaceXR", nullptr,
         [](MS& d) -> UndoStack& {
             // The ranges are out of order and overlap from 1 to 1.5. Whatever form the document
             // keeps them in, redo has to give the same one again.
             return push(d, std::make_shared<MS::ChangeRecordReplaceXR>(
                                d, std::vector<XRange>{{1, 2}, {0, 1.5}}));
         }},
        {"AddLink (over a linked chain)", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, d.make_add_link({ParamRef{kL2, 1}, LinkKind::param, kL1, 1, 2.0}));
         }},
        {"DelLink", nullptr,
         [](MS& d) -> UndoStack& {
             // The descriptor matches a link the example holds from the start, the same one that
             // the no-change table adds again without effect.
             return push(d, std::make_shared<MS::ChangeRecordDelLink>(
                                d, LinkDesc{ParamRef{kL1, 2}, LinkKind::param, kL2, 2, 1.0}));
         }},
        {"AddLinkDist", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordAddLinkDist>(d, kDA, kDB, 0.5));
         }},
        {"AddLinkDist locking the shape", nullptr,
         [](MS& d) -> UndoStack& {
             // Naming one distribution as both source and target locks its own shape instead of
             // tying it to another.
             return push(d, std::make_shared<MS::ChangeRecordAddLinkDist>(d, kDB, kDB, 1.0));
         }},
        {"DelLinkDist", [](MS& d) { d.link_distribution(kDA, kDB, 0.5); },
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordDelLinkDist>(d, kDA, kDB, 0.5));
         }},
        {"DelLinkDist of a locked shape", [](MS& d) { d.link_distribution(kDA, kDA, 1.0); },
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordDelLinkDist>(d, kDA, kDA, 1.0));
         }},
        {"AddExpr", nullptr,
         [](MS& d) -> UndoStack& {
             // Inserted at index 0, the new expression pushes "twice" to index 1 and reads it from
             // in front of it. Links hold expressions by index, so they have to follow the shift.
             return push(d, std::make_shared<MS::ChangeRecordAddExpr>(d, 0, u"a", u"<twice>+1"));
         }},
        {"Entries", nullptr,
         [](MS& d) -> UndoStack& {
             // The record takes the complete list of entries, so the two keys are set in a copy
             // that starts from the present ones.
             KWList entries = d.model.kept_entries;
             kw_set_string(entries, u"Comment", u"a note");
             kw_set_string(entries, u"Title", u"own");
             return push(d, std::make_shared<MS::ChangeRecordEntries>(d, std::move(entries)));
         }},
        {"Color", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordColor>(d, kL2, 0x123456));
         }},
        {"InfoRanges", nullptr,
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordInfoRanges>(
                                d, kDB, PointRanges{{2, 5}, {8, 8}}));
         }},
        {"Settings of a sub-spectrum", [](MS& d) { add_with_settings(d, make(u"FreeVar")); },
         [](MS& d) -> UndoStack& {
             // prepare added the sub-spectrum at the end, hence back(). That step is on the
             // history as well, and a single undo must take back the edit and leave the
             // sub-spectrum in place.
             return edit_setting(d, d.model.subspecs.back()->subspec, u"Step", u"0.25");
         }},
        {"Settings of a distribution's line",
         [](MS& d) {
             // The line gets its settings before it is wrapped, and the distribution its points
             // before it joins the document, so that the parameters added are those of the
             // finished distribution.
             SubSpecPtr line = make(u"Many-state spin relaxation");
             EXPECT_TRUE(side_interface<ISubSpecData>(line)->init({}));
             SubSpecPtr dist = make_distribution(line);
             const std::int64_t distributed[] = {1};
             distribution_of(dist.get())->setup(5, distributed);
             d.add_new_subspec(d.model.subspecs.size(), SpectrumEstimate(), dist, true);
         },
         [](MS& d) -> UndoStack& {
             // The settings belong to the line inside the distribution, so the edit goes to the
             // inner sub-spectrum and not to the one the document lists.
             const Distribution* dist = distribution_of(d.model.subspecs.back()->subspec.get());
             return edit_setting(d, dist->inner_subspec(), u"Levels (2S+1)", u"7");
         }},
        {"DelExpr (read by a link and another text)",
         [](MS& d) {
             // The new expression sits at index 2 and reads "twice" at index 0, and a link reads
             // the new one. Deleting index 0 therefore breaks a text and also shifts the link's
             // source from 2 to 1; undo must repair both.
             d.add_expression(2, u"more", u"<twice>*2");
             d.set_link({std::size_t{2}, LinkKind::expression, kL1, 1, 1.0});
         },
         [](MS& d) -> UndoStack& {
             return push(d, std::make_shared<MS::ChangeRecordDelExpr>(d, 0));
         }},
    };
    return list;
}

class RecordTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RecordTable, UndoAndRedoRestoreTheDocumentExactly) {
    const RecordCase& c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    ModelState doc;
    build_example(doc);
    if (c.prepare) c.prepare(doc);
    // Taken after prepare, so it is the state the record finds and the one that undo is measured
    // against.
    const Snapshot before = snapshot(doc);

    UndoStack& stack = c.apply(doc);
    ASSERT_TRUE(layout_holds(doc));
    const Snapshot after = snapshot(doc);
    // Without this check a record that did nothing would pass the whole test, as undo and redo
    // would trivially match.
    EXPECT_NE(after, before) << "the record changed nothing";

    // The second round starts from a state that redo made, not the first push. It catches a record
    // that gives up its saved state when undone, or saves a slightly different one when redone.
    for (int round = 0; round < 2; ++round) {
        stack.undo();
        ASSERT_TRUE(layout_holds(doc));
        EXPECT_TRUE(same(snapshot(doc), before)) << "after undo, round " << round;
        stack.redo();
        ASSERT_TRUE(layout_holds(doc));
        EXPECT_TRUE(same(snapshot(doc), after)) << "after redo, round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RecordTable, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) {
                             std::string s = cases()[info.param].name;
                             // Test names may not hold spaces or punctuation, so each such
                             // character becomes an underscore: "DelModel of the baseline" turns
                             // into "DelModel_of_the_baseline". Rows must still differ after this,
                             // because names within a suite have to be unique. The cast is needed
                             // since isalnum is undefined for negative char values.
                             for (char& ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// Every kind of record that can be made to change nothing: it answers so,
// and its push leaves the document, its histories (a redo tail included)
// and the count of changes as they were.
TEST(RecordKinds, ARecordThatChangesNothingIsNoStep) {
    // Here apply returns no stack: the loop below compares both histories, whichever one the
    // record was meant for.
    const struct {
        const char* name;
        std::function<void(ModelState&)> prepare;
        // Makes the record and pushes it (or runs the operation that does).
        std::function<void(ModelState&)> apply;
    } no_changes[] = {
        {"Dir", nullptr,
         [](MS& d) { push(d, std::make_shared<MS::ChangeRecordDir>(d, !(d.model.scale < 0))); }},
        {"Params", nullptr,
         [](MS& d) {
             const std::size_t i = point(d, kDA, 5);
             push(d, std::make_shared<MS::ChangeRecordParams>(d, i, i + 1, d.values[i]));
         }},
        {"Param (read by a link)", nullptr,
         [](MS& d) {
             const std::size_t i = first_param(d, kL1);
             push(d, std::make_shared<MS::ChangeRecordParam>(d, i, d.values[i]));
         }},
        {"A0", nullptr, [](MS& d) { push(d, std::make_shared<MS::ChangeRecordA0>(d, d.values)); }},
        {"Bounds", nullptr,
         [](MS& d) {
             const std::size_t i = first_param(d, kL1) + 1;
             const double lo = d.lower_bounds[i], hi = d.upper_bounds[i];
             push(d, std::make_shared<MS::ChangeRecordBounds>(d, lo, hi, lo, hi, i));
         }},
        {"Lock", nullptr,
         [](MS& d) {
             // The same range as in the table above, but with 0 for both last arguments, where
             // that row passes 0 and 2.
             push(d, std::make_shared<MS::ChangeRecordLock>(d, first_param(d, kL2),
                                                            first_param(d, kDA), 0, 0));
         }},
        {"DistYDev", nullptr,
         [](MS& d) {
             // The weight is read from the distribution, not from doc.values, and handed back for
             // the same point.
             const double w =
                 distribution_of(d.model.subspecs[kDA]->subspec.get())->point_weights()[2];
             push(d, std::make_shared<MS::ChangeRecordDistYDev>(d, 0, 2, 3, w));
         }},
        {"DistYDevAll", nullptr,
         [](MS& d) {
             const Distribution* dist = distribution_of(d.model.subspecs[kDB]->subspec.get());
             push(d, std::make_shared<MS::ChangeRecordDistYDevAll>(d, 1, dist->point_weights()));
         }},
        {"ResizeDist", nullptr,
         [](MS& d) {
             const std::size_t n = d.model.subspecs[kDA]->point_count();
             push(d, std::make_shared<MS::ChangeRecordResizeDist>(d, kDA, n));
         }},
        {"WholeModel", nullptr,
         [](MS& d) {
             push(d, std::make_shared<MS::ChangeRecordWholeModel>(d, d.model, d.values, d.flags,
                                                                  d.lower_bounds, d.upper_bounds));
         }},
        {"AddModelFile of a file with only a baseline", nullptr,
         [](MS& d) {
             // The example has a baseline of its own, so the one in the file is not added, and
             // nothing else is left to add. The file is written here and removed once it has been
             // read.
             ModelState base;
             base.add_new_subspec(0, SpectrumEstimate(), make(u"Baseline"), false);
             const fs::path p = temp_file("baseline.mdl");
             base.save_model(p);
             d.add_model_file(fe57(), p);
             fs::remove(p);
         }},
        {"Data", nullptr, [](MS& d) { d.push_spectrum_change(d.spectrum_document_before()); }},
        {"ReplaceExpr", nullptr,
         [](MS& d) {
             const ModelExpression& e = d.model.expressions[0];
             push(d, std::make_shared<MS::ChangeRecordReplaceExpr>(d, e.name, e.text, 0));
         }},
        {"MoveModel", nullptr, [](MS& d) { d.reorder_subspec(kL1, kL1); }},
        {"MoveExpr", nullptr, [](MS& d) { d.reorder_expression(1, 1); }},
        {"List of records that change nothing", nullptr,
         [](MS& d) {
             // The guard keeps the group open until the end of the lambda. Neither push adds
             // anything, so closing the group must not leave an empty step on the history.
             UndoStack::GroupGuard group(d.model_undo);
             push(d, std::make_shared<MS::ChangeRecordA0>(d, d.values));
             push(d, std::make_shared<MS::ChangeRecordColor>(d, kL1, d.model.subspecs[kL1]->color));
         }},
        {"AddXR inside a range", nullptr,
         [](MS& d) { push(d, std::make_shared<MS::ChangeRecordAddXR>(d, 5.1, 5.2)); }},
        {"DelXR where there is none", nullptr,
         [](MS& d) { push(d, std::make_shared<MS::ChangeRecordDelXR>(d, 1, 2)); }},
        {"DelXRAll without ranges", [](MS& d) { d.model.xranges.clear(); },
         [](MS& d) { push(d, std::make_shared<MS::ChangeRecordDelXRAll>(d)); }},
        {"ReplaceXR", nullptr,
         [](MS& d) { push(d, std::make_shared<MS::ChangeRecordReplaceXR>(d, d.model.xranges)); }},
        {"AddLink as it is", nullptr,
         [](MS& d) {
             push(d, d.make_add_link({ParamRef{kL1, 2}, LinkKind::param, kL2, 2, 1.0}));
         }},
        {"set_link as it is", nullptr,
         [](MS& d) {
             d.set_link({ParamRef{kL1, 2}, LinkKind::param, kL2, 2, 1.0});
         }},
        {"DelLink of a free parameter", nullptr,
         [](MS& d) {
             // A link of kind free has no source, which the monostate says; deleting it from a
             // parameter that is already free leaves nothing to do.
             push(d, std::make_shared<MS::ChangeRecordDelLink>(
                         d, LinkDesc{std::monostate{}, LinkKind::free, kL1, 1, 1.0}));
         }},
        {"AddLinkDist locking a locked shape", [](MS& d) { d.link_distribution(kDB, kDB, 1.0); },
         [](MS& d) { push(d, std::make_shared<MS::ChangeRecordAddLinkDist>(d, kDB, kDB, 1.0)); }},
        {"Entries", nullptr,
         [](MS& d) {
             push(d, std::make_shared<MS::ChangeRecordEntries>(d, d.model.kept_entries));
         }},
        {"Color", nullptr,
         [](MS& d) {
             push(d, std::make_shared<MS::ChangeRecordColor>(d, kL2, d.model.subspecs[kL2]->color));
         }},
        {"Settings", [](MS& d) { add_with_settings(d, make(u"FreeVar")); },
         [](MS& d) {
             const SubSpecPtr s = d.model.subspecs.back()->subspec;
             // The record is given the settings from before an edit. Here they equal the present
             // ones, so there is no difference to record.
             push(d, std::make_shared<MS::ChangeRecordSettings>(d, s, settings_of(s),
                                                                expression_links(d.model)));
         }},
        {"InfoRanges", nullptr,
         [](MS& d) {
             const Distribution* dist = distribution_of(d.model.subspecs[kDB]->subspec.get());
             push(d, std::make_shared<MS::ChangeRecordInfoRanges>(d, kDB, dist->info_ranges()));
         }},
    };
    for (const auto& c : no_changes) {
        SCOPED_TRACE(c.name);
        ModelState doc;
        build_example(doc);
        if (c.prepare) c.prepare(doc);
        // A redo tail on either history, which a step would erase.
        push_value_step(doc);
        // Undoing the step just pushed leaves it waiting for redo, and the same is done for the
        // spectrum below. A record wrongly taken for a step would drop that tail even if the
        // document came out unchanged.
        doc.model_undo.undo();
        doc.change_spectrum([&] {
            doc.spectrum.counts[0] += 1;
            return true;
        });
        doc.spectrum_undo.undo();
        const Snapshot before = snapshot(doc);
        const History model_undo = history_of(doc.model_undo),
                      spectrum_undo = history_of(doc.spectrum_undo);
        // Read after the set-up, which makes changes of its own. The count also shows a change
        // that was made and taken back, which the snapshots cannot tell from none.
        const std::uint64_t changes = doc.change_count();

        c.apply(doc);
        EXPECT_TRUE(same(snapshot(doc), before));
        EXPECT_TRUE(history_of(doc.model_undo) == model_undo);
        EXPECT_TRUE(history_of(doc.spectrum_undo) == spectrum_undo);
        EXPECT_EQ(doc.change_count(), changes);
    }
}

// A settings record whose list the sub-spectrum does not take says so; the
// settings and the history stay as they were.
TEST(RecordKinds, ASettingsRecordThatCannotApplyItsListSaysSo) {
    ModelState doc;
    build_example(doc);
    const SubSpecPtr line = add_with_settings(doc, make(u"Many-state spin relaxation"));
    KWList refused = settings_of(line);
    // "many" is not a number of levels, so the line will refuse this list.
    kw_set_string(refused, u"Levels (2S+1)", u"many");
    // The list goes in as the settings before the edit, so pushing does not apply it. Only undo
    // tries to put it back, and that is where the refusal shows.
    push(doc, std::make_shared<MS::ChangeRecordSettings>(doc, line, refused,
                                                         expression_links(doc.model)));
    // Both are read after the push, as the failed undo must leave the record where it is, still
    // counted as done, and the line with the settings it had.
    const std::size_t position = doc.model_undo.position();
    const KWList settings = settings_of(line);
    EXPECT_THROW(doc.model_undo.undo(), std::runtime_error);
    EXPECT_EQ(doc.model_undo.position(), position);
    EXPECT_EQ(settings_of(line), settings);
}

TEST(RecordKinds, OnlyExclusionRangeRecordsAreNoModelChanges) {
    ModelState doc;
    build_example(doc);
    // The records are built but not pushed, since the answer depends on their kind and not on
    // being applied.
    EXPECT_FALSE(ModelState::ChangeRecordAddXR(doc, 0, 1).is_model_change());
    EXPECT_FALSE(ModelState::ChangeRecordDelXRAll(doc).is_model_change());
    EXPECT_TRUE(ModelState::ChangeRecordAddExpr(doc, 0, u"x", u"1").is_model_change());
}

TEST(ExpressionRecords, ReaderOfAReplacedTextFollowsThroughUndoAndRedo) {
    ModelState doc;
    build_example(doc);
    doc.add_expression(2, u"reader", u"<twice>+1");
    // This makes a chain: parameter 0 of kL2 follows expression 2, which reads "twice", which
    // reads the first parameter of kL1. The record replaces only the middle text, and the end of
    // the chain has to follow.
    doc.set_link({std::size_t{2}, LinkKind::expression, kL2, 0, 1.0});
    const std::size_t i1 = first_param(doc, kL1), i2 = first_param(doc, kL2);
    // Checks the chain in two places: the compiled reader evaluated afresh, and the value stored
    // for the linked parameter. With an intensity of 2, factor 2 gives 2 * 2 + 1 = 5 and factor 3
    // gives 7. The equality can be exact because the expected value is computed with the same
    // operations in the same order.
    auto expect_factor = [&](double factor) {
        const double want = doc.values[i1] * factor + 1;
        // A failure here leaves only the lambda, not the test, but it keeps the next line from
        // using an expression that has not been compiled.
        ASSERT_TRUE(doc.model.expressions[2].compiled);
        EXPECT_EQ(doc.model.expressions[2].compiled->value(doc.values), want);
        EXPECT_EQ(doc.values[i2], want);
    };
    expect_factor(2);
    push(doc, std::make_shared<MS::ChangeRecordReplaceExpr>(doc, u"twice", u"[1:I]*3", 0));
    expect_factor(3);
    for (int round = 0; round < 2; ++round) {
        doc.model_undo.undo();
        // Undo has to compile the old text again for the reader and also refresh the linked value;
        // a stale copy of either would still show factor 3.
        expect_factor(2);
        doc.model_undo.redo();
        expect_factor(3);
    }
}

}  // namespace
}  // namespace ost
