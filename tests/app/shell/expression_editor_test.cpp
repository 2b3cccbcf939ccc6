// The expression editor offscreen: its lists, the shown and stored forms
// of described free variables, insertion and the compile check on OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "app/platform/qt_text.h"
#include "app/ui/expression_editor.h"
#include "app/ui/small_dialogs.h"
#include "core/text/keyword_document.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/shell_fakes.h"

namespace ost {
namespace {

// Sets the Name property through ISubSpecProperties and reads it back through ISubSpecDesc, so a
// test does not go on to blame the editor for a name that was never stored. The ASSERT lines leave
// only this helper: the calling test is marked failed but runs on.
void describe(const SubSpecPtr& s, std::u16string_view text) {
    auto* p = side_interface<ISubSpecProperties>(s);
    ASSERT_TRUE(p);
    p->editProperties([&](KWList& list) {
        kw_set_string(list, u"Name", std::u16string(text), 0);
        return true;
    });
    ASSERT_EQ(side_interface<ISubSpecDesc>(s)->description(), text);
}

// The texts in row order. Being whole list entries, they make contains() compare complete rows, so
// "[1:x]" does not match inside a longer one.
QStringList rows(QListWidget* l) {
    QStringList out;
    for (int r = 0; r < l->count(); ++r) out << l->item(r)->text();
    return out;
}

// The number in a reference such as "[1:x]" is the sub-spectrum's place in the model. The order of
// the calls in SetUp therefore fixes what the tests' texts read: 0 the baseline, 1 the free
// variable, 2 the distribution.
class Editor : public testing::Test {
protected:
    void SetUp() override {
        const SpectrumEstimate& e = test::load_example_spectrum(doc);
        doc.add_new_subspec(0, e, test::make(u"Baseline"), false);
        doc.add_new_subspec(1, e, test::make(u"FreeVar"), true);
        doc.add_new_subspec(2, e, test::distribution(u"Lorentz singlet", 5, {1}), true);
        doc.add_expression(0, u"twice", u"[1:x]*2");
    }
    ModelState doc;
};

// Follows one reference both ways: stored as "[1:x]", shown as "[1:Temperature]", stored as
// "[1:x]" again after OK. The description is set before the dialog is built, as the lists and the
// text are checked straight after construction.
TEST_F(Editor, DescribedFreeVariableIsShownByItsDescription) {
    describe(doc.model.subspecs[1]->subspec, u"Temperature");
    CExpressionEditorDlg d(doc.model, test::fe57(), u"t", u"[1:x]*2+<twice>");
    const QStringList params = rows(d.parameters());
    EXPECT_TRUE(params.contains(QStringLiteral("[1:Temperature]")));
    EXPECT_FALSE(params.contains(QStringLiteral("[1:x]")));
    EXPECT_TRUE(params.contains(QStringLiteral("<twice>")));
    EXPECT_EQ(d.expression_edit()->text(), QStringLiteral("[1:Temperature]*2+<twice>"));
    // The distribution lists its shape parameters, not its point weights.
    const SubModel& dist = *doc.model.subspecs[2];
    // Without at least one parameter past the shape parameters, the loop would never check that a
    // row is absent.
    ASSERT_LT(dist.subspec->shapeParamCount(), dist.param_count);
    for (std::size_t k = 0; k < dist.param_count; ++k) {
        const QString row =
            QStringLiteral("[2:%1]").arg(to_qstring(dist.subspec->paramDesc(k).name_view()));
        EXPECT_EQ(params.contains(row), k < dist.subspec->shapeParamCount()) << k;
    }
    // QDialog starts with the result Rejected (0). With -1, which is neither answer, Accepted (1)
    // can only come from the accept() below.
    d.setResult(-1);
    d.accept();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.edit.text, u"[1:x]*2+<twice>");
    EXPECT_EQ(d.edit.name, u"t");
}

TEST_F(Editor, DescriptionWithABracketIsNotUsed) {
    // Put into a reference, this name would give "[1:T[K]]", with a bracket inside the brackets;
    // both the list and the text keep the parameter's own name.
    describe(doc.model.subspecs[1]->subspec, u"T[K]");
    CExpressionEditorDlg d(doc.model, nullptr, u"t", u"[1:x]");
    EXPECT_TRUE(rows(d.parameters()).contains(QStringLiteral("[1:x]")));
    EXPECT_EQ(d.expression_edit()->text(), QStringLiteral("[1:x]"));
}

TEST_F(Editor, InsertionAndConstants) {
    CExpressionEditorDlg d(doc.model, test::fe57(), u"", u"");
    QListWidget* ops = d.operations();
    // item() gives null for a row out of range, so the count is asserted before rows are used.
    ASSERT_EQ(ops->count(), 20);
    d.Activate(ops->item(5));  // "abs()"
    EXPECT_EQ(d.expression_edit()->text(), QStringLiteral("abs()"));
    // "abs()" has five characters and the caret stands at 4, before the ")". The next insertion
    // relies on it: "+" goes in at 4 and the caret moves to 5.
    EXPECT_EQ(d.expression_edit()->cursorPosition(), 4);
    d.Activate(ops->item(0));  // "+" inside the parentheses, caret after it
    EXPECT_EQ(d.expression_edit()->text(), QStringLiteral("abs(+)"));
    EXPECT_EQ(d.expression_edit()->cursorPosition(), 5);
    QListWidget* c = d.constants();
    ASSERT_EQ(c->count(), 9 + 11);
    EXPECT_EQ(c->item(0)->text(), QStringLiteral("c"));
    EXPECT_EQ(c->item(0)->toolTip(), QStringLiteral("299792458 m/s"));
    EXPECT_EQ(c->item(8)->text(), QStringLiteral("π"));
    EXPECT_EQ(c->item(8)->toolTip(), QStringLiteral("3.14159..."));
}

// A double click on a row replaces what was selected in the expression,
// though the click moved the focus to the list.
TEST_F(Editor, DoubleClickReplacesTheSelection) {
    // A length of 0 means no selection, with the caret at start. In the first case "2" at position
    // 2 gives way to "abs()", and the caret ends at 2 + 4 = 6, between the parentheses.
    struct Case {
        const char* text;
        int start, length;
        int row;
        const char* result;
        int caret;
    };
    const Case cases[] = {
        {"1+2", 2, 1, 5, "1+abs()", 6},  // "2" selected, "abs()"
        {"1+2", 0, 3, 0, "+", 1},        // all selected, "+"
        {"1+2", 3, 0, 2, "1+2*", 4},     // nothing selected: inserted at the caret
    };
    for (const Case& c : cases) {
        CExpressionEditorDlg d(doc.model, nullptr, u"", u"");
        d.show();
        // A widget has the focus only in the active window; without this the hasFocus() checks
        // below would say nothing about the clicks.
        QApplication::setActiveWindow(&d);
        QLineEdit* e = d.expression_edit();
        e->setFocus();
        // setText() drops the selection and moves the caret to the end, so both are set after it.
        e->setText(QString::fromLatin1(c.text));
        if (c.length > 0)
            e->setSelection(c.start, c.length);
        else
            e->setCursorPosition(c.start);
        QListWidget* ops = d.operations();
        const QPoint at = ops->visualItemRect(ops->item(c.row)).center();
        // A single click of its own takes the focus from the field first, and the assertion after
        // it proves that the double click starts without it.
        QTest::mouseClick(ops->viewport(), Qt::LeftButton, {}, at);
        ASSERT_FALSE(e->hasFocus()) << c.result;
        QTest::mouseDClick(ops->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(e->text(), QString::fromLatin1(c.result));
        EXPECT_EQ(e->cursorPosition(), c.caret) << c.result;
        EXPECT_TRUE(e->hasFocus()) << c.result;
    }
}

TEST_F(Editor, TextThatDoesNotCompileKeepsTheDialogOpen) {
    int errors = 0;
    // Answers each dialog that opens with Accepted and counts it, so the error box cannot block
    // the test.
    test::ScriptedDialogs shown([&](QDialog&) { return ++errors, int(QDialog::Accepted); });
    CExpressionEditorDlg d(doc.model, nullptr, u"bad", u"[1:x]*");
    d.setResult(-1);
    d.accept();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(errors, 1);
    // The same dialog takes the corrected text, which shows that a refused OK leaves it usable.
    d.expression_edit()->setText("[1:x]*3");
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.edit.text, u"[1:x]*3");
}

// An expression's own text that does not compile (its line is gone) is
// kept, as the model holds it, when left as it was; any other text must
// compile.
TEST_F(Editor, AHeldTextThatDoesNotCompileIsKeptOnlyAsItWas) {
    // The first and last cases differ only in the kind given: the same untouched text passes as
    // held and is refused as typed.
    const struct {
        ExpressionText given;
        const char* typed;  // null: left as shown
        bool accepted;
    } cases[] = {
        {ExpressionText::held, nullptr, true},
        {ExpressionText::held, "[?:x]*3", false},
        {ExpressionText::typed, nullptr, false},
    };
    describe(doc.model.subspecs[1]->subspec, u"Temperature");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "as shown");
        int errors = 0;
        test::ScriptedDialogs shown([&](QDialog&) { return ++errors, int(QDialog::Accepted); });
        CExpressionEditorDlg d(doc.model, nullptr, u"renamed", u"[?:x]*[1:x]", c.given);
        // The shown text already differs from the stored one here, as "[1:x]" appears by its
        // description while "[?:x]" stays. Text left alone must still count as unchanged and come
        // back in its stored form.
        EXPECT_EQ(d.expression_edit()->text(), QStringLiteral("[?:x]*[1:Temperature]"));
        if (c.typed) d.expression_edit()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(test::pressed_ok(d), c.accepted);
        EXPECT_EQ(errors, c.accepted ? 0 : 1);
        if (c.accepted) {
            EXPECT_EQ(d.edit.text, u"[?:x]*[1:x]");
        }
    }
}

}  // namespace
}  // namespace ost
