// The distribution plots' notifications in the main window offscreen: the
// context menu's range, states and commands, painting and typing point
// values, hovering, information ranges and "Save As...".
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <filesystem>
#include <map>
#include <memory>

#include "app/document/change_records.h"
#include "app/platform/command_action.h"
#include "app/platform/popup_menu.h"
#include "app/platform/qt_text.h"
#include "app/platform/tab_container.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/dist_view.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/small_dialogs.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost {
namespace {

namespace fs = std::filesystem;
using test::kDA;
using test::kDB;

// Feeds the main window the messages a distribution plot sends and checks what the chosen commands
// do to the model, its history and the pages. A test first sets popup.choose and a dialog script,
// then send() hands the message to OnNotify, which has run the menu and its dialogs by the time it
// returns, so results can be read on the next line. Distributions go by two numbers: messages
// carry an ordinal among the distributions (0 is kDA, 1 is kDB), while links and highlights use
// the position in model.subspecs. Typed ranges count points from 1, the model counts them from 0.
class DistCommands : public testing::Test {
protected:
    void SetUp() override {
        // Copied before a test can replace a hook, because command_dialogs() is shared state that
        // outlives the fixture; TearDown writes the copy back so that later tests start from the
        // same hooks.
        saved = command_dialogs();
        frame = test::example_window(1000, 700);
    }
    void TearDown() override {
        // The fit is stopped while the window still exists, and the window is destroyed before the
        // saved hooks return.
        frame->StopFit();
        frame.reset();
        command_dialogs() = saved;
    }
    ModelState& doc() { return frame->document(); }
    const SubModel& dist(std::size_t position) { return *doc().model.subspecs.at(position); }
    // Global index of point k of the distribution at the position.
    std::size_t point(std::size_t position, std::size_t k) {
        // Shape parameters come first and point intensities follow them. With first_param 10 and 2
        // shape parameters, point 3 is parameter 10 + 2 + 3 = 15.
        return dist(position).first_param + dist(position).shape_param_count + k;
    }
    // The record is passed by value and the notification holds its address, so that pointer is
    // valid just until send returns. For click and hover, where.x() is the point index: QPoint(6,
    // 0) means point 6.
    void send(std::uint32_t code, DistViewNotify r) {
        Notify n;
        n.from = control_id::extra_panel;
        n.code = code;
        n.item = r.where.x();
        n.point = QPoint(40, 40);
        n.record = &r;
        frame->OnNotify(n);
    }
    void right_click(std::uint64_t ordinal) {
        send(dist_code::context, {QPoint(5, 5), 3, 0.5, ordinal});
    }

    CommandDialogs saved;
    std::unique_ptr<CMainFrame> frame;
    test::ScriptedPopup popup;
};

TEST_F(DistCommands, TheRangeFollowsTheSelection) {
    // 266 opens the point range dialog, whose opening text shows the range derived from the
    // message.
    popup.choose = 266;
    QString offered;
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        if (auto* p = dynamic_cast<CDistPointsDlg*>(&d)) offered = p->range_edit()->text();
        return static_cast<int>(QDialog::Rejected);
    });
    struct Case {
        std::uint32_t code;
        double a, b;
        const char* range;
    };
    // Ends are rounded to the nearest point, held within 0 to 19 and shown from 1: 3.4 and 7.6
    // become 3 and 8, shown as 4-9, while -3 and 5.2 become 0 and 5, shown as 1-6. A selection
    // that touches no point falls back to the whole distribution.
    const Case cases[] = {
        {dist_code::context, 3, 0.5, "1-20"},     // a right click: every point
        {dist_code::selection, 3.4, 7.6, "4-9"},  // ends rounded
        {dist_code::selection, -5, -2, "1-20"},   // wholly left
        {dist_code::selection, 25, 30, "1-20"},   // wholly right
        {dist_code::selection, -3, 5.2, "1-6"},   // one end outside
    };
    for (const Case& c : cases) {
        // Emptied so that a case that opens no dialog fails instead of passing on the text of the
        // case before.
        offered.clear();
        send(c.code, {QPoint(5, 5), c.a, c.b, 1});
        EXPECT_EQ(offered, QString::fromLatin1(c.range)) << c.a << " " << c.b;
    }
    EXPECT_EQ(doc().model_undo.records().size(), 0u);  // dismissed: nothing
}

