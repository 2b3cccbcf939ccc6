// The grids in the main window offscreen: model grid texts, colours, keys,
// the in-place editor and the wheel, lock clicks, row copy, paste and drag,
// and the correlation and singular-vector grids.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <memory>

#include <QLineEdit>
#include "app/platform/clipboard.h"
#include "app/platform/qt_text.h"
#include "app/platform/tab_container.h"
#include "app/shell/main_frame.h"
#include "app/ui/corr_grid.h"
#include "app/ui/expression_editor.h"
#include "app/ui/model_grid.h"
#include "app/ui/small_dialogs.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/shell_fakes.h"

namespace ost::grids_tests {
namespace {

// An empty string here can mean either that the cell has no text or that the grid returned none
// for that place, so a comparison with u"" does not tell the two apart.
std::u16string cell(CGrid& g, int row, int column) {
    return g.GetCellText(row, column).value_or(u"");
}

// The point is in viewport coordinates, so the mouse events built from it must go to
// grid.viewport(), not to the grid. It is meaningful once the view has been laid out and the cell
// is in view.
QPoint cell_center(CGrid& g, int row, int column) {
    return g.visualRect(g.model()->index(row, column)).center();
}

// Fixture with a shown main window that holds the example document. `grid` and `results` are two
// views of that one document: the first reads the committed values, the second the shown values of
// a fit. Tests write straight into the document, then check what either grid makes of it.
class Grids : public testing::Test {
protected:
    void SetUp() override {
        // The clipboard belongs to the process and outlives a test, so text left by one test could
        // otherwise be pasted by the next.
        QApplication::clipboard()->clear();
        frame = std::make_unique<CMainFrame>();
        frame->OnCreate();
        frame->resize(1200, 800);
        frame->show();
        // Keyboard focus exists in the active window alone; without this the setFocus calls of the
        // tests would not make a grid the focus widget.
        QApplication::setActiveWindow(frame.get());
        test::build_example(frame->document());
        // build_example writes into the document behind the views' back, so they are told that
        // both the values and the set of rows are new.
        frame->RefreshViews(refresh::reset | refresh::structure);
        // Both pointers are borrowed from the window and dangle once TearDown has reset it.
        grid = frame->initial_grid();
        results = frame->results_grid();
    }
    // StopFit comes first, while the window and the document it owns still exist; destroying the
    // window takes the document with it.
    void TearDown() override {
        frame->StopFit();
        frame.reset();
    }
    ModelState& doc() { return frame->document(); }
    std::unique_ptr<CMainFrame> frame;
    CModelGrid* grid = nullptr;
    CModelGrid* results = nullptr;
};

// A grid can stand without a main window: it needs a document, the choice of values, an id and a
// sink for its notifications. The sink is declared before the grid and so outlives it, as locals
// are destroyed in reverse order.
TEST(ModelGridAlone, EmptyModelHasNoColumnsAndNoRows) {
    ModelState doc;
    struct Sink : INotifySink {
        std::intptr_t OnNotify(const Notify&) override { return 0; }
    } sink;
    CModelGrid g(doc, CModelGrid::Values::committed, 9001, sink);
    g.Refresh(true);
    EXPECT_EQ(g.GetColumnCount(), 0);
    EXPECT_EQ(g.GetItemCount(), 0);
}

// Fixes the layout the other tests count on. Rows are the S sub-spectra followed by the
// expressions, so expression k is at row S + k. Columns 0 to 2 are number, model and I; shape
// parameter k is at column k + 3, under the heading k + 2.
TEST_F(Grids, HeadingsRowsAndCellTexts) {
    const ModelState& d = doc();
    const std::size_t S = d.model.subspecs.size();
    ASSERT_EQ(grid->GetItemCount(), static_cast<int>(S + d.model.expressions.size()));
    auto heading = [&](int c) {
        return grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    };
    EXPECT_EQ(heading(0), QStringLiteral("№"));
    EXPECT_EQ(heading(1), QStringLiteral("Model"));
    EXPECT_EQ(heading(2), QStringLiteral("I"));
    EXPECT_EQ(heading(3), QStringLiteral("2"));
    EXPECT_EQ(heading(4), QStringLiteral("3"));
    EXPECT_EQ(cell(*grid, 0, 0), u"0");
    EXPECT_EQ(cell(*grid, 1, 0), u"1");
    // A parameter cell: "name=value"; the linked Γ of the second line shows
    // its source instead of a value.
    const SubModel& l1 = *d.model.subspecs[test::kL1];
    const std::u16string name(l1.subspec->paramDesc(0).name_view());
    // The "=" is part of the comparison, so a longer name that merely begins with this one does
    // not pass. The value itself is left open.
    EXPECT_EQ(cell(*grid, test::kL1, 3).substr(0, name.size() + 1), name + u"=");
    EXPECT_NE(cell(*grid, test::kL2, 5).find(u"["), std::u16string::npos);
    EXPECT_EQ(cell(*grid, test::kL1, 2).substr(0, 2), u"I=");
    // Expression rows: name, text, value.
    EXPECT_EQ(cell(*grid, static_cast<int>(S), 0), u"twice");
    EXPECT_FALSE(cell(*grid, static_cast<int>(S), 2).empty());
    // Editable ranges.
    EXPECT_EQ(grid->GetFirstEditColumn(test::kL1), 3);
    // With n shape parameters the last one, k = n - 1, is at column n - 1 + 3 = n + 2; three
    // parameters give the range 3 to 5.
    EXPECT_EQ(grid->GetLastEditColumn(test::kL1),
              static_cast<int>(l1.subspec->shapeParamCount()) + 2);
    EXPECT_EQ(grid->GetFirstEditColumn(static_cast<int>(S)), 2);
    EXPECT_EQ(grid->GetLastEditColumn(static_cast<int>(S)), 2);
    // No row, -1, answers with an empty range: first beyond last, so a loop from first to last
    // does nothing.
    EXPECT_GT(grid->GetFirstEditColumn(-1), grid->GetLastEditColumn(-1));
}

// The expression values a grid shows follow the values and the texts
// without a refresh of the grid.
TEST_F(Grids, ExpressionValuesFollowValuesAndTextsBetweenRefreshes) {
    ModelState& d = doc();
    // The row of expression 0, since the expressions follow the sub-spectra. "twice" is two times
    // the first parameter of the first line.
    const int twice = static_cast<int>(d.model.subspecs.size());
    const std::size_t i1 = test::first_param(d, test::kL1);
    d.set_param(i1, 3);
    EXPECT_EQ(cell(*grid, twice, 2), u"6");
    d.set_param(i1, 4);
    EXPECT_EQ(cell(*grid, twice, 2), u"8");
    // Pushing the record also carries it out: the factor becomes 3, and with the parameter still 4
    // the cell reads 12. Undo brings the old text back and with it 2 * 4 = 8.
    d.model_undo.push(
        std::make_shared<ModelState::ChangeRecordReplaceExpr>(d, u"twice", u"[1:I]*3", 0));
    EXPECT_EQ(cell(*grid, twice, 2), u"12");
    d.model_undo.undo();
    EXPECT_EQ(cell(*grid, twice, 2), u"8");
    // The results grid reads the shown values of a fit.
    d.shown_values_are_fit = true;
    // The committed value stays 4, so 10 = 2 * 5 proves that the results grid took the shown
    // value; reading the committed one would give 8.
    d.shown_values[i1] = 5;
    EXPECT_EQ(cell(*results, twice, 2), u"10");
}

// The cached values are taken again when anything they show changes: the
// sign of a zero, the covariance.
TEST_F(Grids, ExpressionValuesFollowTheSignOfZeroAndTheCovariance) {
    ModelState& d = doc();
    const int twice = static_cast<int>(d.model.subspecs.size());
    const std::size_t delta = test::first_param(d, test::kL1) + 1;
    d.model_undo.push(
        std::make_shared<ModelState::ChangeRecordReplaceExpr>(d, u"twice", u"exp(1/[1:δ])", 0));
    // exp(+inf) is no number, exp(-inf) 0; the values shown as a fit's.
    d.shown_values_are_fit = true;
    d.shown_values[delta] = 0.0;
    EXPECT_EQ(cell(*results, twice, 2), u"\u2014");
    // 0.0 == -0.0 is true in C++, so a cache that compared its inputs with == would keep the dash
    // here. The two zeros have to count as different, because 1/0.0 and 1/-0.0 are infinities of
    // opposite sign.
    d.shown_values[delta] = -0.0;
    EXPECT_EQ(cell(*results, twice, 2), u"0");

    d.model_undo.push(
        std::make_shared<ModelState::ChangeRecordReplaceExpr>(d, u"twice", u"[1:δ]*2", 0));
    const std::size_t n = d.values.size();
    d.take_fit_matrices(DenseMatrix(n, n), {});
    // A variance of 1e-4 is an error of 0.01; the expression multiplies δ by 2, so its error is
    // 0.02, written as ±0.020.
    for (std::size_t k = 0; k < n; ++k) d.covariance(k, k) = 1e-4;
    frame->RefreshViews(refresh::results_valid);
    d.shown_values[delta] = 1;
    EXPECT_EQ(cell(*results, twice, 2), u"2.000\u00B10.020");
    // Written straight into the matrix with no refresh after it: the cached text must notice by
    // itself. The error of δ is now 0.02 and that of the expression 0.04; the value loses a
    // decimal along with its error.
    d.covariance(delta, delta) = 4e-4;
    EXPECT_EQ(cell(*results, twice, 2), u"2.00\u00B10.04");
}

// A zero typed or pasted into a cell with a minus sign, or one too small
// for a double, is 0: the grid and the model file show no "-0".
TEST_F(Grids, ATypedNegativeZeroIsZero) {
    ModelState& d = doc();
    const std::size_t delta = test::first_param(d, test::kL1) + 1;
    const std::filesystem::path file = test::temp_file("typed_zero.mdl");
    // The forms reach zero by different ways: plain, with decimals, with a decimal comma and
    // blanks, with the parameter's name in front, and by underflow, since 1e-400 lies below the
    // smallest double and reads as a zero that would keep its sign.
    for (const std::u16string typed : {u"-0", u"-0.000", u" -0,0 ", u"\u03B4=-0.000", u"-1e-400"}) {
        SCOPED_TRACE(to_utf8(typed));
        // Starting from 0.5 makes each form prove itself: a text that was refused would leave 0.5
        // behind, not the zero of the form before it.
        grid->SetCellText(test::kL1, 4, u"0.5");
        grid->SetCellText(test::kL1, 4, typed);
        EXPECT_EQ(d.values[delta], 0);
        // The comparison with 0 above passes for -0.0 too, so the sign bit has to be looked at
        // separately.
        EXPECT_FALSE(std::signbit(d.values[delta]));
        EXPECT_EQ(cell(*grid, test::kL1, 4), u"\u03B4=0.000");
        ASSERT_TRUE(frame->WriteModelFile(0, file.u16string()));
        const std::string bytes = test::read_bytes(file);
        // The two bytes are δ in UTF-8, as the model file writes the name. The search after it
        // covers the whole file, so a negative zero of another parameter would fail it as well.
        EXPECT_NE(bytes.find("\xCE\xB4=0.000000000000000e+00"), std::string::npos);
        EXPECT_EQ(bytes.find("-0.000000000000000e+00"), std::string::npos);
    }
    std::filesystem::remove(file);
}

// An expression added or renamed shows its name and text whole at once,
// not only after the model is opened again.
TEST_F(Grids, NewAndRenamedExpressionsFitTheirColumns) {
    // The number of rows before the command, which is the index the new last row will have.
    const int row = static_cast<int>(doc().model.subspecs.size() + doc().model.expressions.size());
    std::u16string name = u"twoeps_of_the_second_line", text = u"[1:I]*2+0.000001";
    // The script captures `name` and `text` by reference, so the new name assigned further down is
    // what it types when the editor opens the second time. Any dialog other than the expression
    // editor is cancelled.
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        auto* e = dynamic_cast<CExpressionEditorDlg*>(&d);
        if (!e) return static_cast<int>(QDialog::Rejected);
        e->name_edit()->setText(to_qstring(name));
        e->expression_edit()->setText(to_qstring(text));
        return test::press_ok(d);
    });
    const QFontMetrics fm(grid->font());
    // Measures the text in the grid's own font against the width the column has at this moment; a
    // column left at its old width makes it false.
    auto fits = [&](int r, int column) {
        return fm.horizontalAdvance(to_qstring(cell(*grid, r, column))) <=
               grid->columnWidth(column);
    };
    grid->SetCurrentCell(row - 1, 1);  // the last expression: the new one goes after it
    frame->OnCommand(262, 0);
    ASSERT_EQ(cell(*grid, row, 0), name);
    EXPECT_TRUE(fits(row, 0)) << grid->columnWidth(0);
    EXPECT_TRUE(fits(row, 1)) << grid->columnWidth(1);
    // Renamed through the editor the row activation opens.
    name = u"twoeps_renamed_again";
    // Sends the window what the grid sends on row activation; the window answers by opening the
    // expression editor, which the script above fills in.
    frame->OnNotify(Notify{control_id::initial_grid, grid_code::activated, row, -2});
    ASSERT_EQ(cell(*grid, row, 0), name);
    EXPECT_TRUE(fits(row, 0)) << grid->columnWidth(0);
}

