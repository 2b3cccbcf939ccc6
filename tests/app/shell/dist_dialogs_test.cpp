// The distribution dialogs offscreen: point counts, parameter choice,
// ranges and values, and the statistics dialog's ranges.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/small_dialogs.h"
#include "core/text/message_texts.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/shell_fakes.h"

namespace ost {
namespace {

using test::pressed_ok;
using Boxes = test::ScriptedBoxes;

TEST(DistParamsDialog, CountsAndChosenParameters) {
    Boxes boxes;
    ModelState doc;
    CDSParamsDlg d(doc, test::make(u"Lorentz singlet"), 0);
    EXPECT_EQ(d.count_box()->currentText(), QStringLiteral("100"));
    EXPECT_EQ(d.count_box()->count(), 14);
    ASSERT_GT(d.list()->count(), 0);
    EXPECT_TRUE(d.list()->isEnabled());
    for (const char* bad : {"1", "1001", "x"}) {
        d.count_box()->setEditText(bad);
        EXPECT_FALSE(pressed_ok(d)) << bad;
    }
    EXPECT_EQ(boxes.beeps, 3);
    std::size_t ticked = 0;
    for (int r = 0; r < d.list()->count(); ++r)
        if (d.list()->item(r)->checkState() == Qt::Checked) ++ticked;
    d.count_box()->setEditText("2");
    EXPECT_TRUE(pressed_ok(d));
    EXPECT_EQ(d.choice.points, 2u);
    EXPECT_EQ(d.choice.params.size(), ticked);  // each once, after the refusals
    d.count_box()->setEditText("1000");
    EXPECT_TRUE(pressed_ok(d));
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

TEST(DistWeightDialog, RangesAndRelativeValues) {
    Boxes boxes;
    CDistWeightDlg d(false, 2, 4, 10, 1.23456789);
    EXPECT_EQ(d.range_edit()->text(), QStringLiteral("3-5"));
    EXPECT_EQ(d.value_edit()->text(), QStringLiteral("1.2346"));
    d.value_edit()->setText("*2");
    d.range_edit()->setText("3");
    ASSERT_TRUE(pressed_ok(d));
    EXPECT_TRUE(d.choice.relative);
    EXPECT_EQ(d.choice.value, 2);
    EXPECT_EQ(d.choice.first, 2u);
    EXPECT_EQ(d.choice.last, 2u);
    for (const char* bad : {"*", "nan", "inf", "x"}) {
        d.value_edit()->setText(bad);
        EXPECT_FALSE(pressed_ok(d)) << bad;
    }
    d.value_edit()->setText("1");
    for (const char* bad : {"0-3", "5-1", "9-11", ""}) {
        d.range_edit()->setText(bad);
        EXPECT_FALSE(pressed_ok(d)) << bad;
    }
    CDistWeightDlg values(true, 0, 9, 10, 0);
    EXPECT_EQ(values.windowTitle(), to_qstring(format_message(50063).value()));

    CDistPointsDlg p(0, 9, 10);
    EXPECT_EQ(p.range_edit()->text(), QStringLiteral("1-10"));
    p.range_edit()->setText("3");
    ASSERT_TRUE(pressed_ok(p));
    EXPECT_EQ(p.range, std::make_pair(std::size_t{2}, std::size_t{2}));
}

TEST(DistStatsDialog, RangesOfTheStatistics) {
    EXPECT_EQ(parse_point_ranges(u"1-5, 3-9", 10), (PointRanges{{0, 4}, {2, 8}}));
    EXPECT_EQ(parse_point_ranges(u"1-5,,3-9", 10), (PointRanges{{0, 4}, {2, 8}}));
    EXPECT_EQ(parse_point_ranges(u"5-1", 10), std::nullopt);
    EXPECT_EQ(parse_point_ranges(u"3", 10), std::nullopt);
    EXPECT_EQ(parse_point_ranges(u"", 10), PointRanges{});

    Boxes boxes;
    ModelState doc;
    test::build_example(doc);
    const SubModel& d = *doc.model.subspecs[test::kDA];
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
        EXPECT_EQ(s.ranges(), (PointRanges{{4, 9}}));
        EXPECT_FALSE(pressed_ok(s));
        s.ranges_edit()->setText("4-6,1-3,4-6");
        EXPECT_EQ(s.ranges().size(), 3u);
        return test::press_ok(s);
    });
    const auto result = CDistStatsDlg::Run(request, doc, 0, d.point_count());
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (PointRanges{{0, 2}, {3, 5}}));
    EXPECT_EQ(boxes.beeps, 1);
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
        QApplication::processEvents();
        const QStringList lines = dialog.text()->toPlainText().split(QLatin1Char('\n'));
        const auto five = std::count_if(lines.begin(), lines.end(),
                                        [](const QString& l) { return l.count(u'=') == 5; });
        EXPECT_GT(five, 0);
        const int screen = dialog.screen()->availableGeometry().width();
        const int hidden = dialog.text()->horizontalScrollBar()->maximum();
        EXPECT_TRUE(hidden == 0 || dialog.width() == screen)
            << hidden << " px hidden at width " << dialog.width() << " of " << screen;
        EXPECT_GE(dialog.width(), std::min(screen, 640));
    }
}

}  // namespace
}  // namespace ost
