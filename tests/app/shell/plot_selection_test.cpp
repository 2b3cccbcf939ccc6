// Exclusion ranges made and removed with the mouse on the main window's
// plot: each drag is one undoable record.
#include <gtest/gtest.h>

#include "app/shell/main_frame.h"
#include "app/ui/model_data_view.h"
#include "tests/app/ui/plot_fixtures.h"

namespace ost {
namespace {

// The main window shown with a fitted model; inv maps the plot's pixels to
// data.
class PlotSelection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::load_isotopes(); }

    static CModelDataView2& shown(CMainFrame& frame) {
        frame.OnCreate();
        frame.resize(900, 700);
        frame.show();
        test::build_fitted(frame.document());
        frame.RefreshViews(refresh::reset | refresh::structure);
        CModelDataView2& plot = *frame.main_plot();
        plot.PrepareGeometry();
        return plot;
    }

    CMainFrame frame;
    ModelState& doc = frame.document();
    CModelDataView2& plot = shown(frame);
    const QTransform inv =
        plot.DataToPixel(QSizeF(plot.size()), (plot.flags & plot.available() & 0x8) != 0)
            .inverted();
};

TEST_F(PlotSelection, DragExcludesAndRemovesRangesAsOneRecordEach) {
    frame.OnCommand(401, 0);  // exclusion range
    test::drag(plot, {100, 30}, {200, 60});
    ASSERT_EQ(doc.model_undo.records().size(), 1u);
    ASSERT_EQ(doc.model.xranges.size(), 1u);
    EXPECT_NEAR(doc.model.xranges[0].from, inv.map(QPointF(100, 0)).x(), 1e-9);
    EXPECT_NEAR(doc.model.xranges[0].to, inv.map(QPointF(200, 0)).x(), 1e-9);
    // The plot shows it at once.
    plot.PrepareGeometry();
    EXPECT_EQ(plot.plot().xranges.size(), 1u);

    // Undo takes it away in one step.
    frame.OnCommand(257, 0);
    EXPECT_TRUE(doc.model.xranges.empty());
    frame.OnCommand(258, 0);
    ASSERT_EQ(doc.model.xranges.size(), 1u);

    frame.OnCommand(402, 0);  // range removal
    test::drag(plot, {50, 30}, {300, 60});
    EXPECT_TRUE(doc.model.xranges.empty());
    EXPECT_EQ(doc.model_undo.records().size(), 2u);

    // In zoom mode a drag edits nothing.
    frame.OnCommand(403, 0);
    test::drag(plot, {50, 30}, {300, 60});
    EXPECT_EQ(doc.model_undo.records().size(), 2u);
    EXPECT_FALSE(plot.zoom().identity());
}

// In exclusion-range mode only the drag's width counts: a drag along one
// pixel row excludes its x range, a click without width nothing.
TEST_F(PlotSelection, ExclusionDragOfAnyHeight) {
    frame.OnCommand(401, 0);
    struct Case {
        QPoint from, to;
        bool excludes;
    };
    const Case cases[] = {
        {{120, 40}, {260, 40}, true},    // one pixel row
        {{300, 90}, {380, 60}, true},    // upwards
        {{420, 50}, {420, 120}, false},  // no width
    };
    for (const Case& c : cases) {
        doc.model.xranges.clear();
        test::drag(plot, c.from, c.to);
        ASSERT_EQ(doc.model.xranges.size(), c.excludes ? 1u : 0u) << c.from.x();
        if (!c.excludes) continue;
        const int left = std::min(c.from.x(), c.to.x()), right = std::max(c.from.x(), c.to.x());
        EXPECT_NEAR(doc.model.xranges[0].from, inv.map(QPointF(left, 0)).x(), 1e-9);
        EXPECT_NEAR(doc.model.xranges[0].to, inv.map(QPointF(right, 0)).x(), 1e-9);
    }
}

}  // namespace
}  // namespace ost