// Errors far larger than their values are written with an exponent, so
// that a value and its error keep to a short text.
TEST_F(Grids, HugeErrorsTakeTheExponentForm) {
    ModelState& d = doc();
    const int twice = static_cast<int>(d.model.subspecs.size());
    const std::size_t i1 = test::first_param(d, test::kL1);
    const std::size_t n = d.values.size();
    d.take_fit_matrices(DenseMatrix(n, n), {});
    for (std::size_t k = 0; k < n; ++k) d.covariance(k, k) = 1e-4;
    // The matrix holds variances, so the wanted error of 1.7e11 goes in squared.
    d.covariance(i1, i1) = 1.7e11 * 1.7e11;
    // The results grid reads the shown values, which are set equal to the committed ones so that
    // both are defined for this fit.
    d.shown_values = d.values;
    frame->RefreshViews(refresh::results_valid);
    // The exponent form must not depend on the rounding option, so the same cell is read with the
    // option's bit set and then cleared.
    for (const bool round : {true, false}) {
        SCOPED_TRACE(round);
        results->options = round ? results->options | CModelGrid::round_results
                                 : results->options & ~CModelGrid::round_results;
        const std::u16string shown = cell(*results, test::kL1, 3);
        // The value and its error share one power of ten: ±17 times 10 to the 10th is the 1.7e11
        // set above. Written out in full, the error alone would take twelve digits.
        EXPECT_NE(shown.find(u"\u00B117)\u00D710\u00B9\u2070"), std::u16string::npos)
            << to_utf8(shown);
        EXPECT_LT(shown.size(), 24u) << to_utf8(shown);
        // The expression that reads it: its error is as large.
        const std::u16string expression = cell(*results, twice, 2);
        EXPECT_NE(expression.find(u"\u00D710"), std::u16string::npos) << to_utf8(expression);
        EXPECT_LT(expression.size(), 24u) << to_utf8(expression);
    }
}