TEST_F(DistCommands, LockAndUnlockPointsAreOneRecordEach) {
    // The script captures this by reference, so assigning a new range later changes what the next
    // dialog is given.
    std::string range = "4-9";
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        auto* p = dynamic_cast<CDistPointsDlg*>(&d);
        if (!p) return static_cast<int>(QDialog::Rejected);
        p->range_edit()->setText(QString::fromStdString(range));
        return test::press_ok(d);
    });
    popup.choose = 266;
    right_click(1);
    // 4-9 locks indices 3 to 8, so the points below 3 and above 8 must still be fitted.
    for (std::size_t k = 0; k < 20; ++k)
        EXPECT_EQ(doc().is_param_fitted(point(kDB, k)), k < 3 || k > 8) << k;
    EXPECT_EQ(doc().model_undo.records().size(), 1u);
    popup.choose = 267;
    range = "5-6";
    right_click(1);
    // 5-6 frees indices 4 and 5; index 6 lies just past the range and stays locked from the first
    // command.
    EXPECT_TRUE(doc().is_param_fitted(point(kDB, 4)));
    EXPECT_FALSE(doc().is_param_fitted(point(kDB, 6)));
    EXPECT_EQ(doc().model_undo.records().size(), 2u);
    // 257 undoes one record, here the unlock, so point 4 is locked again while the first lock
    // remains.
    frame->OnCommand(257, 0);
    EXPECT_FALSE(doc().is_param_fitted(point(kDB, 4)));
}

TEST_F(DistCommands, StatesOfShapeLockedAndLinkedDistributions) {
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        // The link dialog gets the factor 2 in its edit field; other dialogs are accepted as they
        // open.
        if (auto* l = dynamic_cast<CLinkCDlg*>(&d))
            l->findChild<QLineEdit*>(QStringLiteral("10302"))->setText(QStringLiteral("2"));
        return test::press_ok(d);
    });
    right_click(1);
    for (std::uint32_t id : {270u, 266u, 277u, 267u, 268u, 269u, 274u})
        EXPECT_TRUE(popup.items[id].enabled) << id;
    EXPECT_FALSE(popup.items[276].enabled);  // no fit results yet
    EXPECT_FALSE(popup.items[275].enabled);
    ASSERT_EQ(popup.links.size(), 1u);
    // Link commands are numbered 23001 plus the position of the distribution to follow, not its
    // ordinal.
    EXPECT_TRUE(popup.links.count(23001 + kDA));
    EXPECT_TRUE(popup.links_enabled);

    // Lock shape: point intensities follow the largest one.
    popup.choose = 277;
    // The first right click runs the command. The second, with choose at 0, picks nothing and
    // reads the menu states that the command left behind.
    right_click(1);
    popup.choose = 0;
    right_click(1);
    // With the shape locked, commands that lock, lock the shape again or clear points are off, and
    // unlocking stays on as the way back.
    for (std::uint32_t id : {266u, 277u, 269u, 274u}) EXPECT_FALSE(popup.items[id].enabled) << id;
    EXPECT_TRUE(popup.items[267].enabled);
    // Unlock removes the shape lock without a dialog.
    popup.choose = 267;
    right_click(1);
    for (std::size_t k = 0; k < 20; ++k)
        EXPECT_TRUE(dist(kDB).links[dist(kDB).shape_param_count + k].is_free());

    // Link to the other distribution with factor 2.
    popup.choose = 23001 + kDA;
    right_click(1);
    ASSERT_TRUE(dist(kDB).dist_link());
    EXPECT_EQ(dist(kDB).dist_link()->position, static_cast<std::size_t>(kDA));
    popup.choose = 0;
    right_click(1);
    // A linked distribution has no unlock for its points; it is released as a whole through 275,
    // whose text gives the factor with three decimals and the source's number.
    EXPECT_FALSE(popup.items[267].enabled);
    EXPECT_TRUE(popup.items[275].enabled);
    EXPECT_EQ(popup.items[275].text, QStringLiteral("Unlink (=2.000 × [3])"));
    // Nothing to link to: the placeholder alone, disabled.
    ASSERT_EQ(popup.links.size(), 1u);
    EXPECT_FALSE(popup.links.begin()->second.enabled);
    EXPECT_FALSE(popup.links_enabled);
    right_click(0);
    EXPECT_FALSE(popup.links_enabled);  // the only other one is linked

    popup.choose = 275;
    right_click(1);
    EXPECT_FALSE(dist(kDB).dist_link());
    // Announcing valid results is what enables 276, which was disabled when the menu first opened.
    frame->RefreshViews(refresh::results_valid);
    popup.choose = 0;
    right_click(1);
    EXPECT_TRUE(popup.items[276].enabled);
}

