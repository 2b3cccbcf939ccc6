// The cell editor of "Initial parameters" meeting the rest of the window:
// commands and closing commit it first, a commit lands on the cell the
// editor was opened for, and an editor or a dialog left untouched keeps
// the value exactly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/document/change_records.h"
#include "app/platform/tab_container.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/model_grid.h"
#include "app/ui/prop_page_dlg.h"
#include "app/ui/small_dialogs.h"
#include "core/fit/fit_model.h"
#include "core/text/message_texts.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/fit_thread/fit_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost {
namespace {

// The point is in viewport coordinates, as visualRect gives them, so mouse events aimed at it must
// go to the grid's viewport and not to the grid itself.
QPoint cell_center(CGrid& g, int row, int column) {
    return g.visualRect(g.model()->index(row, column)).center();
}

// Each test gets its own shown window whose document holds the fit example. The grid pointer is
// borrowed from the frame and dangles once TearDown resets it.
class CellEditor : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        frame = std::make_unique<CMainFrame>();
        frame->OnCreate();
        frame->resize(1200, 800);
        frame->show();
        // Qt gives a widget real keyboard focus only in the active window, and these tests depend
        // on focus entering and leaving the cell editor.
        QApplication::setActiveWindow(frame.get());
        test::build_fit_document(doc());
        // The document was filled directly, without a command, so the views have to be told to
        // rebuild before a test addresses grid cells.
        frame->RefreshViews(refresh::reset | refresh::structure);
        grid = frame->initial_grid();
    }
    void TearDown() override {
        // A test that fails an ASSERT can end with its fit still running; the fit is stopped
        // before the window and its document go away.
        frame->StopFit();
        frame.reset();
    }
    ModelState& doc() { return frame->document(); }
    // Index into the document's values for a grid cell. Parameters start at column 3, so column 4
    // gives first_param + 1; a column below 3 is no parameter and would wrap around in the
    // unsigned sum.
    std::size_t param(std::size_t position, int column) {
        return doc().model.subspecs[position]->first_param + static_cast<std::size_t>(column - 3);
    }
    // The editor opened by typing on the cell, with `text` in it.
    void type_into(int row, int column, const QString& text) {
        grid->setFocus();
        grid->SetCurrentCell(row, column);
        // The first character goes to the grid, which opens the editor with it; only then is there
        // an editor to take the rest. "0.05" is sent as "0" and then ".05".
        QTest::keyClicks(grid, text.left(1));
        ASSERT_TRUE(grid->EditorVisible());
        QTest::keyClicks(grid->editor(), text.mid(1));
    }
    std::unique_ptr<CMainFrame> frame;
    CModelGrid* grid = nullptr;
};

// δ of the first line: a fitted parameter.
constexpr int kDelta = 4;

TEST_F(CellEditor, RunWhileEditingFitsFromTheTypedValue) {
    ModelState& d = doc();
    const std::size_t i = param(test::kL1, kDelta);
    // The parameter must be one the fit varies, otherwise the run would say nothing about the
    // value it started from.
    ASSERT_TRUE(d.is_param_fitted(i));
    frame->UpdateUIState();
    type_into(test::kL1, kDelta, QStringLiteral("0.05"));
    ASSERT_TRUE(frame->action(351)->isEnabled());
    frame->action(351)->trigger();
    EXPECT_FALSE(grid->EditorVisible());
    EXPECT_EQ(d.values[i], 0.05);
    // Looked at before waiting for the fit: the single record is the commit of the typed value,
    // made before the command ran.
    EXPECT_EQ(d.model_undo.position(), 1u);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    QApplication::processEvents();
    EXPECT_TRUE(frame->results_valid()) << "the fit was stopped";

    // The engine's fit from the typed value gives the shown results.
    EXPECT_EQ(d.shown_values, engine_fit(d, d.values, frame->fit_settings()).out);
}

TEST_F(CellEditor, ClosingTheWindowWhileEditingAsksToSaveTheTypedValue) {
    ScriptedBoxes boxes;
    // Cancel keeps the window open, so the document can still be read after close() returns false.
    boxes.answers = {MessageAnswer::cancel};
    type_into(test::kL1, kDelta, QStringLiteral("0.05"));
    EXPECT_FALSE(frame->close());
    // The save question depends on the model being modified, and the typed value is the only
    // change; it therefore has to be committed before the window looks for unsaved changes.
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{message(50012)}));
    EXPECT_EQ(doc().values[param(test::kL1, kDelta)], 0.05);
}