// Calls GetCellBackColor directly with a colour preset to white, so white coming back means that
// the cell has no colour of its own. Bounds are marked grey or red and a zero variance yellow; the
// yellow belongs to the results grid.
TEST_F(Grids, BoundColoursAndZeroVarianceOnTheResultsTabOnly) {
    ModelState& d = doc();
    // A fitted parameter of the first line, bounded to [-1, 1].
    const SubModel& l1 = *d.model.subspecs[test::kL1];
    int column = -1;
    // Searches for the first shape parameter that the fit may change, and stops there because
    // `column` is no longer negative. The line after the assertion turns the column back into a
    // parameter index by taking off the same 3.
    for (std::size_t k = 0; k < l1.subspec->shapeParamCount() && column < 0; ++k)
        if (d.is_param_fitted(l1.first_param + k)) column = static_cast<int>(k) + 3;
    ASSERT_GE(column, 0);
    const std::size_t i = l1.first_param + static_cast<std::size_t>(column) - 3;
    d.lower_bounds[i] = -1;
    d.upper_bounds[i] = 1;
    // Exactly on the upper bound gives grey. A step of 1e-6 beyond it, further down, is enough for
    // red.
    d.values[i] = d.upper_bounds[i];
    d.shown_values = d.values;
    QColor c = Qt::white;
    grid->GetCellBackColor(test::kL1, column, c);
    EXPECT_EQ(c, QColor(192, 192, 192));
    d.values[i] = 1 + 1e-6;
    c = Qt::white;
    grid->GetCellBackColor(test::kL1, column, c);
    EXPECT_EQ(c, QColor(255, 0, 0));
    // The middle of [-1, 1] is 0, away from both bounds, so that no bound colour can hide the one
    // for the variance.
    d.values[i] = (d.lower_bounds[i] + d.upper_bounds[i]) / 2;
    d.shown_values = d.values;
    ASSERT_TRUE(d.is_param_fitted(i));
    // A fit whose covariance leaves that parameter at zero variance.
    const std::size_t n = d.values.size();
    d.take_fit_matrices(DenseMatrix(n, n), {});
    // One zero on the diagonal, at the chosen parameter; the others get 1e-4, so the colour
    // checked next comes from this parameter's variance.
    for (std::size_t k = 0; k < n; ++k) d.covariance(k, k) = k == i ? 0.0 : 1e-4;
    frame->RefreshViews(refresh::results_valid);
    c = Qt::white;
    results->GetCellBackColor(test::kL1, column, c);
    EXPECT_EQ(c, QColor(255, 255, 0));
    c = Qt::white;
    grid->GetCellBackColor(test::kL1, column, c);
    EXPECT_EQ(c, QColor(Qt::white));
}

// Column -1 stands for the whole row. From there Right enters the first editable column, 3, and
// Left from column 3 returns to the row. After a move the other model grid must be at the same row
// and column, since the two share one selection.
TEST_F(Grids, KeysMoveTheCellCursorAndTheSelectionIsShared) {
    grid->setFocus();
    grid->SetCurrentCell(test::kL1, -1);
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->GetCurrentColumn(), 3);
    EXPECT_EQ(results->GetCurrentRow(), static_cast<int>(test::kL1));
    EXPECT_EQ(results->GetCurrentColumn(), 3);
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(grid->GetCurrentColumn(), -1);  // the whole row
    QTest::keyClick(grid, Qt::Key_End);       // nothing: no single cell
    EXPECT_EQ(grid->GetCurrentColumn(), -1);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_End);
    const int last = grid->GetLastEditColumn(test::kL1);
    EXPECT_EQ(grid->GetCurrentColumn(), last);
    // At the last editable column the key must not wrap or fall through to the view's own cursor
    // movement.
    QTest::keyClick(grid, Qt::Key_Right);  // consumed, stays
    EXPECT_EQ(grid->GetCurrentColumn(), last);
    QTest::keyClick(grid, Qt::Key_Home);
    EXPECT_EQ(grid->GetCurrentColumn(), 3);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->GetCurrentRow(), static_cast<int>(test::kL2));
    EXPECT_EQ(results->GetCurrentRow(), static_cast<int>(test::kL2));
}

