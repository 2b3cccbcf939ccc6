// 10,000 random edits, undos and redos on a small document. After every
// step the layout holds; at the end every model record undoes and redoes
// to the same document, and the document saves, loads and saves to the
// same bytes. With isotope choices between the steps, and texts that read
// the isotope's constants, Undo then Redo give back the document as it was
// before the Undo after every step, whatever isotope is chosen between.
#include <random>

#include "tests/app/document/document_fixtures.h"

namespace ost {
namespace {

using namespace test;
using MS = ModelState;

// Draws one edit at a time from a seeded generator and applies it to a document it does not own,
// which must outlive it. A step that finds nothing to do, or whose edit is refused for a cycle,
// still counts and says so in its name; other exceptions go through to the test. A seed repeats
// its run only with the same compiler and standard library, because neither the order in which
// call arguments are drawn nor the mapping of the distribution is fixed by the language.
class RandomEditor {
public:
    // With isotopes, a step may choose another isotope, and texts may read
    // its constants.
    RandomEditor(ModelState& doc, unsigned seed, bool isotopes = false)
        : doc_(doc), rng_(seed), isotopes_(isotopes) {}

    // Set before the edit runs, so that a failure message can give the number of an edit that
    // threw and returned no name. Choosing an isotope leaves it at the step before.
    std::size_t last_op = 0;

    // One of the first three isotopes.
    const Isotope* any_isotope() { return &isotope_at(pick(3)); }
    // One of the first three other than `chosen`.
    const Isotope* other_isotope(const Isotope* chosen) {
        // Draws from the first two and falls back to the third on a match. With the first chosen,
        // a draw of 0 gives the third and a draw of 1 the second; with the third chosen, either
        // draw stands. The result is never `chosen`.
        const Isotope* other = &isotope_at(pick(2));
        return other == chosen ? &isotope_at(2) : other;
    }