// A busy window: the press and the click of a Ctrl+click on the next cell
// are handled before the editor's queued focus-loss commit runs.
TEST_F(CellEditor, CommitLandsOnTheCellItsEditorWasOpenedFor) {
    ModelState& d = doc();
    const int other = kDelta + 1;
    const double before = d.values[param(test::kL1, other)];
    type_into(test::kL1, kDelta, QStringLiteral("0.05"));
    const QPoint p = cell_center(*grid, test::kL1, other);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, p);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, p);
    // The first round delivers the queued commit, the second whatever that commit queued in turn.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(d.values[param(test::kL1, kDelta)], 0.05);
    // A commit that went to the current cell, instead of the one the editor was opened for, would
    // have written 0.05 here.
    EXPECT_EQ(d.values[param(test::kL1, other)], before);
}

TEST_F(CellEditor, UntouchedEditorKeepsTheValueAndTheHistories) {
    ModelState& d = doc();
    const std::size_t i = param(test::kL1, kDelta);
    // More digits than the grid shows: the editor opens with "0.123", so a commit that read this
    // text back would change the value and be noticed.
    const double exact = 0.123456789;
    struct Case {
        const char* label;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"Enter", [&] { QTest::keyClick(grid->editor(), Qt::Key_Return); }},
        {"another tab",
         [&] {
             // Switching the page takes the focus from the editor. The events are processed before
             // switching back, so that a commit queued by the focus loss runs while the other page
             // is shown.
             frame->tab_container()->ShowPageOf(frame->results_grid());
             QApplication::processEvents();
             QApplication::processEvents();
             frame->tab_container()->ShowPageOf(grid);
         }},
        {"a command", [&] { frame->OnCommand(402, 0); }},
        {"typed and typed back",
         [&] {
             // Backspace turns "0.123" into "0.12" and the 3 restores it. The editor has been
             // edited, yet its text equals the one it opened with, which must count as untouched.
             QTest::keyClick(grid->editor(), Qt::Key_End);
             QTest::keyClick(grid->editor(), Qt::Key_Backspace);
             QTest::keyClick(grid->editor(), Qt::Key_3);
             QTest::keyClick(grid->editor(), Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The value is restored for each case but the undo history is not, so a record left by one
        // case would also fail the position check of those after it.
        d.values[i] = exact;
        d.shown_values = d.values;
        frame->RefreshViews(0);
        grid->setFocus();
        // Start with the row current but not the cell, so that the first click below only moves to
        // the cell.
        grid->SetCurrentCell(test::kL1, -1);
        // The second click on the cell opens the editor.
        const QPoint p = cell_center(*grid, test::kL1, kDelta);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, p);
        // The 500 ms delay keeps the two clicks from being taken for a double click.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, p, 500);
        ASSERT_TRUE(grid->EditorVisible());
        EXPECT_EQ(grid->editor()->text(), QStringLiteral("0.123"));
        c.close();
        EXPECT_FALSE(grid->EditorVisible());
        EXPECT_EQ(d.values[i], exact);
        EXPECT_EQ(d.model_undo.position(), 0u);
        EXPECT_FALSE(d.model_undo.is_modified());
    }
    // A changed text still commits.
    type_into(test::kL1, kDelta, QStringLiteral("0.125"));
    QTest::keyClick(grid->editor(), Qt::Key_Return);
    EXPECT_EQ(d.values[i], 0.125);
    // Position 1 is this commit alone, as none of the cases above recorded anything.
    EXPECT_EQ(d.model_undo.position(), 1u);
}

// Every dialog that shows a number: OK with the fields untouched hands the
// numbers back exactly; a field typed over reads what was typed.
TEST(NumberDialogs, UntouchedFieldsKeepTheExactValue) {
    test::ScriptedBoxes boxes;
    // Neither number has a finite decimal form, so a dialog that read its own field text back
    // would return a different double.
    const double third = 1.0 / 3, two_thirds = 2.0 / 3;
    {
        CVRangeDlg dlg(nullptr, -two_thirds, third, 512, false);
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.vmin, -two_thirds);
        EXPECT_EQ(dlg.vmax, third);
    }
    {
        CBoundsDlg dlg(-third, two_thirds);
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.lower, -third);
        EXPECT_EQ(dlg.upper, two_thirds);
    }
    {
        CFilterDlg dlg(50072, 0.1234);
        EXPECT_EQ(dlg.field(10501)->text(), QStringLiteral("0.1"));
        ASSERT_TRUE(test::pressed_ok(dlg));
        // The field shows 0.1, so the result can only come from the number the dialog was given,
        // not from its text.
        EXPECT_EQ(dlg.width, 0.1234);
    }
    {
        CYValDlg dlg(third);
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.value, third);
    }
    {
        CLinkCDlg dlg(u"[2] Γ = ", u" × [1:Γ]", two_thirds);
        EXPECT_EQ(dlg.field(10302)->text(), QStringLiteral("0.667"));
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.coefficient, two_thirds);
    }
    {
        FitSettings s;
        s.gradient_tol = 2.5e-8;
        s.step_tol = 1.25e-9;
        s.chi2_tol = 3.3e-7;
        s.lambda0 = 0.0012345;
        CFitSettingsDlg dlg(s);
        // One digit is shown, so reading the field back would turn 2.5e-8 into 2e-8, a fifth less.
        EXPECT_EQ(dlg.field(10101)->text(), QStringLiteral("2e-08"));
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.settings.gradient_tol, 2.5e-8);
        EXPECT_EQ(dlg.settings.step_tol, 1.25e-9);
        EXPECT_EQ(dlg.settings.chi2_tol, 3.3e-7);
        EXPECT_EQ(dlg.settings.lambda0, 0.0012345);
        // Defaults are kept as the defaults, not as the values first shown.
        dlg.OnDefaults();
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.settings.gradient_tol, FitSettings{}.gradient_tol);
        EXPECT_EQ(dlg.settings.lambda0, FitSettings{}.lambda0);
    }
    {
        CDeconvolutionDlg dlg(0.1234, 1 - 0.15, two_thirds);
        EXPECT_EQ(dlg.field(11651)->text(), QStringLiteral("0.123"));
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.line_width, 0.1234);
        EXPECT_EQ(dlg.probability, 1 - 0.15);
        EXPECT_EQ(dlg.fraction, two_thirds);
        // Typed over: what was typed, also when it is the text shown.
        dlg.field(11651)->setText(QStringLiteral("0.12"));
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.line_width, 0.12);
        // More digits than the field showed for this same number at first ("0.123"): typed text is
        // read in full, not rounded to the display format.
        dlg.field(11651)->setText(QStringLiteral("0.1234"));
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.line_width, 0.1234);
    }
    {
        CDistWeightDlg dlg(false, 0, 4, 10, third);
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_EQ(dlg.choice.value, third);
        EXPECT_FALSE(dlg.choice.relative);
        // The leading "*" makes the weight relative. It also changes the text, so the number is
        // now read from the field: 0.33333 as shown, no longer the exact third.
        dlg.value_edit()->setText(QStringLiteral("*") + dlg.value_edit()->text());
        ASSERT_TRUE(test::pressed_ok(dlg));
        EXPECT_TRUE(dlg.choice.relative);
        EXPECT_EQ(dlg.choice.value, 0.33333);
    }
    EXPECT_EQ(boxes.beeps, 0);
}