// Follows one value from the first key to undo. The undo position is noted before typing, so
// position + 1 shows that Return and the later loss of focus together made a single record.
TEST_F(Grids, ValueTypedIntoACellIsOneUndoableRecord) {
    ModelState& d = doc();
    const std::size_t i = d.model.subspecs[test::kL1]->first_param;
    const double before = d.values[i];
    const std::size_t position = d.model_undo.position();
    grid->setFocus();
    grid->SetCurrentCell(test::kL1, 3);
    QTest::keyClick(grid, Qt::Key_0);  // opens the editor with "0"
    ASSERT_TRUE(grid->EditorVisible());
    EXPECT_EQ(grid->editor()->text(), QStringLiteral("0"));
    QTest::keyClicks(grid->editor(), QStringLiteral(".25"));
    QTest::keyClick(grid->editor(), Qt::Key_Return);
    QApplication::processEvents();  // the focus loss after Enter commits nothing more
    EXPECT_FALSE(grid->EditorVisible());
    EXPECT_DOUBLE_EQ(d.values[i], 0.25);
    EXPECT_EQ(d.model_undo.position(), position + 1);
    EXPECT_NE(cell(*grid, test::kL1, 3).find(u"0.25"), std::u16string::npos);
    frame->OnCommand(257, 0);  // undo
    // Compared exactly, not within a tolerance: undo has to put back the old double itself, not
    // one read again from its text.
    EXPECT_EQ(d.values[i], before);
    // Escape never sets the value; a control character opens nothing.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_7);
    QTest::keyClick(grid->editor(), Qt::Key_Escape);
    EXPECT_EQ(d.values[i], before);
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_FALSE(grid->EditorVisible());
    // Text that does not read changes nothing, and says so.
    test::ScriptedBoxes boxes;
    grid->SetCellText(test::kL1, 3, u"abc");
    EXPECT_EQ(d.values[i], before);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// The editor takes one finite number, the whole text; anything else is
// refused with a message, typed, pasted or rolled, and the cell keeps its
// value.
TEST_F(Grids, TextThatIsNotOneFiniteNumberIsRefusedWithAMessage) {
    ModelState& d = doc();
    const std::size_t i = d.model.subspecs[test::kL1]->first_param;
    const double before = d.values[i];
    const std::size_t position = d.model_undo.position();
    test::ScriptedBoxes boxes;
    // Types as a person does: the first character goes to the grid, which opens the editor with
    // it, and the rest goes to the editor. Sending the whole text to the editor would need it open
    // already.
    auto type = [&](const QString& text) {
        grid->setFocus();
        grid->SetCurrentCell(test::kL1, 3);
        QTest::keyClicks(grid, text.left(1));
        ASSERT_TRUE(grid->EditorVisible());
        QTest::keyClicks(grid->editor(), text.mid(1));
    };
    // Each text fails for a different reason: a product, a hexadecimal number, not a number,
    // infinity, overflow (1e400 exceeds the largest double, about 1.8e308), two numbers, and a
    // name that is not this parameter's.
    for (const char16_t* text : {u"2*3", u"0x10", u"nan", u"inf", u"1e400", u"1.5 2", u"abc=3"}) {
        SCOPED_TRACE(to_utf8(text));
        boxes.texts.clear();
        boxes.captions.clear();
        type(QString::fromStdU16String(text));
        QTest::keyClick(grid->editor(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_FALSE(grid->EditorVisible());
        // Compares the whole list, after the pending events have run: a second box raised by the
        // editor's loss of focus would make it two entries long and fail.
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{format_message(50107, text).value()});
        // The box quotes what was typed.
        const std::u16string quoted = u"\"" + std::u16string(text) + u"\" is not a number.";
        EXPECT_EQ(boxes.texts.at(0).substr(0, quoted.size()), quoted);
        EXPECT_EQ(boxes.captions, std::vector<std::u16string>{message(50000)});
        EXPECT_EQ(d.values[i], before);
        EXPECT_EQ(d.model_undo.position(), position);
    }
    // Pasted on the cell.
    boxes.texts.clear();
    clipboard_put_text(unicode_text_format, u"nan");
    grid->SetCurrentCell(test::kL1, 3);
    // 992 is paste; 991 is copy and 993 cut in the other tests. The paste goes to the current
    // cell, so it must be set first.
    grid->OnCommand(992, 0);
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(d.values[i], before);
    // The wheel over a text that is no number moves nothing.
    type(QStringLiteral("nan"));
    // An angle delta of 120 is one notch of an ordinary wheel. It is sent to the editor, the
    // widget that handles rolling during an edit.
    QWheelEvent e(QPointF(2, 2), grid->editor()->mapToGlobal(QPointF(2, 2)), QPoint(),
                  QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->editor(), &e);
    EXPECT_EQ(d.values[i], before);
    QTest::keyClick(grid->editor(), Qt::Key_Escape);
    // Still the position from before the first text: neither the refused entries nor the wheel
    // left a record.
    EXPECT_EQ(d.model_undo.position(), position);

    // One number, blanks around it allowed, is taken.
    boxes.texts.clear();
    // The leading blank is the character that opens the editor, so this also covers an edit begun
    // with a blank.
    type(QStringLiteral(" -1.5e-3 "));
    QTest::keyClick(grid->editor(), Qt::Key_Return);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(d.values[i], -1.5e-3);
    EXPECT_EQ(d.model_undo.position(), position + 1);
}

// A cell's text, copied, pastes into a cell of the same parameter name,
// with the error the results show too; a text named otherwise is refused.
TEST_F(Grids, CopiedCellTextPastesIntoACellOfTheSameName) {
    ModelState& d = doc();
    const std::size_t n = d.values.size();
    d.take_fit_matrices(DenseMatrix(n, n), {});
    // Without a variance the results would show no ± part, and the copied text would not test that
    // a paste leaves the error out.
    for (std::size_t k = 0; k < n; ++k) d.covariance(k, k) = 1e-4;
    frame->RefreshViews(refresh::results_valid);
    const std::size_t i1 = test::first_param(d, test::kL1) + 1;  // δ
    const std::size_t i2 = test::first_param(d, test::kL2) + 1;
    d.shown_values[i1] = 0.125;
    // Column 4 is δ: parameter index 1 within the line plus 3.
    results->SetCurrentCell(test::kL1, 4);
    results->OnCommand(991, 0);
    const std::u16string copied = clipboard_get_text(unicode_text_format).value_or(u"");
    EXPECT_EQ(copied.substr(0, 2), u"\u03B4=");
    EXPECT_NE(copied.find(u'\u00B1'), std::u16string::npos);
    test::ScriptedBoxes boxes;
    grid->SetCurrentCell(test::kL2, 4);
    grid->OnCommand(992, 0);
    EXPECT_TRUE(boxes.texts.empty());
    // 0.125 is a power of two and so exact in decimal and binary alike, which lets the pasted
    // value be compared exactly.
    EXPECT_EQ(d.values[i2], 0.125);
    // Pasted on the first parameter of the other line, I.
    const std::size_t position = d.model_undo.position();
    const double before = d.values[i1 - 1];
    grid->SetCurrentCell(test::kL1, 3);
    grid->OnCommand(992, 0);
    // The box quotes the whole copied text, name and error included, not just the part that failed
    // to match.
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{format_message(50107, copied).value()});
    EXPECT_EQ(d.values[i1 - 1], before);
    EXPECT_EQ(d.model_undo.position(), position);
}

// No Return is pressed: changing the page takes the focus from the editor, and that loss of focus
// has to commit the 3 typed so far.
TEST_F(Grids, SwitchingTheTabWhileEditingCommits) {
    ModelState& d = doc();
    const std::size_t i = d.model.subspecs[test::kL1]->first_param;
    grid->setFocus();
    grid->SetCurrentCell(test::kL1, 3);
    QTest::keyClick(grid, Qt::Key_3);
    ASSERT_TRUE(grid->EditorVisible());
    frame->tab_container()->ShowPageOf(results);
    QApplication::processEvents();
    // A second pass gives its turn to work that was queued while the first one ran.
    QApplication::processEvents();
    EXPECT_FALSE(grid->EditorVisible());
    EXPECT_EQ(d.values[i], 3);
}

// The sink keeps the notification codes in order, so the last check covers the whole test: copy
// and cut on an empty grid must send nothing, and the paste must send exactly the two codes
// listed.
TEST(ModelGridAlone, EmptyGridCopiesNothingAndPastesAtTheEnd) {
    ModelState doc;
    struct Sink : INotifySink {
        std::vector<std::uint32_t> codes;
        std::intptr_t OnNotify(const Notify& n) override {
            codes.push_back(n.code);
            return 0;
        }
    } sink;
    CModelGrid g(doc, CModelGrid::Values::committed, 9001, sink);
    // The grid here has no window around it to set its options, so editing is switched on by hand
    // before the paste.
    g.options |= CModelGrid::editing;
    g.Refresh(true);
    // A marker: if copy or cut wrote anything with no row to take, even an empty text, it would be
    // gone.
    clipboard_put_text(unicode_text_format, u"kept");
    g.OnCommand(991, 0);
    g.OnCommand(993, 0);
    EXPECT_EQ(clipboard_get_text(unicode_text_format), u"kept");
    clipboard_put_text(expression_clipboard_format, u"e=1+2");
    g.OnCommand(992, 0);
    ASSERT_EQ(doc.model.expressions.size(), 1u);
    EXPECT_EQ(doc.model.expressions[0].name, u"e");
    EXPECT_EQ(g.GetItemCount(), 1);
    EXPECT_EQ(g.GetCurrentRow(), 0);
    EXPECT_EQ(sink.codes,
              (std::vector<std::uint32_t>{grid_code::selection_changed, grid_code::rows_changed}));
}

// A paste that would close a cycle is refused with its nodes, one that a
// model file could not hold with the reason.
TEST_F(Grids, APasteTheDocumentCannotTakeIsRefusedWithABoxThatSaysWhy) {
    test::ScriptedBoxes boxes;
    struct Case {
        std::u16string_view format;
        std::u16string text;
        std::u16string box;
    };
    // The first two cases are cycles of one node, which the box names twice, as the start and the
    // end of the loop. The third has a line break inside an expression name. The last two name a
    // model and an isotope that do not exist.
    const Case cases[] = {
        {subspec_clipboard_format, u"Lorentz singlet: I=1L1*0.0 δ=0 Γ=0.3",
         format_message(50102, std::u16string(u"[5:I], [5:I]")).value()},
        {expression_clipboard_format, u"me=<me>+1",
         format_message(50102, std::u16string(u"me, me")).value()},
        {expression_clipboard_format, u"two\nlines=1",
         format_message(50199, std::u16string(u"two\nlines")).value()},
        {subspec_clipboard_format, u"No such line: I=1 δ=0", u"Model not found: No such line"},
        {subspec_clipboard_format, u"Lorentz singlet(Xx99): I=1 δ=0", u"Isotope not found: Xx99"},
    };
    const int rows = grid->GetItemCount();
    const std::size_t records = doc().model_undo.records().size();
    for (const Case& c : cases) {
        QApplication::clipboard()->clear();
        clipboard_put_text(c.format, c.text);
        // The same place for each case, because the first case's box names its node by number, and
        // that number depends on where the paste would go.
        grid->SetCurrentCell(test::kDB, 2);
        grid->OnCommand(992, 0);
        ASSERT_FALSE(boxes.texts.empty()) << to_utf8(c.text);
        EXPECT_EQ(boxes.texts.back(), c.box);
        EXPECT_EQ(boxes.captions.back(), message(50103));
        EXPECT_EQ(grid->GetItemCount(), rows);
        EXPECT_EQ(doc().model_undo.records().size(), records);
    }
    // The boxes are not cleared inside the loop, so an equal total means one box for each refused
    // paste and no extra ones.
    EXPECT_EQ(boxes.texts.size(), std::size(cases));
}

TEST_F(Grids, SecondClickOnTheCurrentCellOpensTheEditor) {
    grid->setFocus();
    const QPoint p = cell_center(*grid, test::kL1, 4);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(grid->GetCurrentRow(), static_cast<int>(test::kL1));
    EXPECT_EQ(grid->GetCurrentColumn(), 4);
    EXPECT_FALSE(grid->EditorVisible());
    // The first click selects the cell, the second opens the editor. The wait of 500 ms is longer
    // than Qt's usual double-click interval of 400 ms, which keeps the pair from being a double
    // click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, p, 500);
    EXPECT_TRUE(grid->EditorVisible());
}

// Rolling the wheel in the editor writes a preview into the document as an undo record of its own.
// Escape takes that record back, Return leaves one record with the final value, and an edit made
// elsewhere in the meantime must survive the Escape.
TEST_F(Grids, WheelPreviewsAndEscapeRestores) {
    ModelState& d = doc();
    const SubModel& l1 = *d.model.subspecs[test::kL1];
    // The first parameter column whose kind moves with the wheel.
    int column = -1;
    // The column has to belong to a parameter whose kind has a wheel step above zero and which is
    // fitted.
    for (std::size_t k = 0; k < l1.subspec->shapeParamCount(); ++k)
        if (CModelGrid::kind_step(l1.subspec->paramDesc(k).kind) > 0 &&
            d.is_param_fitted(l1.first_param + k)) {
            column = static_cast<int>(k) + 3;
            break;
        }
    ASSERT_GE(column, 0);
    const std::size_t i = l1.first_param + static_cast<std::size_t>(column) - 3;
    const double before = d.values[i];
    const std::size_t position = d.model_undo.position();
    // Sends one event for each notch, to the editor, so BeginEdit must have been called before it.
    auto roll = [&](int notches) {
        for (int n = 0; n < notches; ++n) {
            QWheelEvent e(QPointF(2, 2), grid->editor()->mapToGlobal(QPointF(2, 2)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(grid->editor(), &e);
        }
    };
    grid->setFocus();
    grid->SetCurrentCell(test::kL1, column);
    auto info = grid->GetEditInfo(test::kL1, column);
    grid->BeginEdit(test::kL1, column, info.text);
    roll(3);
    EXPECT_NE(d.values[i], before);
    // Three notches but one record: later notches go into the record of the first instead of
    // adding their own.
    EXPECT_EQ(d.model_undo.position(), position + 1);
    QTest::keyClick(grid->editor(), Qt::Key_Escape);
    EXPECT_EQ(d.values[i], before);
    EXPECT_EQ(d.model_undo.position(), position);
    // Rolled then Enter: one record with the value in the editor.
    info = grid->GetEditInfo(test::kL1, column);
    grid->BeginEdit(test::kL1, column, info.text);
    roll(2);
    // Read before Return closes the editor. What is committed is the number displayed there, which
    // may be rounded compared with the preview.
    const double shown = *parse_display_number(from_qstring(grid->editor()->text()));
    QTest::keyClick(grid->editor(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(d.values[i], shown);
    EXPECT_EQ(d.model_undo.position(), position + 1);
    // One undo must reach the value from before the rolling; a preview left below the committed
    // record would show here.
    d.model_undo.undo();
    EXPECT_EQ(d.values[i], before);
    // An edit that lands while a preview waits is not the preview's to undo.
    info = grid->GetEditInfo(test::kL1, column);
    grid->BeginEdit(test::kL1, column, info.text);
    roll(1);
    const std::size_t other = d.model.subspecs[test::kL2]->first_param + 1;
    // Changes a parameter of the other line while the preview is open. Escape must not simply undo
    // whatever came last, since that could now be this edit.
    d.set_param(other, d.values[other] + 0.5);
    const double edited = d.values[other];
    // Read after the edit, so that any record Escape undid would show as a smaller position.
    const std::size_t after = d.model_undo.position();
    QTest::keyClick(grid->editor(), Qt::Key_Escape);
    EXPECT_EQ(d.values[other], edited);
    EXPECT_EQ(d.model_undo.position(), after);
}

// An image answers a click near the cell's left edge. In the model column it switches flag 2 for
// the whole sub-spectrum, in a parameter cell flag 1 of that parameter. The results grid has no
// image there.
TEST_F(Grids, LockImagesToggleTheFlags) {
    ModelState& d = doc();
    const SubModel& l1 = *d.model.subspecs[test::kL1];
    EXPECT_EQ(grid->GetCellImage(test::kL1, 1), 2);  // open
    EXPECT_EQ(results->GetCellImage(test::kL1, 1), -1);
    QRect r = grid->visualRect(grid->model()->index(test::kL1, 1));
    // Five pixels from the left edge is on the image; a click in the middle of the cell would
    // select it instead.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 5, r.center().y()));
    for (std::size_t k = 0; k < l1.param_count; ++k) EXPECT_TRUE(d.flags[l1.first_param + k] & 2);
    EXPECT_EQ(grid->GetCellImage(test::kL1, 1), 1);
    // Taken after the whole row was switched, so comparing with f ^ 1 also proves that the second
    // click left flag 2 as it was.
    const std::uint8_t f = d.flags[l1.first_param];
    r = grid->visualRect(grid->model()->index(test::kL1, 3));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 5, r.center().y()),
                      500);
    EXPECT_EQ(d.flags[l1.first_param], f ^ 1);
    // The image follows the two low flag bits: flags 2 give image 3, flags 3 give image 4.
    EXPECT_EQ(grid->GetCellImage(test::kL1, 3), 1 + (d.flags[l1.first_param] & 3));
    // The linked Γ of the second line has no image and no toggle.
    EXPECT_EQ(grid->GetCellImage(test::kL2, 5), -1);
}

// A row is copied as text in two clipboard formats, its own and plain text. Pasting reads the
// format of its own, so the same text arrives in another document, while plain text by itself is
// not taken as a row.
TEST_F(Grids, CopiedRowsPasteIntoAnotherDocumentWithTheSameText) {
    ModelState& d = doc();
    const std::size_t S = d.model.subspecs.size();
    grid->SetCurrentCell(test::kL1, -1);
    grid->OnCommand(991, 0);
    const auto copied = clipboard_get_text(subspec_clipboard_format);
    ASSERT_TRUE(copied);
    EXPECT_EQ(clipboard_get_text(unicode_text_format), copied);
    EXPECT_EQ(*copied, d.subspec_text(test::kL1, true));

    // A new document in a second window.
    CMainFrame other;
    other.OnCreate();
    // This document gets the spectrum but not the example's model, so what its grid shows
    // afterwards comes from the paste.
    test::load_example_spectrum(other.document());
    other.RefreshViews(refresh::reset | refresh::structure);
    CModelGrid* target = other.initial_grid();
    target->OnCommand(992, 0);  // no current row: appended
    ASSERT_GE(target->GetItemCount(), 1);
    const int row = target->GetCurrentRow();
    ASSERT_GE(row, 0);
    // The text written again by the second document equals the copied one, which shows that
    // reading and writing the row lose nothing.
    EXPECT_EQ(other.document().subspec_text(static_cast<std::size_t>(row), true), *copied);

    // An expression row travels the same way.
    grid->SetCurrentCell(static_cast<int>(S), -1);
    grid->OnCommand(991, 0);
    // Copying the expression must clear the sub-spectrum format of the earlier copy; were it left
    // behind, the next paste could insert the line once more.
    EXPECT_FALSE(clipboard_get_text(subspec_clipboard_format));
    target->OnCommand(992, 0);
    const ModelState& o = other.document();
    ASSERT_EQ(o.model.expressions.size(), 1u);
    EXPECT_EQ(o.model.expression_text(0), d.model.expression_text(0));

    // A single cell copies its text; the baseline row cannot be cut.
    grid->SetCurrentCell(test::kL1, 3);
    grid->OnCommand(991, 0);
    EXPECT_EQ(clipboard_get_text(unicode_text_format), cell(*grid, test::kL1, 3));
    grid->SetCurrentCell(test::kBase, -1);
    grid->OnCommand(993, 0);
    EXPECT_EQ(d.model.subspecs.size(), S);
    // Plain text in neither format pastes nothing.
    clipboard_put_text(unicode_text_format, u"hello");
    const std::size_t position = d.model_undo.position();
    // With no current cell the text cannot be meant as a value for one, so its format alone
    // decides, and no record may follow.
    grid->SetCurrentCell(-1, -1);
    grid->OnCommand(992, 0);
    EXPECT_EQ(d.model_undo.position(), position);
}

TEST_F(Grids, CutRemovesTheRowInOneRecord) {
    ModelState& d = doc();
    const std::size_t S = d.model.subspecs.size();
    // Taken before the cut, as the row is gone from the model afterwards.
    const std::u16string text = d.subspec_text(test::kL2, true);
    grid->SetCurrentCell(test::kL2, -1);
    grid->OnCommand(993, 0);
    EXPECT_EQ(d.model.subspecs.size(), S - 1);
    EXPECT_EQ(clipboard_get_text(subspec_clipboard_format), text);
    EXPECT_EQ(grid->GetItemCount(), static_cast<int>(S - 1 + d.model.expressions.size()));
    frame->OnCommand(257, 0);
    // A single undo brings the row back, so the removal was one record.
    EXPECT_EQ(d.model.subspecs.size(), S);
}

// A drag as the target sees it: enter, move and drop on a row.
int drag_onto(CModelGrid& g, QMimeData* data, Qt::DropActions actions, int row, bool* entered) {
    // Returns -2 when the drag is refused on entering, -3 when refused over the row, otherwise the
    // result stored in the data object by the drop. `*entered` is set in each of these cases.
    const QPoint p = cell_center(g, row, 1);
    QDragEnterEvent enter(p, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(g.viewport(), &enter);
    *entered = enter.isAccepted();
    if (!*entered) return -2;
    QDragMoveEvent move(p, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(g.viewport(), &move);
    if (!move.isAccepted()) return -3;
    // The drop carries the action that the move event settled on, as in a real drag, and not the
    // full set that was offered.
    QDropEvent drop(QPointF(p), move.dropAction(), data, Qt::LeftButton, {});
    drop.setDropAction(move.dropAction());
    QApplication::sendEvent(g.viewport(), &drop);
    // The cast holds because the data passed in comes from MakeDragData; any other QMimeData would
    // make it undefined.
    return static_cast<CDataObject*>(data)->drop_result();
}

TEST_F(Grids, DraggingARowMovesItInOneRecord) {
    ModelState& d = doc();
    // The pointer is kept and not the text: finding the same object at the new row shows that the
    // sub-spectrum was moved, not rebuilt from its text.
    const SubSpecPtr moved = d.model.subspecs[test::kL2]->subspec;
    const std::size_t position = d.model_undo.position();
    // No QDrag takes over the data here, so the test owns it and must keep it alive until the drop
    // has been read.
    std::unique_ptr<QMimeData> data(grid->MakeDragData(test::kL2));
    bool entered = false;
    EXPECT_EQ(drag_onto(*grid, data.get(), Qt::MoveAction, test::kL1, &entered), 1);
    EXPECT_EQ(d.model.subspecs[test::kL1]->subspec, moved);
    EXPECT_EQ(d.model_undo.position(), position + 1);
    frame->OnCommand(257, 0);
    EXPECT_EQ(d.model.subspecs[test::kL2]->subspec, moved);

    // The first row is never moved: without Ctrl the drag is refused.
    std::unique_ptr<QMimeData> first(grid->MakeDragData(0));
    drag_onto(*grid, first.get(), Qt::MoveAction, 2, &entered);
    EXPECT_FALSE(entered);
    // Nothing moves onto row 0 either.
    std::unique_ptr<QMimeData> second(grid->MakeDragData(test::kL2));
    // -3 and not -2: a row that may be moved is accepted on entering, and it is the target row
    // that refuses.
    EXPECT_EQ(drag_onto(*grid, second.get(), Qt::MoveAction, 0, &entered), -3);
    EXPECT_EQ(d.model.subspecs[test::kL2]->subspec, moved);
}

// The last argument of DropText is the source of a move, counted within its own kind, or -1 for a
// copy. The result is the row where the text landed, or -1 if nothing was done.
TEST_F(Grids, DropsOfCopies) {
    ModelState& d = doc();
    const std::size_t S = d.model.subspecs.size();
    const std::size_t E = d.model.expressions.size();
    const std::u16string own = d.subspec_text(test::kL1, true);
    // A copy dropped on its own row adds nothing; on another row it is
    // inserted there.
    EXPECT_EQ(grid->DropText(test::kL1, false, own, -1), -1);
    EXPECT_EQ(grid->DropText(test::kL2, false, own, -1), static_cast<int>(test::kL2));
    // From here on there are S + 1 sub-spectra, so the first expression is at row S + 1. The row
    // numbers below count on this insertion having worked.
    EXPECT_EQ(d.model.subspecs.size(), S + 1);
    // Moving a sub-spectrum onto an expression row, or an expression onto
    // a sub-spectrum row, does nothing.
    EXPECT_EQ(grid->DropText(static_cast<int>(S + 1), false, own, 2), -1);
    EXPECT_EQ(grid->DropText(1, true, d.model.expression_text(1), 1), -1);
    // The second expression moved onto the first.
    const std::u16string first = d.model.expressions[0].name;
    EXPECT_EQ(grid->DropText(static_cast<int>(S + 1), true, d.model.expression_text(1), 1),
              static_cast<int>(S + 1));
    // The former first expression is now second, and the count is unchanged: the two have changed
    // places and nothing was copied.
    EXPECT_EQ(d.model.expressions[1].name, first);
    EXPECT_EQ(d.model.expressions.size(), E);
    // The results grid takes no drops.
    EXPECT_EQ(results->DropText(1, false, own, -1), -1);
    // A text the document cannot take is refused with a box that says why.
    test::ScriptedBoxes boxes;
    EXPECT_EQ(grid->DropText(test::kL2, false, u"No such line: I=1 δ=0", -1), -1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], u"Model not found: No such line");
    EXPECT_EQ(d.model.subspecs.size(), S + 1);
}

// The grid has two heading rows and three heading columns, so the correlation of parameters a and
// b is in cell (a + 2, b + 3). All variances start at 1, which makes each covariance equal to its
// correlation.
TEST_F(Grids, CorrelationGridShowsWhatTheFitSays) {
    ModelState& d = doc();
    const std::size_t n = d.values.size();
    d.take_fit_matrices(DenseMatrix(n, n), {});
    for (std::size_t k = 0; k < n; ++k) d.covariance(k, k) = 1;
    frame->RefreshViews(refresh::results_valid);
    CCorrGrid* corr = frame->corr_grid();
    const auto& p = corr->Parameters();
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(corr->GetItemCount(), static_cast<int>(p.size()) + 2);
    EXPECT_EQ(corr->GetColumnCount(), static_cast<int>(p.size()) + 3);
    // Writes both halves, because a covariance matrix is symmetric and the grid may read either.
    auto set = [&](std::size_t a, std::size_t b, double v) {
        d.covariance(p[a], p[b]) = v;
        d.covariance(p[b], p[a]) = v;
    };
    set(0, 1, 0.2);
    set(0, 2, 0.19999);
    set(0, 3, -0.95);
    d.covariance(p[3], p[3]) = 1;
    // Needed after writing into the matrix directly; the cells below are read from the grid after
    // this update.
    corr->Update(d);
    EXPECT_EQ(cell(*corr, 2, 3), u"—");
    EXPECT_EQ(cell(*corr, 2, 4), u"0.20");
    // 0.19999 is just below the limit of 0.2 and leaves the cell empty, though rounded to two
    // decimals it would read 0.20: the limit applies to the value, not to its text.
    EXPECT_EQ(cell(*corr, 2, 5), u"");
    EXPECT_EQ(cell(*corr, 2, 6), u"-0.95");
    EXPECT_EQ(cell(*corr, 0, 3), u"1");
    EXPECT_EQ(cell(*corr, 2, 0), u"1");
    QColor c = Qt::white;
    corr->GetCellBackColor(2, 6, c);
    EXPECT_EQ(c, QColor(224, 0, 0));
    // A zero variance empties its row and column, the diagonal excepted.
    d.covariance(p[1], p[1]) = 0;
    // With a variance of 0 the correlation would be a division by zero. Row 3 belongs to p[1], and
    // its diagonal is in column 4.
    corr->Update(d);
    EXPECT_EQ(cell(*corr, 3, 3), u"");
    EXPECT_EQ(cell(*corr, 3, 4), u"—");
    c = Qt::white;
    corr->GetCellBackColor(3, 5, c);
    EXPECT_EQ(c, QColor(Qt::white));
    // A negative variance has no correlation: "—", never "nan".
    d.covariance(p[1], p[1]) = -1;
    // The square root of a negative variance is NaN, which has to be caught before it is turned
    // into text.
    corr->Update(d);
    EXPECT_EQ(cell(*corr, 3, 5), u"—");
    EXPECT_EQ(cell(*corr, 3, 6), u"—");

    // Selecting a parameter row selects the parameter in the model grids.
    frame->tab_container()->ShowPageOf(corr);
    QApplication::processEvents();
    QTest::mouseClick(corr->viewport(), Qt::LeftButton, {}, cell_center(*corr, 3, 1));
    const SubModel& s = d.model.submodel_of_param(p[1]);
    EXPECT_EQ(grid->GetCurrentRow(), static_cast<int>(s.position));
    // The offset within the sub-spectrum plus 3 gives the column, as everywhere in the model
    // grids.
    EXPECT_EQ(grid->GetCurrentColumn(), static_cast<int>(p[1] - s.first_param) + 3);
    EXPECT_EQ(results->GetCurrentRow(), static_cast<int>(s.position));
    // Heading rows cannot be selected.
    QTest::mouseClick(corr->viewport(), Qt::LeftButton, {}, cell_center(*corr, 0, 1), 500);
    // The click does more than get ignored: the row selected before is given up as well.
    EXPECT_EQ(corr->GetCurrentRow(), -1);
}

TEST_F(Grids, SingularVectorGrid) {
    ModelState& d = doc();
    const std::size_t n = d.values.size();
    frame->RefreshViews(refresh::reset);
    CNullspaceGrid* ns = frame->nullspace_grid();
    EXPECT_EQ(ns->GetItemCount(), 0);
    // Two vectors, the second with a tiny singular value.
    d.take_fit_matrices(DenseMatrix(n, n), DenseMatrix(2, n + 1));
    // A row of the matrix is one vector: n components, one for each parameter, then its singular
    // value in the extra column n.
    d.null_space(0, n) = 3.5;
    d.null_space(1, n) = 1e-11;
    frame->RefreshViews(refresh::results_valid);
    const auto& p = ns->Parameters();
    ASSERT_FALSE(p.empty());
    d.null_space(0, p[0]) = 0.5;
    d.null_space(1, p[0]) = 0.005;
    ns->Update(d);
    // Three heading columns and one for each of the two vectors, in reverse order: column 3 is
    // vector 1, column 4 vector 0. Row 0 holds the names, row 1 the singular values, and the
    // parameters start at row 2.
    EXPECT_EQ(ns->GetColumnCount(), 5);
    EXPECT_EQ(cell(*ns, 0, 3), u"w1");
    EXPECT_EQ(cell(*ns, 1, 3), u"1e-11");  // the last vector first
    EXPECT_EQ(cell(*ns, 1, 4), u"3.5");
    EXPECT_EQ(cell(*ns, 2, 3), u"");  // below 0.01
    EXPECT_EQ(cell(*ns, 2, 4), u"0.50");
    QColor c = Qt::white;
    ns->GetCellBackColor(0, 3, c);
    // The heading of the vector with the tiny singular value, 1e-11, is marked red; the one with
    // 3.5 keeps the preset white.
    EXPECT_EQ(c, QColor(224, 0, 0));
    c = Qt::white;
    ns->GetCellBackColor(0, 4, c);
    EXPECT_EQ(c, QColor(Qt::white));
}

TEST_F(Grids, DialogCommandsOfTheFrame) {
    std::vector<QString> titles;
    {
        // The script notes each title in the order of the commands, confirms the fit settings with
        // a changed field and cancels the rest. It lives in a block of its own, so the dialogs are
        // no longer scripted when the results are checked.
        test::ScriptedDialogs script([&](QDialog& d) {
            titles.push_back(d.windowTitle());
            if (auto* s = dynamic_cast<CFitSettingsDlg*>(&d)) {
                s->field(10106)->setText("77");
                return test::press_ok(d);
            }
            return int(QDialog::Rejected);
        });
        frame->OnCommand(358, 0);
        frame->OnCommand(341, 0);
        frame->OnCommand(951, 0);
    }
    // The 77 typed as text reaches the window's settings as a number, and the two cancelled
    // dialogs after it leave it alone.
    EXPECT_EQ(frame->fit_settings().max_iterations, 77u);
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("Fit Settings"), QStringLiteral("Log"),
                                            QStringLiteral("About Ostrafel")}));
}

}  // namespace
}  // namespace ost::grids_tests
