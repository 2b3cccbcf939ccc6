// The distribution dialogs offscreen: point counts, parameter choice,
// ranges and values, and the statistics dialog's ranges.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/prop_page_dlg.h"
#include "app/ui/small_dialogs.h"
#include "core/text/message_texts.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/shell/shell_fakes.h"

namespace ost {
namespace {

using test::pressed_ok;
using Boxes = test::ScriptedBoxes;

// Opens the distribution dialogs, fills their fields and presses OK, then compares the choice they
// hand back and the boxes they raise. Some tests build a dialog and drive it directly; others let
// a script or typed keys answer it while its Run call waits. Scripted boxes collect message texts
// and beeps, so a refusal can be checked word for word and the dialog used again. Ranges are typed
// from 1 and handed back from 0 with both ends included, so 3-5 comes back as 2 and 4.
TEST(DistParamsDialog, CountsAndChosenParameters) {
    Boxes boxes;
    ModelState doc;
    CDSParamsDlg d(doc, test::make(u"Lorentz singlet"), 0);
    EXPECT_EQ(d.count_box()->currentText(), QStringLiteral("100"));
    EXPECT_EQ(d.count_box()->count(), 14);
    ASSERT_GT(d.list()->count(), 0);
    EXPECT_TRUE(d.list()->isEnabled());
    std::vector<std::u16string> said;
    // 1 and 1001 lie just outside the limits of 2 and 1000; the others are no plain number, and
    // 40x must not pass as 40. Each refusal adds its own box, so the expected texts are gathered
    // in the same order.
    for (const char16_t* bad : {u"1", u"1001", u"x", u"40x", u"0x40"}) {
        d.count_box()->setEditText(to_qstring(bad));
        EXPECT_FALSE(pressed_ok(d)) << to_utf8(bad);
        said.push_back(format_message(50111, bad, 2u, 1000u).value());
    }
    EXPECT_EQ(boxes.texts, said);
    EXPECT_EQ(boxes.beeps, 0);
    boxes.texts.clear();
    std::size_t ticked = 0;
    for (int r = 0; r < d.list()->count(); ++r)
        if (d.list()->item(r)->checkState() == Qt::Checked) ++ticked;
    // 2 and later 1000 are the limits themselves and must be accepted.
    d.count_box()->setEditText("2");
    EXPECT_TRUE(pressed_ok(d));
    EXPECT_EQ(d.choice.points, 2u);
    EXPECT_EQ(d.choice.params.size(), ticked);  // each once, after the refusals
    d.count_box()->setEditText("1000");
    EXPECT_TRUE(pressed_ok(d));
    // OK was pressed several times on one dialog, so an equal size shows that the parameter list
    // is rebuilt at each press and not appended to.
    EXPECT_EQ(d.choice.params.size(), ticked);
    // None ticked: message 50062, the dialog stays.
    for (int r = 0; r < d.list()->count(); ++r) d.list()->item(r)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(pressed_ok(d));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], format_message(50062).value());
    // Editing a distribution: the list is fixed, the count shown.
    CDSParamsDlg edit(doc, test::make(u"Lorentz singlet"), 25);
    EXPECT_FALSE(edit.list()->isEnabled());
    EXPECT_EQ(edit.count_box()->currentText(), QStringLiteral("25"));
}