    // One edit, undo or redo; returns its name.
    const char* step() {
        // Without isotopes the test stops at the flag and draws nothing, so this branch does not
        // shift the random sequence of a plain run.
        if (isotopes_ && pick(12) == 0) {
            doc_.select_isotope(any_isotope());
            return "select_isotope";
        }
        // Numbers with two labels come up twice as often: setting a value and undoing each take 2
        // of 24 draws, redoing 1.
        last_op = pick(24);
        switch (last_op) {
            case 0:
            case 1:
                doc_.set_param(any_param(), value());
                return "set_param";
            case 2: {
                const std::size_t a = any_param(), b = any_param();
                // The end is one past the larger index, so the range is never empty: draws of 5
                // and 2 give 2 up to but not including 6.
                doc_.set_lock_flags(std::min(a, b), std::max(a, b) + 1,
                                    static_cast<std::uint8_t>(pick(2)),
                                    static_cast<std::uint8_t>(pick(4)));
                return "set_lock_flags";
            }
            case 3:
                return link() ? "set_link" : "no link";
            case 4: {
                // Few parameters are linked, so a plain draw would often find nothing to remove;
                // with isotopes the draw is made among the linked ones.
                const std::size_t i = isotopes_ ? any_linked_param() : any_param();
                const SubModel& s = doc_.model.submodel_of_param(i);
                const ParamLink& l = s.links[i - s.first_param];
                if (l.is_free()) return "nothing to unlink";
                // The kind is cast from the index of the variant that holds the source, so the
                // enumerators of LinkKind must stay in the order of the variant's alternatives.
                doc_.model_undo.push(std::make_shared<MS::ChangeRecordDelLink>(
                    doc_, LinkDesc{l.source, static_cast<LinkKind>(l.source.index()), s.position,
                                   i - s.first_param, l.factor}));
                return "DelLink";
            }
            case 5: {
                const std::size_t count = doc_.model.subspecs.size();
                if (count >= max_subspecs) return "full";
                // A third are distributions of 2 to 13 points; of the rest one in eight is a
                // baseline, which is one in twelve overall.
                SubSpecPtr s = pick(3) == 0   ? distribution(u"Lorentz singlet", 2 + pick(12), {1})
                               : pick(8) == 0 ? make(u"Baseline")
                                              : make(u"Lorentz singlet");
                try {
                    // There are count + 1 places to insert at, the last one being the end.
                    doc_.add_new_subspec(pick(count + 1), *doc_.spectrum.estimate(false), s, true);
                } catch (const CycleError&) {
                    // The caller checks the layout after a refusal too, so a refused edit must not
                    // leave the document half changed.
                    return "add_new_subspec refused";
                }
                return "add_new_subspec";
            }
            case 6:
                // Deleting stops at two sub-spectra, so later steps that pick a sub-spectrum or a
                // parameter have one to pick.
                if (doc_.model.subspecs.size() < 3) return "too few to delete";
                try {
                    doc_.delete_subspec(pick(doc_.model.subspecs.size()));
                } catch (const CycleError&) {
                    return "delete_subspec refused";
                }
                return "delete_subspec";
            case 7: {
                const std::size_t count = doc_.model.subspecs.size();
                if (count < 2) return "too few to move";
                const std::size_t from = pick(count), to = pick(count);
                // The model is moved first and the record is pushed after it, unlike the edits
                // here that only push a record. The two positions may be equal, which makes a move
                // to the same place.
                doc_.move_subspec(from, to);
                doc_.model_undo.push(std::make_shared<MS::ChangeRecordMoveModel>(doc_, from, to));
                return "move_subspec";
            }
            case 8: {
                // "[3:I]" reads the area of a distribution, when one is there.
                static const char16_t* texts[] = {u"[1:I]*2",       u"[2:Γ]+<e0>", u"[0:c]-1",
                                                  u"[3:δL]*[3:δR]", u"[3:I2]+1",   u"(",
                                                  u"<e1>*2",        u"[3:I]*0.1"};
                // Three read the isotope's constants.
                static const char16_t* isotope_texts[] = {
                    u"[1:δ]*2", u"[2:Γ]+<e0>", u"[0:c]-1",   u"[3:δL]*[3:δR]", u"[3:I2]+1", u"(",
                    u"<e1>*2",  u"Γτ*2",       u"[3:I9]*Γτ", u"<e0>+Γτ",       u"[3:I]*0.1"};
                const std::size_t n = doc_.model.expressions.size();
                try {
                    // Only four names are in use, so repeated names and readers of a name that is
                    // missing or defined twice come up often. The bounds 11 and 8 are the lengths
                    // of the two tables and must change with them.
                    doc_.add_expression(pick(n + 1), fmt::format(u"e{}", pick(4)),
                                        isotopes_ ? isotope_texts[pick(11)] : texts[pick(8)]);
                } catch (const CycleError&) {
                    return "add_expression refused";
                }
                return "add_expression";
            }
            case 9:
                if (doc_.model.expressions.empty()) return "no expression";
                try {
                    doc_.delete_expression(pick(doc_.model.expressions.size()));
                } catch (const CycleError&) {
                    return "delete_expression refused";
                }
                return "delete_expression";
            case 10: {
                const std::size_t n = doc_.model.expressions.size();
                if (n == 0) return "no expression";
                try {
                    // The new name is drawn apart from the old one, so an edit can also take a
                    // name away from its readers or give them another expression to read.
                    doc_.edit_expression(pick(n), fmt::format(u"e{}", pick(4)), u"[1:Γ]*3");
                } catch (const CycleError&) {
                    return "edit_expression refused";
                }
                return "edit_expression";
            }
            case 11: {
                const std::size_t n = doc_.model.expressions.size();
                if (n < 2) return "too few expressions";
                const std::size_t from = pick(n), to = pick(n);
                // Same order as for a sub-spectrum: move, then record. No CycleError is caught
                // here, so one would end the test as a failure.
                doc_.model.move_expression(from, to);
                doc_.model_undo.push(std::make_shared<MS::ChangeRecordMoveExpr>(doc_, from, to));
                return "MoveExpr";
            }
            case 12: {
                // The start lies between -3 and 1 and the width between 0 and 0.9, so a range of
                // no width occurs as well. One to be removed is drawn without a look at those that
                // are excluded.
                const double a = value() - 3, b = a + 0.1 * pick(10);
                if (pick(2))
                    doc_.model_undo.push(std::make_shared<MS::ChangeRecordAddXR>(doc_, a, b));
                else
                    doc_.model_undo.push(std::make_shared<MS::ChangeRecordDelXR>(doc_, a, b));
                return "xrange";
            }
            case 13: {
                // Any sub-spectrum may be drawn, not only a distribution. The new size is 2 to 21.
                const std::size_t p = pick(doc_.model.subspecs.size());
                doc_.model_undo.push(
                    std::make_shared<MS::ChangeRecordResizeDist>(doc_, p, 2 + pick(20)));
                return "ResizeDist";
            }
            case 14: {
                const std::size_t count = doc_.model.subspecs.size();
                try {
                    // Both ends are drawn freely, so they can be the same sub-spectrum or ones
                    // that are no distribution. The factor is 0.5, 1 or 1.5.
                    doc_.link_distribution(pick(count), pick(count), 0.5 * (1 + pick(3)));
                } catch (const CycleError&) {
                    return "link_distribution refused";
                }
                return "link_distribution";
            }
            case 15: {
                const std::size_t p = pick(doc_.model.subspecs.size());
                const SubModel& s = *doc_.model.subspecs[p];
                if (!s.is_distribution()) return "not a distribution";
                try {
                    // Called only for its exception, which tells that the distribution follows no
                    // other; the result is dropped.
                    s.dist_link_source();
                } catch (const std::runtime_error&) {
                    return "not linked";
                }
                doc_.unlink_distribution(p);
                return "unlink_distribution";
            }
            case 16:
                doc_.model_undo.push(std::make_shared<MS::ChangeRecordDistYDev>(
                    doc_, pick(3), pick(5), pick(10), value() - 2));
                return "DistYDev";
            case 17:
                doc_.model_undo.push(
                    std::make_shared<MS::ChangeRecordDir>(doc_, doc_.model.scale < 0));
                return "Dir";
            case 18: {
                const std::size_t count = doc_.model.subspecs.size();
                if (count >= max_subspecs) return "full";
                try {
                    // Copies a sub-spectrum of the document through its text. A refusal shows in
                    // two ways, a negative result or a CycleError, and both have to be handled.
                    if (doc_.paste_subspec(doc_.subspec_text(pick(count), pick(2)),
                                           pick(count + 1)) < 0)
                        return "paste refused";
                } catch (const CycleError&) {
                    return "paste of a cycle refused";
                }
                return "paste_subspec";
            }
            case 19:
                switch (pick(3)) {
                    case 0:
                        doc_.set_data_point(static_cast<int>(pick(130)), 1e6 + 100 * value());
                        return "set_data_point";
                    case 1:
                        doc_.invert_spectrum();
                        return "invert_spectrum";
                    default:
                        doc_.filter_spectrum(0.1 * (3 + pick(4)));
                        return "filter_spectrum";
                }
            case 20:
            case 21:
                // Called without asking whether there is anything to undo, so an undo at the start
                // of the history, like a redo at its end, must be harmless. An edit made after an
                // undo also exercises the dropping of the redo tail.
                doc_.model_undo.undo();
                return "undo";
            case 22:
                doc_.model_undo.redo();
                return "redo";
            default:
                if (pick(2))
                    doc_.spectrum_undo.undo();
                else
                    doc_.spectrum_undo.redo();
                return "spectrum undo or redo";
        }
    }

private:
    // Keeps the model small.
    static constexpr std::size_t max_subspecs = 8;