// OK clicked while a value is still in the property grid's editor.
TEST(PropertyEditor, OkTakesTheTextStillInTheEditor) {
    // The dialog writes its result into this list, which therefore has to outlive it.
    KWList list = {{u"Comment", {u"old", 0}}};
    CPropPageDlg dlg(list, false);
    dlg.show();
    CPropPageDlg::CPPGrid& g = *dlg.grid();
    g.setFocus();
    g.SetCurrentCell(0, 1);
    QTest::keyClicks(&g, QStringLiteral("n"));
    ASSERT_TRUE(g.EditorVisible());
    QTest::keyClicks(g.editor(), QStringLiteral("ew"));
    QTest::mouseClick(static_cast<QWidget*>(dlg.ok_button()), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(list[0].second.value, u"new");
}

// The link coefficient asked for by activating a linked cell.
TEST_F(CellEditor, LinkCoefficientConfirmedUntouchedStaysExact) {
    ModelState& d = doc();
    const double two_thirds = 2.0 / 3;
    // The first pair is the source: parameter 2 of kL2 follows parameter 2 of kL1 times two
    // thirds, so the link is stored with kL2, where the last check reads it.
    d.set_link({ParamRef{test::kL1, 2}, LinkKind::param, test::kL2, 2, two_thirds});
    frame->RefreshViews(refresh::reset);
    int asked = 0;
    test::ScriptedDialogs person([&](QDialog& dialog) {
        ++asked;
        return test::press_ok(dialog);
    });
    grid->setFocus();
    // Column 5 is parameter 2, the linked one. Return on it asks for the coefficient in a dialog
    // instead of opening the cell editor.
    grid->SetCurrentCell(test::kL2, 5);
    QTest::keyClick(grid, Qt::Key_Return);
    // Without this count the test would also pass if no dialog had opened, since the factor would
    // then be unchanged anyway.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(d.model.subspecs[test::kL2]->links[2].factor, two_thirds);
}

}  // namespace
}  // namespace ost
