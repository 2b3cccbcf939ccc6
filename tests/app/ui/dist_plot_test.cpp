// The distribution plot and the extra-graph panel offscreen: the
// notifications of the distribution plot, the panes in model order and
// their reuse, and the graphs of a density-wave sub-spectrum.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QSplitter>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/ui/dist_view.h"
#include "app/ui/extra_graph_panel.h"
#include "tests/app/ui/plot_fixtures.h"

namespace ost {
namespace {

using namespace test;

constexpr QSize kSize(420, 300);

class DistPlot : public ::testing::Test {
protected:
    void SetUp() override {
        build_example(doc);
        sink.record_size = sizeof(DistViewNotify);
        view.resize(kSize);
        view.show();
        view.Assign(&doc.model, &doc.spectrum, &doc, 1);
        view.SetSources(DataRef(&doc.values), DataRef(), DataRef());
        view.PrepareLayout();
    }
    QPoint value_point(std::size_t k) const {
        return view.ValueToPixel()
            .map(QPointF(static_cast<double>(k), view.layout().values[k]))
            .toPoint();
    }
    QPoint weight_point(std::size_t k) const {
        return view.WeightToPixel()
            .map(QPointF(static_cast<double>(k), view.layout().log_weights[k]))
            .toPoint();
    }
    std::vector<std::uint32_t> codes() const {
        std::vector<std::uint32_t> c;
        for (const auto& e : sink.entries) c.push_back(e.n.code);
        return c;
    }
    ModelState doc;
    RecordingSink sink;
    CModelDistView view{10012, sink};
};

TEST_F(DistPlot, LayoutPlacesPointsAndWeights) {
    const DistPlotLayout& l = view.layout();
    const SubModel& d = *doc.model.subspecs[kDB];
    ASSERT_EQ(l.values.size(), d.point_count());
    EXPECT_FLOAT_EQ(l.values[3],
                    static_cast<float>(doc.values[d.first_param + d.shape_param_count + 3]));
    EXPECT_EQ(l.colour, doc.model.subspec_color(kDB));
    // Equal spacing with half a step at each side; intensity 0 at 95 %, the
    // largest value just below the χ² caption (lower than 5 % here).
    const QTransform V = view.ValueToPixel();
    const double N = static_cast<double>(l.values.size());
    EXPECT_NEAR(V.map(QPointF(0, 0)).x(), kSize.width() / (N + 1), 1e-9);
    EXPECT_NEAR(V.map(QPointF(0, 0)).y(), 0.95 * kSize.height(), 1e-6);
    const float top = *std::max_element(l.values.begin(), l.values.end());
    const double caption_bottom = 20 + QFontMetricsF(large_text_format().font()).height();
    EXPECT_GT(caption_bottom, 0.05 * kSize.height());
    EXPECT_GT(V.map(QPointF(0, top)).y(), caption_bottom);
    EXPECT_LT(V.map(QPointF(0, top)).y(), caption_bottom + 8);
    // Without data there is no caption: the largest value at 5 %.
    CModelDistView bare{10012, sink};
    bare.resize(kSize);
    bare.Assign(&doc.model, nullptr, &doc, 1);
    bare.SetSources(DataRef(&doc.values), DataRef(), DataRef());
    bare.PrepareLayout();
    EXPECT_NEAR(bare.ValueToPixel().map(QPointF(0, top)).y(), 0.05 * kSize.height(), 1e-3);
    // Without a covariance there are no error bars: one figure only.
    EXPECT_EQ(l.value_path.elementCount(), static_cast<int>(l.values.size()));
    view.SetSources(DataRef(&doc.values), DataRef(&doc.covariance.values), DataRef(&doc.values));
    view.PrepareLayout();
    EXPECT_EQ(view.layout().reference.size(), l.values.size());
}

TEST_F(DistPlot, HoverNotifiesOnlyOnChange) {
    mouse(view, QEvent::MouseMove, value_point(5) + QPoint(0, 3));
    mouse(view, QEvent::MouseMove, value_point(5));
    ASSERT_EQ(codes(), (std::vector<std::uint32_t>{dist_code::hover}));
    EXPECT_EQ(sink.record<DistViewNotify>(0).where.x(), 5);
    EXPECT_EQ(sink.record<DistViewNotify>(0).dist, 1u);
    EXPECT_EQ(view.hover(), (DistHover{5, DistHover::value}));
    // 8 pixels away is no longer a hit.
    const double y5 = view.ValueToPixel().map(QPointF(5, view.layout().values[5])).y();
    mouse(view, QEvent::MouseMove, {value_point(5).x(), static_cast<int>(std::ceil(y5 + 8))});
    ASSERT_EQ(sink.entries.size(), 2u);
    EXPECT_EQ(view.hover().kind, DistHover::none);
    EXPECT_EQ(sink.record<DistViewNotify>(1).where.x(), -1);
    // A weight point reports −1 too.
    const QPoint w = weight_point(7);
    if (std::abs(w.y() - value_point(7).y()) >= 8) {
        mouse(view, QEvent::MouseMove, w);
        EXPECT_EQ(view.hover(), (DistHover{7, DistHover::weight}));
        EXPECT_EQ(sink.record<DistViewNotify>(sink.entries.size() - 1).where.x(), -1);
    }
}

TEST_F(DistPlot, ClickSelectionContextAndPaint) {
    // A click on a hovered value point: 304 with the index and the total area.
    mouse(view, QEvent::MouseMove, value_point(4));
    sink.entries.clear();
    mouse(view, QEvent::MouseButtonPress, value_point(4));
    mouse(view, QEvent::MouseButtonRelease, value_point(4));
    ASSERT_EQ(codes(), (std::vector<std::uint32_t>{dist_code::click}));
    auto r = sink.record<DistViewNotify>(0);
    EXPECT_EQ(r.where.x(), 4);
    EXPECT_DOUBLE_EQ(r.b, doc.model.total_area(doc.values));

    // A drag reports its ends in point-index units.
    sink.entries.clear();
    const QTransform V = view.ValueToPixel();
    const QPoint a = V.map(QPointF(2, 0)).toPoint(), b = V.map(QPointF(9, 0)).toPoint();
    mouse(view, QEvent::MouseButtonPress, {a.x(), 10});
    mouse(view, QEvent::MouseMove, {b.x(), 20});
    mouse(view, QEvent::MouseButtonRelease, {b.x(), 20});
    ASSERT_FALSE(sink.entries.empty());
    EXPECT_EQ(sink.entries.back().n.code, dist_code::selection);
    r = sink.record<DistViewNotify>(sink.entries.size() - 1);
    EXPECT_NEAR(r.a, 2, 0.1);
    EXPECT_NEAR(r.b, 9, 0.1);
    EXPECT_EQ(r.where, QPoint(b.x(), 20));

    // A right click anywhere sends 302 with its coordinates.
    sink.entries.clear();
    mouse(view, QEvent::MouseButtonRelease, {3, 3}, Qt::NoModifier, Qt::RightButton);
    ASSERT_EQ(codes(), (std::vector<std::uint32_t>{dist_code::context}));
    r = sink.record<DistViewNotify>(0);
    EXPECT_EQ(r.where, QPoint(3, 3));
    EXPECT_NEAR(r.a, V.inverted().map(QPointF(3, 3)).x(), 1e-9);

    // Ctrl-drag paints: 301 for every move, no selection, and the release
    // ends it.
    sink.entries.clear();
    mouse(view, QEvent::MouseButtonPress, {50, 50}, Qt::ControlModifier);
    EXPECT_TRUE(view.painting());
    mouse(view, QEvent::MouseMove, {60, 70}, Qt::ControlModifier);
    mouse(view, QEvent::MouseMove, {80, 90}, Qt::ControlModifier);
    mouse(view, QEvent::MouseButtonRelease, {80, 90}, Qt::ControlModifier);
    EXPECT_FALSE(view.painting());
    std::size_t paints = 0;
    for (const auto& e : sink.entries) {
        EXPECT_NE(e.n.code, dist_code::selection);
        if (e.n.code == dist_code::paint) ++paints;
    }
    EXPECT_EQ(paints, 2u);
    r = sink.record<DistViewNotify>(sink.entries.size() - 1);
    const QPointF d = V.inverted().map(QPointF(80, 90));
    EXPECT_NEAR(r.a, d.x(), 1e-9);
    EXPECT_NEAR(r.b, d.y(), 1e-9);
}

TEST_F(DistPlot, PaintsFixedPointsGrey) {
    const SubModel& d = *doc.model.subspecs[kDB];
    const std::size_t p = d.first_param + d.shape_param_count + 6;
    doc.flags[p] &= ~1;
    view.MarkDirty();
    const QImage image = view.RenderToImage(kSize);
    // OST_PLOT_PNG keeps the picture for a person to look at.
    if (const char* path = std::getenv("OST_PLOT_PNG")) image.save(path);
    EXPECT_EQ(image.pixelColor(value_point(6)), QColor(128, 128, 128));
    EXPECT_EQ(image.pixelColor(value_point(8)), colorref_to_qcolor(d.color));
}

// The χ² caption at the top left and the percent labels at the left edge:
// at no plot height does a percent label reach into the caption.
TEST_F(DistPlot, PercentLabelsKeepClearOfTheChiSquareCaption) {
    ASSERT_FALSE(std::isnan(view.layout().smoothness));
    const std::u16string caption = fmt::format(u"χ² = {:.2f}", view.layout().smoothness);
    const QFontMetricsF metrics(large_text_format().font());
    const QRect box =
        QRectF(QPointF(3, 20), metrics.size(0, QString::fromStdU16String(caption))).toAlignedRect();
    std::string faults;
    for (int h = 120; h <= 600; h += 4) {
        const QImage image = view.RenderToImage(QSize(kSize.width(), h));
        if (h == 136)
            if (const char* path = std::getenv("OST_PLOT_PNG")) image.save(path);
        int ink = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                ink += c.green() > 150 && c.red() < 30;
            }
        if (ink > 0) faults += fmt::format("height {}: {} label pixels in the caption\n", h, ink);
    }
    EXPECT_EQ(faults, "");
}

// The χ² caption and the values keep apart, and the highest error bar is
// drawn whole below the caption; an error bar far longer than the values
// does not squeeze them.
TEST_F(DistPlot, TheCaptionAndTheTopErrorBarHaveRoom) {
    const SubModel& d = *doc.model.subspecs[kDB];
    const std::size_t first = d.first_param + d.shape_param_count;
    const std::size_t n = doc.values.size();
    const auto& values = view.layout().values;
    const std::size_t k_top =
        static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
    const double top = values[k_top];
    const double caption_bottom = 20 + QFontMetricsF(large_text_format().font()).height();
    for (const double error : {0.3 * top, 20 * top}) {
        SCOPED_TRACE(error / top);
        DenseMatrix covariance(n, n);
        for (std::size_t k = 0; k < values.size(); ++k)
            covariance(first + k, first + k) = 0.01 * top * top;
        covariance(first + k_top, first + k_top) = error * error;
        view.SetSources(DataRef(&doc.values), DataRef(&covariance.values), DataRef());
        view.PrepareLayout();
        for (const int h : {120, 200, 300, 600}) {
            SCOPED_TRACE(h);
            const QTransform V = view.ValueTransform(kSize.width(), h);
            const double highest = V.map(QPointF(0, top)).y();
            EXPECT_GT(highest, caption_bottom);
            if (error < top) {
                EXPECT_GT(V.map(QPointF(0, top + error)).y(), caption_bottom);
            }
            // The highest point stays well up in the room below the caption.
            const double zero = V.map(QPointF(0, 0)).y();
            EXPECT_GE(zero - highest, 0.6 * (zero - caption_bottom));
        }
    }
    const QImage image = view.RenderToImage(kSize);
    if (const char* path = std::getenv("OST_PLOT_PNG")) image.save(path);
}

TEST(ExtraGraphPanel, PanesFollowTheModelOrderAndAreReused) {
    ModelState doc;
    build_example(doc);
    RecordingSink sink;
    CExtraGraphPanel panel(10012, sink);
    panel.resize(300, 600);
    panel.Rebuild(doc.model, doc.spectrum, doc);
    panel.SetSources(DataRef(&doc.values), DataRef(), DataRef());
    ASSERT_EQ(panel.PaneCount(), 2);
    CModelDistView* first = panel.DistView(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(panel.DistView(1), nullptr);
    EXPECT_EQ(panel.DistView(1)->dist(), 1u);

    // A density-wave sub-spectrum between the two distributions.
    const SpectrumEstimate& e = *doc.spectrum.estimate(false);
    doc.add_new_subspec(kDB, e, make(u"Spin/Charge density wave [Hamilton]"), true);
    ASSERT_GT(doc.model.graph_count(kDB), 0u);
    panel.Rebuild(doc.model, doc.spectrum, doc);
    panel.SetSources(DataRef(&doc.values), DataRef(), DataRef());
    ASSERT_EQ(panel.PaneCount(), 3);
    EXPECT_EQ(panel.DistView(0), first);
    ASSERT_NE(panel.GraphView(1), nullptr);
    EXPECT_EQ(panel.GraphView(1)->index(), static_cast<std::size_t>(kDB));
    ASSERT_NE(panel.DistView(2), nullptr);
    // Equal heights after the count changed.
    const QList<int> sizes = panel.splitter()->sizes();
    EXPECT_LE(std::abs(sizes[0] - sizes[2]), 1);

    // Its graphs fill the unit square; the view renders without error.
    CExtraGraphView* g = panel.GraphView(1);
    g->PrepareLayout();
    ASSERT_FALSE(g->layout().items.empty());
    const QRectF r = g->layout().items[0].transform.map(g->layout().items[0].line).boundingRect();
    EXPECT_NEAR(r.left(), 0, 1e-9);
    EXPECT_NEAR(r.right(), 1, 1e-9);
    EXPECT_GE(r.top(), 0.02 - 1e-6);
    EXPECT_LE(r.bottom(), 0.98 + 1e-6);
    EXPECT_FALSE(g->RenderToImage(QSize(300, 200)).isNull());

    // Deleting it keeps the first pane's window and turns the second into a plot.
    doc.delete_subspec(kDB);
    panel.Rebuild(doc.model, doc.spectrum, doc);
    ASSERT_EQ(panel.PaneCount(), 2);
    EXPECT_EQ(panel.DistView(0), first);
    ASSERT_NE(panel.DistView(1), nullptr);
    EXPECT_EQ(panel.DistView(1)->dist(), 1u);

    panel.RemoveAll();
    EXPECT_EQ(panel.PaneCount(), 0);
}

}  // namespace
}  // namespace ost