    std::size_t pick(std::size_t n) {
        // Evenly from 0 to n - 1. For n = 0 the upper bound would wrap round to the largest
        // size_t, so 0 is returned without a draw; callers must not use it as an index into
        // something empty.
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    std::size_t any_param() { return pick(doc_.values.size()); }
    // One that follows a link, if any does.
    std::size_t any_linked_param() {
        std::vector<std::size_t> linked;
        for (const SubModelPtr& s : doc_.model.subspecs)
            for (std::size_t k = 0; k < s->links.size(); ++k)
                if (!s->links[k].is_free()) linked.push_back(s->first_param + k);
        // With no link in the model it falls back to any parameter, and the caller then finds that
        // one free.
        return linked.empty() ? any_param() : linked[pick(linked.size())];
    }
    // Multiples of 0.25 from 0 to 4, which a double holds exactly.
    double value() { return 0.25 * static_cast<double>(pick(17)); }

    // A link that cannot close a cycle: nothing reads the target and the
    // source reads nothing.
    bool link() {
        const std::size_t t = any_param();
        // A cycle through the new link would have to come back to the target by something that
        // reads it. With no such reader there is none, whatever the source is. A target that is
        // linked already is not turned away, so its link may be replaced.
        if (doc_.model.is_param_referenced(t)) return false;
        const SubModel& ts = doc_.model.submodel_of_param(t);
        LinkDesc d{{}, LinkKind::param, ts.position, t - ts.first_param, 0.5 * (1 + pick(3))};
        // With isotopes, half the links follow a text.
        if (pick(isotopes_ ? 2 : 3) == 0 && !doc_.model.expressions.empty()) {
            const std::size_t e = pick(doc_.model.expressions.size());
            // A text without a compiled form has no value that a link could follow.
            if (!doc_.model.expressions[e].compiled) return false;
            d.source = e;
            d.kind = LinkKind::expression;
        } else {
            const std::size_t s = any_param();
            const SubModel& ss = doc_.model.submodel_of_param(s);
            // Refuses the target as its own source, and a source that follows a link itself, which
            // keeps parameter links one step long when they are made.
            if (s == t || !ss.links[s - ss.first_param].is_free()) return false;
            d.source = ParamRef{ss.position, s - ss.first_param};
        }
        doc_.set_link(d);
        return true;
    }

    ModelState& doc_;
    std::mt19937 rng_;
    bool isotopes_;
};

TEST(RandomEdits, TenThousandKeepTheLayoutAndEndInADocumentThatReadsBack) {
    ModelState doc;
    build_example(doc);
    RandomEditor editor(doc, 20240611);
    for (int i = 0; i < 10000; ++i) {
        const char* what = "";
        try {
            // Caught here so that the failure names the step and the edit; with the fixed seed
            // that is enough to find it again.
            what = editor.step();
        } catch (const std::exception& e) {
            FAIL() << "step " << i << ", edit " << editor.last_op << ": " << e.what();
        }
        ASSERT_TRUE(layout_holds(doc)) << "step " << i << ": " << what;
    }
    ASSERT_GE(doc.model.subspecs.size(), 1u);

    // Every applied model record undoes and redoes to the same document
    // (the redo tail left at the end stays where it is).
    const Snapshot end = snapshot(doc);
    // The last steps may have been undos, so the history can go on past this position. Redoing has
    // to stop here and not at the end, or the document would run past the state in the snapshot.
    const std::size_t applied = doc.model_undo.position();
    while (doc.model_undo.can_undo()) {
        doc.model_undo.undo();
        ASSERT_TRUE(layout_holds(doc)) << "undo at " << doc.model_undo.position();
    }
    while (doc.model_undo.position() < applied) doc.model_undo.redo();
    EXPECT_TRUE(same(snapshot(doc), end, false));

    const fs::path a = temp_file("a.mdl"), b = temp_file("b.mdl");
    doc.save_model(a);
    ModelState reread;
    reread.open_model(fe57(), a);
    // Compares two saves instead of the file and the document: whatever is lost or rounded on the
    // way out and in shows up as a difference in bytes.
    reread.save_model(b);
    EXPECT_EQ(read_bytes(a), read_bytes(b));
    fs::remove(a);
    fs::remove(b);

    const fs::path s1 = temp_file("a.spc"), s2 = temp_file("b.spc");
    // The file is written from the spectrum's document, which must first be brought up to date
    // with the edits. The same holds for the copy below.
    doc.spectrum.update_document();
    kwfile_save(s1, doc.spectrum.document);
    reread.spectrum.load_file(s1);
    reread.spectrum.update_document();
    kwfile_save(s2, reread.spectrum.document);
    EXPECT_EQ(read_bytes(s1), read_bytes(s2));
    fs::remove(s1);
    fs::remove(s2);
}

// What the model history gives back: the values to the bit and the model
// file.
struct ModelHeld {
    // Compared as bit patterns, so 0.0 and -0.0 differ and a NaN equals itself, which comparing
    // doubles would get the other way round.
    std::vector<std::uint64_t> values;
    std::string file;
    friend bool operator==(const ModelHeld&, const ModelHeld&) = default;
};

ModelHeld model_held(const ModelState& doc) {
    return {bits(doc.values), doc.model_file_text().bytes};
}

// Names the values and the first line of the file that differ.
::testing::AssertionResult same_held(const ModelHeld& a, const ModelHeld& b) {
    if (a == b) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    // Compares as far as both lists reach; a difference in length is reported separately below.
    for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        if (a.values[i] != b.values[i])
            failure << "value " << i << ": " << std::bit_cast<double>(a.values[i]) << " / "
                    << std::bit_cast<double>(b.values[i]) << "\n";
    if (a.values.size() != b.values.size())
        failure << a.values.size() << " / " << b.values.size() << " values\n";
    std::size_t at = 0;
    while (at < a.file.size() && at < b.file.size() && a.file[at] == b.file[at]) ++at;
    // True for a differing byte and also where one file ends as the beginning of the other. For
    // "ab\ncd" and "ab\ncx" the scan stops at 4, the line starts at 3, and "cd" and "cx" are
    // printed.
    if (at < a.file.size() || at < b.file.size()) {
        const std::size_t line =
            a.file.rfind('\n', at) == std::string::npos ? 0 : a.file.rfind('\n', at) + 1;
        failure << "model file differs at line\n  "
                << a.file.substr(line, a.file.find('\n', at) - line) << "\n  "
                << b.file.substr(line, b.file.find('\n', at) - line) << "\n";
    }
    return failure;
}

// The linked values are those their links give.
bool settled(ModelState& doc) {
    // Works on a copy, so the document stays as it is. Computing the linked values again must
    // change no bit; a value that a step forgot to update would differ.
    std::vector<double> v = doc.values;
    doc.model.update_dependents(v);
    return bits(v) == bits(doc.values);
}

TEST(RandomEdits, UndoThenRedoGiveBackTheDocumentWhateverIsotopeIsChosenBetween) {
    ModelState doc;
    build_example(doc);
    doc.select_isotope(fe57());
    RandomEditor editor(doc, 9, true);
    for (int i = 0; i < 3000; ++i) {
        const char* what = "";
        try {
            what = editor.step();
        } catch (const std::exception& e) {
            FAIL() << "step " << i << ", edit " << editor.last_op << ": " << e.what();
        }
        ASSERT_TRUE(settled(doc)) << "step " << i << ": " << what;
        if (!doc.model_undo.can_undo()) continue;
        // Read after the step, which may itself have chosen an isotope.
        const Isotope* chosen = doc.model.isotope;
        const ModelHeld now = model_held(doc);
        // First the plain round trip, with the isotope left alone. The record undone is the latest
        // one in the history, which is an older one if the step pushed none.
        doc.model_undo.undo();
        doc.model_undo.redo();
        ASSERT_TRUE(same_held(model_held(doc), now))
            << "step " << i << ": " << what << ", Undo, Redo";
        doc.model_undo.undo();
        const ModelHeld undone = model_held(doc);
        // The redo runs under another isotope, and the first is chosen again before comparing,
        // because texts that read the constants have other values under the other one. A record
        // that kept numbers computed under the wrong isotope would show here.
        doc.select_isotope(editor.other_isotope(chosen));
        doc.model_undo.redo();
        doc.select_isotope(chosen);
        ASSERT_TRUE(same_held(model_held(doc), now))
            << "step " << i << ": " << what << ", Undo, an isotope, Redo";
        doc.select_isotope(editor.other_isotope(chosen));
        // The same for the opposite direction: the undo runs under the other isotope and must lead
        // to the state kept in `undone`.
        doc.model_undo.undo();
        doc.select_isotope(chosen);
        ASSERT_TRUE(same_held(model_held(doc), undone))
            << "step " << i << ": " << what << ", Undo, Redo, an isotope, Undo";
        // Puts the step back, so that the next one starts from the edited document and the checks
        // do not eat up the history.
        doc.model_undo.redo();
    }
}

}  // namespace
}  // namespace ost