// Link to and Lock shape of the second distribution make links of its
// points; one that would close a cycle is refused with the box that names
// the cycle: nothing changes, nothing is recorded.
TEST_F(DistCommands, ALinkOfPointsThatWouldCloseACycleIsRefusedWithItsBox) {
    const struct Case {
        const char* what;
        // One point follows another (a factor 10 makes it the largest).
        std::size_t follower_position, follower, source_position, source;
        double factor;
        std::uint32_t command;
        // In the first case [3:I3] already follows [4:I3], so linking the second distribution to
        // the first would make [4:I3] follow [3:I3] and close the loop. In the second, I19 is 10
        // times I2 and hence the largest; locking the shape would make I2 follow I19, which
        // already follows I2.
        const char16_t* cycle;
    } cases[] = {
        {"linked to the first, whose I3 follows its I3", kDA, 3, kDB, 3, 1.0,
         static_cast<std::uint32_t>(23001 + kDA), u"[4:I3], [3:I3], [4:I3]"},
        {"its shape locked, its largest point following another of its points", kDB, 19, kDB, 2,
         10.0, 277, u"[4:I2], [4:I19], [4:I2]"},
    };
    ScriptedBoxes boxes;
    test::ScriptedDialogs dialogs([](QDialog& d) { return test::press_ok(d); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window per case, so that the link made for the first case is not part of the
        // second.
        frame = test::example_window(1000, 700);
        // Links take an index within the distribution, so first_param is left out here, unlike in
        // point().
        const std::size_t param = dist(c.follower_position).shape_param_count + c.follower;
        doc().set_link(
            {ParamRef{c.source_position, dist(c.source_position).shape_param_count + c.source},
             LinkKind::param, c.follower_position, param, c.factor});
        // The snapshots are taken after set_link, so that a difference found below can come just
        // from the refused command.
        const std::string bytes = doc().model_file_text().bytes;
        const std::vector<std::uint64_t> values = test::bits(doc().values);
        const std::size_t records = doc().model_undo.records().size();
        boxes.texts.clear();
        boxes.captions.clear();

        popup.choose = c.command;
        right_click(1);
        EXPECT_EQ(
            boxes.texts,
            (std::vector<std::u16string>{format_message(50102, std::u16string(c.cycle)).value()}));
        EXPECT_EQ(boxes.captions, (std::vector<std::u16string>{message(50103)}));
        EXPECT_EQ(doc().model_file_text().bytes, bytes);
        EXPECT_EQ(test::bits(doc().values), values);
        EXPECT_EQ(doc().model_undo.records().size(), records);
        // The position equals the record count, so the refusal has not stepped back through the
        // history either.
        EXPECT_EQ(doc().model_undo.position(), records);
        EXPECT_FALSE(dist(kDB).dist_link());
    }
}

TEST_F(DistCommands, ClearAndLockIsOneUndoStep) {
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        auto* w = dynamic_cast<CDistWeightDlg*>(&d);
        if (!w) return static_cast<int>(QDialog::Rejected);
        w->range_edit()->setText(QStringLiteral("2-4"));
        w->value_edit()->setText(QStringLiteral("20"));  // beyond 10
        return test::press_ok(d);
    });
    // Starts on the results page, so that finding the initial page in front afterwards proves that
    // the command switched to it.
    frame->tab_container()->ShowPageOf(frame->results_grid());
    const std::vector<double> values = doc().values;
    popup.choose = 274;
    right_click(0);
    for (std::size_t k = 0; k < 20; ++k) {
        // 2-4 means indices 1 to 3. The typed 20 is held to the limit of 10, and the same points
        // are locked.
        const bool cleared = k >= 1 && k <= 3;
        EXPECT_EQ(doc().values[point(kDA, k)], cleared ? 10.0 : values[point(kDA, k)]) << k;
        EXPECT_EQ(doc().is_param_fitted(point(kDA, k)), !cleared) << k;
    }
    EXPECT_EQ(frame->tab_container()->VisiblePage(), frame->initial_grid());
    // Values and locks share one step: the single undo below restores both, and the spectrum's own
    // history stays empty.
    EXPECT_EQ(doc().model_undo.position(), 1u);
    EXPECT_EQ(doc().spectrum_undo.records().size(), 0u);
    frame->OnCommand(257, 0);
    EXPECT_EQ(doc().values, values);
    EXPECT_TRUE(doc().is_param_fitted(point(kDA, 2)));
}

