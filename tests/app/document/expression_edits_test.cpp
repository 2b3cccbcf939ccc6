// Edits of named expressions, each with its undo and redo, leave the
// document as its own model file reads back: every expression's value and
// every parameter value, linked ones included, equal those of the file
// saved and opened again.
#include <cmath>
#include <functional>

#include "tests/app/document/document_fixtures.h"

namespace ost::expression_edits_tests {
namespace {

using namespace test;
using MS = ModelState;

// A baseline and two lines; b reads a, d reads b, [1:δ] follows d and
// [2:I] follows [1:I]. Every stored number reads back exactly.
constexpr std::u16string_view chain_model =
    u"Direction:-1\n"
    u"Component = 01-Baseline:N∞=1.000000000000000e+06 c=0.000000000000000e+00F "
    u"v₀=0.000000000000000e+00F\n"
    u"Component = 02-Lorentz singlet:I=2.000000000000000e+00 "
    u"δ=0.000000000000000e+00L1.000000000000000e+00*3 Γ=2.500000000000000e-01\n"
    u"Component = 03-Lorentz singlet:I=0.000000000000000e+00L5.000000000000000e-01*2.0 "
    u"δ=-1.000000000000000e+00 Γ=2.500000000000000e-01\n"
    u"Expression = 01:a=[1:I]*2\n"
    u"Expression = 02:b=<a>+1\n"
    u"Expression = 03:d=<b>*10\n";

// What the comparison reads: every expression with its value ("-" without
// a compiled form), every link and every parameter value.
std::string evaluated(const ModelState& doc) {
    std::string out;
    for (const ModelExpression& e : doc.model.expressions)
        out += fmt::format("{}={} -> {}\n", to_utf8(e.name), to_utf8(e.text),
                           e.compiled ? fmt::format("{}", e.compiled->value(doc.values)) : "-");
    for (const SubModelPtr& sp : doc.model.subspecs)
        for (std::size_t i = 0; i < sp->param_count; ++i)
            out +=
                fmt::format("[{}:{}] = {} {}\n", sp->position, i, doc.values[sp->first_param + i],
                            to_utf8(doc.model.link_text(*sp, i)));
    return out;
}

// The document against its model file saved and opened again.
::testing::AssertionResult reads_back(ModelState& doc) {
    const fs::path p = temp_file("reread.mdl");
    doc.save_model(p);
    ModelState reread;
    reread.open_model(fe57(), p);
    fs::remove(p);
    const std::string have = evaluated(doc), want = evaluated(reread);
    if (have == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "document:\n" << have << "reopened:\n" << want;
}

void replace(ModelState& doc, std::size_t index, std::u16string name, std::u16string text) {
    doc.model_undo.push(std::make_shared<MS::ChangeRecordReplaceExpr>(doc, std::move(name),
                                                                      std::move(text), index));
}

// As the model grid's drop moves a row.
void move(ModelState& doc, std::size_t from, std::size_t to) {
    doc.model.move_expression(from, to);
    doc.model_undo.push(std::make_shared<MS::ChangeRecordMoveExpr>(doc, from, to));
}

TEST(ExpressionEdits, EveryEditUndoAndRedoReadsBackFromTheModelFile) {
    struct Case {
        const char* name;
        std::function<void(ModelState&)> edit;
    };
    const Case cases[] = {
        {"a second a at the end", [](MS& d) { d.add_expression(3, u"a", u"30"); }},
        {"a second a at the end, moved to the front",
         [](MS& d) {
             d.add_expression(3, u"a", u"30");
             move(d, 3, 0);
         }},
        {"a second a at the front, moved to the end",
         [](MS& d) {
             d.add_expression(0, u"a", u"30");
             move(d, 0, 3);
         }},
        {"b moved to the end", [](MS& d) { move(d, 1, 2); }},
        {"d moved to the front", [](MS& d) { move(d, 2, 0); }},
        {"a changed", [](MS& d) { replace(d, 0, u"a", u"[1:I]*5"); }},
        {"a renamed, so that b reads nothing", [](MS& d) { replace(d, 0, u"c", u"[1:I]*2"); }},
        {"a second a renamed",
         [](MS& d) {
             d.add_expression(3, u"a", u"30");
             replace(d, 3, u"e", u"30");
         }},
        {"a second a renamed to b",
         [](MS& d) {
             d.add_expression(3, u"a", u"30");
             replace(d, 3, u"b", u"7");
         }},
        {"a second a, then the first reads b",
         [](MS& d) {
             d.add_expression(3, u"a", u"3");
             replace(d, 0, u"a", u"<b>*2");
         }},
        {"a deleted", [](MS& d) { d.delete_expression(0); }},
        {"the second of two a deleted",
         [](MS& d) {
             d.add_expression(3, u"a", u"30");
             d.delete_expression(3);
         }},
        {"the first of two a deleted",
         [](MS& d) {
             d.add_expression(3, u"a", u"30");
             d.delete_expression(0);
         }},
        {"a second a pasted at the end",
         [](MS& d) { d.paste_expression(u"a=[2:I]*3", d.model.subspecs.size() + 3); }},
        {"a second a pasted at the front", [](MS& d) { d.paste_expression(u"a=30", 0); }},
        {"a second d pasted after b",
         [](MS& d) { d.paste_expression(u"d=<a>-1", d.model.subspecs.size() + 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelState doc;
        doc.open_model_text(fe57(), chain_model);
        ASSERT_EQ(doc.values[first_param(doc, 1) + 1], 50.0) << "[1:δ] = ([1:I]·2 + 1)·10";
        ASSERT_TRUE(reads_back(doc));
        const std::string start = evaluated(doc);

        c.edit(doc);
        EXPECT_TRUE(reads_back(doc)) << "after the edit";
        const std::size_t records = doc.model_undo.position();
        for (std::size_t k = records; k-- > 0;) {
            doc.model_undo.undo();
            EXPECT_TRUE(reads_back(doc)) << "after undo to " << k;
        }
        EXPECT_EQ(evaluated(doc), start) << "every record undone";
        for (std::size_t k = 0; k < records; ++k) {
            doc.model_undo.redo();
            EXPECT_TRUE(reads_back(doc)) << "after redo to " << k + 1;
        }
    }
}

// The cases above in numbers: the last expression of a name is the one
// that its readers use.
TEST(ExpressionEdits, ReadersFollowTheLastExpressionOfTheirName) {
    ModelState doc;
    doc.open_model_text(fe57(), chain_model);
    const std::size_t delta = first_param(doc, 1) + 1;
    doc.add_expression(3, u"a", u"30");
    EXPECT_EQ(doc.values[delta], 310.0);
    move(doc, 3, 0);
    EXPECT_EQ(doc.values[delta], 50.0) << "the first a is the last again";
    EXPECT_EQ(doc.model.expressions[2].compiled->value(doc.values), 5.0);
    doc.model_undo.undo();
    EXPECT_EQ(doc.values[delta], 310.0);
    doc.model_undo.undo();
    EXPECT_EQ(doc.values[delta], 50.0);
    doc.model_undo.redo();
    EXPECT_EQ(doc.values[delta], 310.0);

    // The first a reading b closes no cycle: b reads the last a.
    doc.model_undo.undo();
    doc.add_expression(3, u"a", u"3");
    replace(doc, 0, u"a", u"<b>*2");
    EXPECT_EQ(doc.model.dependency_cycle(), u"");
    ASSERT_TRUE(doc.model.expressions[0].compiled);
    EXPECT_EQ(doc.model.expressions[0].compiled->value(doc.values), 8.0);
    EXPECT_EQ(doc.values[delta], 40.0);
}

// A model text opens as the same text read from a file: the cycle is
// reported and broken, the linked values follow their sources.
TEST(ExpressionEdits, ATextOpensAsItsFileDoes) {
    // a reads [1:δ], which follows d: a cycle through the link; [2:I]
    // follows e, which is on none.
    const std::u16string text =
        u"Component = 01-Lorentz singlet:I=1.000000000000000e+00 δ=0.000000000000000e+00 "
        u"Γ=2.500000000000000e-01\n"
        u"Component = 02-Lorentz singlet:I=2.000000000000000e+00 "
        u"δ=0.000000000000000e+00L1.000000000000000e+00*3 Γ=2.500000000000000e-01\n"
        u"Component = 03-Lorentz singlet:I=0.000000000000000e+00L1.000000000000000e+00*4 "
        u"δ=-1.000000000000000e+00 Γ=2.500000000000000e-01\n"
        u"Expression = 01:a=[1:δ]*2\nExpression = 02:b=<a>+1\nExpression = 03:d=<b>*10\n"
        u"Expression = 04:e=[1:I]*3\n";
    KWList list;
    kwfile_load_from_memory(text, list);
    const fs::path p = temp_file("cycle.mdl");
    kwfile_save(p, list);
    ModelState from_text, from_file;
    const std::optional<std::u16string> text_cycle = from_text.open_model_text(fe57(), text);
    const std::optional<std::u16string> file_cycle = from_file.open_model(fe57(), p);
    fs::remove(p);
    ASSERT_TRUE(file_cycle.has_value());
    EXPECT_EQ(text_cycle, file_cycle);
    EXPECT_EQ(evaluated(from_text), evaluated(from_file));
    EXPECT_FALSE(from_text.model.expressions[0].compiled) << "on the cycle";
    EXPECT_EQ(from_text.values[first_param(from_text, 2)], 6.0) << "[2:I] follows e";
}

// An edit that ends the cycle a model file brought leaves the document as
// its file reads back: the text compiled again, the values that follow it
// computed. Undo gives back the cycle with the numbers it held; an isotope
// chosen between changes neither, as nothing there reads its constants.
TEST(ExpressionEdits, AnEditThatEndsACycleCompilesItsTextAndUndoGivesTheCycleBack) {
    const struct Case {
        const char* name;
        std::function<void(ModelState&)> edit;
    } cases[] = {
        {"the value that closes it unlinked",
         [](MS& d) {
             d.model_undo.push(std::make_shared<MS::ChangeRecordDelLink>(
                 d, LinkDesc{std::size_t{0}, LinkKind::expression, 1, 2, 1.0}));
         }},
        {"that value linked to another",
         [](MS& d) {
             d.set_link({ParamRef{2, 2}, LinkKind::param, 1, 2, 1.0});
         }},
        {"the text rewritten", [](MS& d) { replace(d, 0, u"ring", u"[1:I]*2+1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelState doc;
        doc.select_isotope(fe57());
        ASSERT_EQ(doc.open_model_text(fe57(), closed_ring_model), u"ring, [1:Γ]");
        ASSERT_FALSE(doc.model.expressions[0].compiled);
        const std::size_t delta = first_param(doc, 2) + 1;
        ASSERT_EQ(doc.values[delta], 0.471);
        const Snapshot opened = snapshot(doc);
        doc.select_isotope(&isotope_at(1));
        EXPECT_TRUE(same(snapshot(doc), opened)) << "an isotope chosen";
        EXPECT_FALSE(doc.model.expressions[0].compiled) << "an isotope chosen";

        c.edit(doc);
        ASSERT_TRUE(doc.model.expressions[0].compiled);
        EXPECT_NE(doc.values[delta], 0.471);
        EXPECT_EQ(doc.values[delta], 0.5 * doc.model.expressions[0].compiled->value(doc.values));
        EXPECT_TRUE(reads_back(doc));
        const Snapshot edited = snapshot(doc);
        doc.select_isotope(fe57());
        EXPECT_TRUE(same(snapshot(doc), edited)) << "an isotope chosen";

        doc.model_undo.undo();
        EXPECT_TRUE(same(snapshot(doc), opened)) << "undone";
        EXPECT_FALSE(doc.model.expressions[0].compiled);
        EXPECT_TRUE(reads_back(doc));
        doc.model_undo.redo();
        EXPECT_TRUE(same(snapshot(doc), edited)) << "redone";
        doc.select_isotope(&isotope_at(1));
        doc.model_undo.undo();
        EXPECT_TRUE(same(snapshot(doc), opened)) << "an isotope chosen, then undone";
    }
}

}  // namespace
}  // namespace ost::expression_edits_tests