// What is typed into the count stays as typed: the list does not complete
// "40" to "400", and OK takes 40.
TEST(DistParamsDialog, TypedCountIsNotCompleted) {
    Boxes boxes;
    ModelState doc;
    CDSParamsDlg d(doc, test::make(u"Lorentz singlet"), 0);
    d.show();
    QApplication::setActiveWindow(&d);
    QLineEdit* edit = d.count_box()->lineEdit();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // The preset 100 is selected so that the typed digits replace it instead of joining it.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("40"));
    // Lets pending events run, so that a completion arriving late would show in the text below.
    QApplication::processEvents();
    EXPECT_EQ(d.count_box()->currentText(), QStringLiteral("40"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(d.result(), int(QDialog::Accepted));
    EXPECT_EQ(d.choice.points, 40u);
    EXPECT_EQ(d.count_box()->count(), 14);  // nothing typed joins the list
    EXPECT_TRUE(boxes.texts.empty());
}

// The line model's settings, edited from the dialog, read whole and within
// their limits or are refused with a box, the dialog open.
TEST(DistParamsDialog, LineSettingsReadWholeOrAreRefused) {
    Boxes boxes;
    ModelState doc;
    const SubSpecPtr line = test::make(u"Anharmonic spin modulation [anisotropic]");
    // The line's settings are initialised before the dialog is built on it.
    ASSERT_TRUE(side_interface<ISubSpecData>(line)->init({}));
    CDSParamsDlg d(doc, line, 0);
    // isHidden is asked because the dialog has not been shown: isVisible would be false for any
    // child here.
    ASSERT_FALSE(d.properties_button()->isHidden());
    // Counts the script's runs, since the checks inside it would prove nothing if the button
    // opened no dialog.
    int runs = 0;
    test::ScriptedDialogs person([&](QDialog& dialog) {
        ++runs;
        auto& p = dynamic_cast<CPropPageDlg&>(dialog);
        CPropPageDlg::CPPGrid& g = *p.grid();
        EXPECT_EQ(g.Item(0).first, u"qxPoints");
        // 1 is below the lower limit of 2, and 0x28 must not be read as hexadecimal 40. After each
        // refusal the grid stands on the offending row.
        for (const char16_t* bad : {u"40x", u"1", u"0x28"}) {
            g.SetCellText(0, 1, bad);
            EXPECT_FALSE(pressed_ok(p)) << to_utf8(bad);
            EXPECT_EQ(boxes.texts.back(),
                      format_message(50127, u"qxPoints", bad, u"2", u"10000").value());
            EXPECT_EQ(g.GetCurrentRow(), 0);
        }
        // A comma serves as the decimal mark, so 40,0 is the whole number 40, which the line's
        // description then shows.
        g.SetCellText(0, 1, u"40,0");
        return test::press_ok(p);
    });
    d.properties_button()->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(side_interface<ISubSpecDesc>(line)->description(), u"40");
}

TEST(DistWeightDialog, RangesAndRelativeValues) {
    Boxes boxes;
    // false asks for weights and true for values. Indices 2 to 4 of 10 points are shown as 3-5.
    CDistWeightDlg d(false, 2, 4, 10, 1.23456789);
    EXPECT_EQ(d.range_edit()->text(), QStringLiteral("3-5"));
    EXPECT_EQ(d.value_edit()->text(), QStringLiteral("1.2346"));
    // A leading star makes the value a factor on the present weights, and a single number as range
    // means that one point, so 3 gives first and last 2.
    d.value_edit()->setText("*2");
    d.range_edit()->setText("3");
    ASSERT_TRUE(pressed_ok(d));
    EXPECT_TRUE(d.choice.relative);
    EXPECT_EQ(d.choice.value, 2);
    EXPECT_EQ(d.choice.first, 2u);
    EXPECT_EQ(d.choice.last, 2u);
    // Each value whole or refused with a box that says what a weight is.
    for (const char16_t* bad :
         {u"*", u"nan", u"inf", u"x", u"3x", u"2e", u"0x1", u"*2x", u"1,5,0"}) {
        boxes.texts.clear();
        d.value_edit()->setText(to_qstring(bad));
        EXPECT_FALSE(pressed_ok(d)) << to_utf8(bad);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{format_message(50120, bad).value()});
    }
    const struct {
        const char16_t* text;
        bool relative;
        // Spaces around the text and after the star are skipped, a comma is read as the decimal
        // mark, and a plus sign does not make a value relative.
        double value;
    } read[] = {{u"1,5", false, 1.5}, {u" *0,5 ", true, 0.5}, {u"* 2", true, 2}, {u"+3", false, 3}};
    for (const auto& c : read) {
        d.value_edit()->setText(to_qstring(c.text));
        ASSERT_TRUE(pressed_ok(d)) << to_utf8(c.text);
        EXPECT_EQ(d.choice.relative, c.relative) << to_utf8(c.text);
        EXPECT_EQ(d.choice.value, c.value) << to_utf8(c.text);
    }
    d.value_edit()->setText("1");
    // With 10 points the limits are 1 and 10: 0-3 starts too low, 9-11 ends too high and 5-1 runs
    // backwards. An empty range is refused too and does not stand for all points.
    for (const char16_t* bad : {u"0-3", u"5-1", u"9-11", u"", u"3x", u"0x3", u"2-5y", u"1.5"}) {
        boxes.texts.clear();
        d.range_edit()->setText(to_qstring(bad));
        EXPECT_FALSE(pressed_ok(d)) << to_utf8(bad);
        EXPECT_EQ(boxes.texts,
                  std::vector<std::u16string>{format_message(50118, bad, 10u).value()});
    }
    EXPECT_EQ(boxes.beeps, 0);
    // The value mode, in English whatever the language.
    set_ui_language(0x419);
    CDistWeightDlg values(true, 0, 9, 10, 0);
    set_ui_language(0x409);
    EXPECT_EQ(values.windowTitle(), QStringLiteral("Distribution values"));
    EXPECT_NE(values.findChild<QLabel*>(), nullptr);
    QStringList labels;
    for (const QLabel* l : values.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Value:"))) << labels.join(',').toStdString();
    boxes.texts.clear();
    values.value_edit()->setText("3x");
    EXPECT_FALSE(pressed_ok(values));
    // Value mode refuses the same 3x with a message of its own, 50107 instead of 50120.
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{format_message(50107, u"3x").value()});
    values.value_edit()->setText("0,5");
    ASSERT_TRUE(pressed_ok(values));
    EXPECT_EQ(values.choice.value, 0.5);

    CDistPointsDlg p(0, 9, 10);
    EXPECT_EQ(p.range_edit()->text(), QStringLiteral("1-10"));
    p.range_edit()->setText("3");
    ASSERT_TRUE(pressed_ok(p));
    EXPECT_EQ(p.range, std::make_pair(std::size_t{2}, std::size_t{2}));
}

// At the keyboard: the range a point dialog opens with is selected, so
// that typing replaces it; Tab moves on to the value and Return presses OK.
TEST(DistWeightDialog, TakeWhatIsTyped) {
    Boxes boxes;
    std::optional<PointValueChoice> weights;
    {
        // The typed 3-5 replaces the preselected 1-10; without that selection the two texts would
        // run together and be refused. The block ends this typist before the next one is set up.
        test::KeyboardDialogs person([](QDialog&) { test::type_keys("3-5\t*2\n"); });
        weights = CDistWeightDlg::Run(nullptr, false, 0, 9, 10, 1);
        // Zero dialogs left open shows that the typed keys alone closed it.
        EXPECT_EQ(person.left_open, 0);
    }
    ASSERT_TRUE(weights);
    EXPECT_EQ(weights->first, 2u);
    EXPECT_EQ(weights->last, 4u);
    EXPECT_TRUE(weights->relative);
    EXPECT_EQ(weights->value, 2);

    test::KeyboardDialogs person([](QDialog&) { test::type_keys("4\n"); });
    EXPECT_EQ(CDistPointsDlg::Run(nullptr, 0, 9, 10), (std::pair<std::size_t, std::size_t>{3, 3}));
    EXPECT_EQ(person.left_open, 0);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(DistStatsDialog, RangesOfTheStatistics) {
    // Overlapping ranges are kept as typed, neither merged nor cut, and an empty item between
    // commas is skipped. Unlike in the point dialogs, a single number is no range here. Empty text
    // is valid and gives no ranges, which differs from the nullopt of a failure.
    EXPECT_EQ(parse_point_ranges(u"1-5, 3-9", 10), (PointRanges{{0, 4}, {2, 8}}));
    EXPECT_EQ(parse_point_ranges(u"1-5,,3-9", 10), (PointRanges{{0, 4}, {2, 8}}));
    EXPECT_EQ(parse_point_ranges(u"5-1", 10), std::nullopt);
    EXPECT_EQ(parse_point_ranges(u"3", 10), std::nullopt);
    EXPECT_EQ(parse_point_ranges(u"", 10), PointRanges{});

    Boxes boxes;
    ModelState doc;
    test::build_example(doc);
    const SubModel& d = *doc.model.subspecs[test::kDA];
    // The stored range differs from the requested one, so the opening text 5-10 shows that the
    // request's ranges are used.
    distribution_of(d.subspec.get())->set_info_ranges({{0, 2}});
    DistInfoRequest request;
    request.mode = 1;
    request.ranges = {{4, 9}};
    request.values = doc.values;
    int runs = 0;
    test::ScriptedDialogs script([&](QDialog& dialog) {
        ++runs;
        auto& s = static_cast<CDistStatsDlg&>(dialog);
        EXPECT_EQ(s.ranges_edit()->text(), QStringLiteral("5-10"));
        EXPECT_FALSE(s.text()->toPlainText().isEmpty());
        // Invalid text while typing changes nothing; Save refuses it.
        s.ranges_edit()->setText("5-1");
        // ranges() keeps the last text that could be read, so the statistics still have 4 to 9
        // while 5-1 stands in the field.
        EXPECT_EQ(s.ranges(), (PointRanges{{4, 9}}));
        EXPECT_FALSE(pressed_ok(s));
        s.ranges_edit()->setText("4-6,1-3,4-6");
        EXPECT_EQ(s.ranges().size(), 3u);
        return test::press_ok(s);
    });
    const auto result = CDistStatsDlg::Run(request, doc, 0, d.point_count());
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(result);
    // The dialog holds all three typed ranges, but Run hands them back sorted and without the
    // duplicate: 4-6,1-3,4-6 becomes 0 to 2 and 3 to 5.
    EXPECT_EQ(*result, (PointRanges{{0, 2}, {3, 5}}));
    // One box in all: typing 5-1 raised none, and pressing OK on it raised this one.
    EXPECT_EQ(
        boxes.texts,
        std::vector<std::u16string>{
            format_message(50119, u"5-1", static_cast<std::uint32_t>(d.point_count())).value()});
    EXPECT_EQ(boxes.beeps, 0);
}

// The statistics dialog opens wide enough for its longest line, five
// statistics side by side, with and without rounding; on a screen too
// narrow for that (the offscreen one is 800 pixels wide) as wide as the
// screen.
TEST(DistStatsDialog, OpensShowingEveryColumn) {
    ModelState doc;
    test::build_example(doc);
    const SubModel& d = *doc.model.subspecs[test::kDA];
    for (bool round : {true, false}) {
        SCOPED_TRACE(round ? "rounded" : "format digits");
        DistInfoRequest request;
        request.values = doc.values;
        request.round_results = round;
        CDistStatsDlg dialog(request, doc, 0, d.point_count());
        dialog.show();
        // The layout must have run before the scroll bar's range and the width mean anything.
        QApplication::processEvents();
        const QStringList lines = dialog.text()->toPlainText().split(QLatin1Char('\n'));
        const auto five = std::count_if(lines.begin(), lines.end(),
                                        [](const QString& l) { return l.count(u'=') == 5; });
        // Without a line of five statistics in the text, the width check below would pass without
        // testing the longest line.
        EXPECT_GT(five, 0);
        const int screen = dialog.screen()->availableGeometry().width();
        // The scroll bar's maximum is the number of pixels that do not fit, so 0 means that the
        // longest line is fully visible.
        const int hidden = dialog.text()->horizontalScrollBar()->maximum();
        EXPECT_TRUE(hidden == 0 || dialog.width() == screen)
            << hidden << " px hidden at width " << dialog.width() << " of " << screen;
        EXPECT_GE(dialog.width(), std::min(screen, 640));
    }
}

}  // namespace
}  // namespace ost