TEST_F(DistCommands, WeightsAbsoluteOrRelative) {
    QString offered;
    QString entered;
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        auto* w = dynamic_cast<CDistWeightDlg*>(&d);
        if (!w) return static_cast<int>(QDialog::Rejected);
        offered = w->value_edit()->text();
        w->range_edit()->setText(QStringLiteral("1-5"));
        w->value_edit()->setText(entered);
        return test::press_ok(d);
    });
    // The model stores deviations while the dialog takes weights, with weight = 1/σ², so a weight
    // of 4 is stored as 1/√4 = 0.5.
    const auto sigma = [&](std::size_t k) { return doc().model.dist_weights(1).values.at(k); };
    popup.choose = 268;
    entered = QStringLiteral("4");  // every weight 4: σ = 0.5
    right_click(1);
    EXPECT_DOUBLE_EQ(sigma(0), 0.5);
    EXPECT_DOUBLE_EQ(sigma(4), 0.5);
    // 1-5 ends at index 4, so index 5 must keep its old deviation.
    EXPECT_NE(sigma(5), 0.5);
    entered = QStringLiteral("*4");  // weights times 4: σ halved
    right_click(1);
    // A right click takes every point: 1/σ² of the largest σ, an untouched 1.
    EXPECT_EQ(offered, QStringLiteral("1"));
    // The weight was 4 and becomes 16, so σ = 1/√16 = 0.25.
    EXPECT_DOUBLE_EQ(sigma(0), 0.25);
    entered = QStringLiteral("*-1");  // not positive: an absolute 1e-10, σ at its limit
    right_click(1);
    // A weight of 1e-10 gives σ = 1/√1e-10 = 1e5.
    EXPECT_DOUBLE_EQ(sigma(0), 1e5);
    EXPECT_EQ(doc().model_undo.records().size(), 3u);
}

TEST_F(DistCommands, PaintAndTypeOnlyOnTheInitialPageAndFreePoints) {
    const auto value = [&](std::size_t k) { return doc().values[point(kDB, k)]; };
    struct Case {
        double x, y;
        std::size_t k;
        double expected;
    };
    // The x is cut toward zero, not rounded as selection ends are: 2.7 paints point 2 and -0.5
    // paints point 0. The y is held within 0 to 1, so 3 paints 1 and -1 paints 0.
    const Case cases[] = {{2.7, 0.4, 2, 0.4}, {5.2, 3, 5, 1}, {-0.5, -1, 0, 0}};
    for (const Case& c : cases) {
        send(dist_code::paint, {QPoint(), c.x, c.y, 1});
        EXPECT_EQ(value(c.k), c.expected) << c.x;
    }
    const std::vector<double> before = doc().values;
    send(dist_code::paint, {QPoint(), -1.5, 0.7, 1});  // left of −1
    send(dist_code::paint, {QPoint(), 20.1, 0.7, 1});  // past the last point
    EXPECT_EQ(doc().values, before);

    // A click types the point's share of the total area in percent.
    double offered = 0;
    // The hook stands in for the value dialog: v arrives as the present percentage and leaves as
    // the typed one, and true accepts it.
    command_dialogs().data_point = [&](QWidget*, double& v) {
        offered = v;
        v = 10;
        return true;
    };
    send(dist_code::click, {QPoint(6, 0), 0, 2.0, 1});
    // The click message carries the total area, 2.0, so a value v is offered as 100 * v / 2 = 50 *
    // v percent. The typed 10 percent is stored as 0.1 * 2 = 0.2.
    EXPECT_DOUBLE_EQ(offered, 50 * before[point(kDB, 6)]);
    EXPECT_DOUBLE_EQ(value(6), 0.2);

    // Neither while the fit results are shown, nor on a linked distribution.
    frame->tab_container()->ShowPageOf(frame->results_grid());
    send(dist_code::paint, {QPoint(), 7, 0.9, 1});
    send(dist_code::click, {QPoint(7, 0), 0, 2.0, 1});
    // 0.9 and 0.2 are what the paint and the click would have written had they been accepted.
    EXPECT_NE(value(7), 0.9);
    EXPECT_NE(value(7), 0.2);
    frame->tab_container()->ShowPageOf(frame->initial_grid());
    doc().link_distribution(kDA, kDB, 1.0);
    // Taken after linking, so that values changed by the link itself do not count as an edit.
    const std::vector<double> linked = doc().values;
    send(dist_code::paint, {QPoint(), 7, 0.9, 1});
    send(dist_code::click, {QPoint(7, 0), 0, 2.0, 1});
    EXPECT_EQ(doc().values, linked);
}

TEST_F(DistCommands, HoverHighlightsThePointInTheMainPlot) {
    send(dist_code::hover, {QPoint(2, 0), 0, 0, 1});
    ASSERT_TRUE(frame->main_plot()->highlight);
    // The message named ordinal 1; the highlight holds the position kDB and the point index.
    EXPECT_EQ(*frame->main_plot()->highlight, (std::pair<std::size_t, std::size_t>{kDB, 2}));
    // A point index of -1 means that no point is under the mouse and clears the highlight.
    send(dist_code::hover, {QPoint(-1, 0), 0, 0, 1});
    EXPECT_FALSE(frame->main_plot()->highlight);
}

// The model file keeps the ranges: each answer that changes them is a step
// of the model's history, and the same ranges again are none.
TEST_F(DistCommands, InfoSavesRangesAsAStepOfTheHistory) {
    QString offered;
    QString entered;
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        auto* s = dynamic_cast<CDistStatsDlg*>(&d);
        if (!s) return static_cast<int>(QDialog::Rejected);
        offered = s->ranges_edit()->text();
        // While entered is empty, the dialog is accepted with the ranges it offered.
        if (!entered.isEmpty()) s->ranges_edit()->setText(entered);
        return test::press_ok(d);
    });
    popup.choose = 270;
    send(dist_code::selection, {QPoint(5, 5), 3.4, 7.6, 1});
    EXPECT_EQ(offered, QStringLiteral("4-9"));
    // The offered 4-9 is stored from 0 with both ends included, as 3 to 8.
    EXPECT_EQ(doc().model.dist_point_ranges(1), (PointRanges{{3, 8}}));
    // A right click offers the present ranges; the answer replaces them.
    entered = QStringLiteral("1-2,5-6");
    right_click(1);
    EXPECT_EQ(offered, QStringLiteral("4-9"));
    EXPECT_EQ(doc().model.dist_point_ranges(1), (PointRanges{{0, 1}, {4, 5}}));
    EXPECT_EQ(doc().model_undo.records().size(), 2u);
    right_click(1);
    EXPECT_EQ(doc().model_undo.records().size(), 2u);
    EXPECT_TRUE(doc().model_undo.is_modified());
    // Two undos walk back through both steps, to 3-8 and then to no ranges, where the model counts
    // as unmodified again.
    frame->OnCommand(257, 0);
    EXPECT_EQ(doc().model.dist_point_ranges(1), (PointRanges{{3, 8}}));
    frame->OnCommand(257, 0);
    EXPECT_EQ(doc().model.dist_point_ranges(1), PointRanges{});
    EXPECT_FALSE(doc().model_undo.is_modified());
}

TEST_F(DistCommands, SaveAsWritesTheDistributionAsASpectrum) {
    ScriptedFiles files;
    ScriptedBoxes boxes;
    const fs::path out = test::temp_file("dist.spc");
    // The answers are used in order: a writable path, a cancelled dialog and a path in a folder
    // that does not exist.
    files.answers = {out.u16string(), std::nullopt, u"/no/such/folder/d.spc"};
    frame->model_path = u"/data/run/sample.mdl";
    frame->RefreshViews(refresh::results_valid);
    popup.choose = 276;
    right_click(1);
    ASSERT_EQ(files.requests.size(), 1u);
    // The name joins the model file's name without its extension and the distribution's number
    // from 1, so ordinal 1 gives D2.
    EXPECT_EQ(files.requests[0].initial_name, u"sample-D2");
    EXPECT_EQ(files.requests[0].default_extension, u"spc");
    // Results without a fit's covariance: the points without deviations.
    KWList list;
    kwfile_load(out, list);
    EXPECT_TRUE(kw_has(list, u"VelocitySpectrum"));
    EXPECT_FALSE(kw_has(list, u"VelocitySpectrumStdDev"));
    fs::remove(out);

    // Without a model path or spectrum name no name is offered.
    frame->model_path.clear();
    frame->spectrum_name.clear();
    right_click(0);
    ASSERT_EQ(files.requests.size(), 2u);
    EXPECT_TRUE(files.requests[1].initial_name.empty());
    // A file that cannot be written: an "Error" box.
    right_click(0);
    // Exactly one box after three saves shows that neither the successful save nor the cancelled
    // one raised any.
    ASSERT_EQ(boxes.captions.size(), 1u);
    EXPECT_EQ(boxes.captions[0], u"Error");
}

}  // namespace
}  // namespace ost
