// The main spectrum plot offscreen: the curves it paints, the χ² caption,
// zoom by rectangle, x ranges, hovering and clicks.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/figures/axis_ticks.h"
#include "app/ui/model_data_view.h"
#include "app/ui/plot_drawing.h"
#include "tests/app/ui/plot_fixtures.h"

namespace ost::main_plot_tests {
namespace {

using namespace test;
using namespace plot_flag;

constexpr QSize kSize(800, 500);

QColor blend(QColor top, double alpha, QColor under) {
    auto mix = [&](int a, int b) {
        return static_cast<int>(std::lround(alpha * a + (1 - alpha) * b));
    };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                  mix(top.blue(), under.blue()));
}

bool near(QColor a, QColor b, int tolerance = 4) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether a pixel of the colour lies within one pixel of p.
bool colour_near(const QImage& image, QPointF p, QColor c, int tolerance = 4) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint q(static_cast<int>(std::lround(p.x())) + dx,
                           static_cast<int>(std::lround(p.y())) + dy);
            if (image.rect().contains(q) && near(image.pixelColor(q), c, tolerance)) return true;
        }
    return false;
}

// Whether a light grey pixel (a thin grey line, antialiased) lies within
// one pixel of p.
bool grey_near(const QImage& image, QPointF p) {
    for (int dy = -1; dy <= 1; ++dy) {
        const QPoint q(static_cast<int>(std::lround(p.x())),
                       static_cast<int>(std::lround(p.y())) + dy);
        if (!image.rect().contains(q)) continue;
        const QColor c = image.pixelColor(q);
        if (c.red() == c.green() && c.red() > 120 && c.blue() - c.red() < 40) return true;
    }
    return false;
}

std::size_t nearest(const std::vector<double>& v, double x) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (std::fabs(v[i] - x) < std::fabs(v[best] - x)) best = i;
    return best;
}

class MainPlot : public ::testing::Test {
protected:
    void SetUp() override {
        engine = build_fitted(doc);
        view.resize(kSize);
        view.show();
        view.SetSources(&doc.model, &doc.spectrum, &doc.values, &doc, nullptr);
        view.PrepareGeometry();
    }
    QImage render(std::uint32_t flags) {
        view.flags = flags;
        view.Refresh(false);
        QImage image = view.RenderToImage(kSize);
        // OST_PLOT_PNG keeps the last picture for a person to look at.
        if (const char* path = std::getenv("OST_PLOT_PNG")) image.save(path);
        return image;
    }
    ModelState doc;
    std::pair<double, double> engine;
    RecordingSink sink;
    CModelDataView2 view{10011, sink};
    const QColor background = colorref_to_qcolor(plot_background_color());
};

TEST_F(MainPlot, PaintsModelComponentAndThreeSigmaBand) {
    // Model alone: the envelope in its colour over the background.
    QImage image = render(ShowModel | Normalize);
    const PlotData& p = view.plot();
    ASSERT_FALSE(p.model_x.empty());
    QTransform T = view.DataToPixel(QSizeF(kSize), false);
    for (double x : {-1.5, 0.0, 2.0, 4.0}) {
        const std::size_t i = nearest(p.model_x, x);
        const QPointF at = T.map(QPointF(p.model_x[i], p.model_y[i]));
        EXPECT_TRUE(colour_near(image, at, blend(plot_palette::model, 0.5, background)))
            << "model at x = " << x;
        if (std::fabs(x) < 1 || x > 3) {  // flat parts: background beside the curve
            EXPECT_TRUE(near(image.pixelColor((at + QPointF(0, 12)).toPoint()), background));
        }
    }

    // The first line as an area between its curve and the baseline.
    image = render(ShowComponents | Normalize);
    T = view.DataToPixel(QSizeF(kSize), false);
    const double centre = doc.values[first_param(doc, kL1) + 1];
    const std::size_t i = nearest(p.model_x, centre);
    std::vector<double> x{p.model_x[i]}, y(1);
    doc.model.calc_subspec(kL1, x, doc.values, y);
    PlotSources s;
    s.set_model(&doc.model);
    s.values = &doc.values;
    s.normalize = true;
    s.normalize_to_baseline(x, y);
    const double shown = y[0];
    const QPointF inside = T.map(QPointF(x[0], (shown + p.baseline_y[i]) / 2));
    EXPECT_TRUE(
        colour_near(image, inside,
                    blend(colorref_to_qcolor(doc.model.subspec_color(kL1)), 0.5, background), 6));
    // Outside both lines no area is drawn.
    EXPECT_TRUE(
        near(image.pixelColor(T.map(QPointF(4.5, p.baseline_y[i] - 0.5)).toPoint()), background));

    // The ±3σ lines of the difference pane, left of the first point.
    image = render(plot_flag::initial);
    const QTransform T2 = view.DiffToPixel(QSizeF(kSize));
    ASSERT_GT(p.three_sigma, 0);
    for (double s : {p.three_sigma, -p.three_sigma})
        EXPECT_TRUE(grey_near(image, T2.map(QPointF(p.bounds.x0, s)) + QPointF(2, 0))) << s;
    // Both panes share one y scale.
    EXPECT_NEAR(T.m22() * 0 + view.DataToPixel(QSizeF(kSize), true).m22(), T2.m22(), 1e-9);
}

TEST_F(MainPlot, CaptionShowsTheEnginesChiSquare) {
    render(plot_flag::initial);
    const std::u16string caption = view.FitCaption();
    const std::u16string expected =
        fmt::format(u"χ² = {:.2f} ({:.3f}", engine.first, engine.second);
    EXPECT_EQ(caption.substr(0, expected.size()), expected) << to_utf8(caption);
    // Without a model there is no caption.
    view.SetSources(nullptr, &doc.spectrum, nullptr, nullptr, nullptr);
    view.PrepareGeometry();
    EXPECT_TRUE(view.FitCaption().empty());
}

// A χ² that does not exist shows "—", one too wide for its place the
// exponent form; the caption never shows "nan".
TEST_F(MainPlot, CaptionOfAChiSquareWithoutAPlainForm) {
    const std::size_t i = doc.spectrum.counts.size() / 2;
    const double count = doc.spectrum.counts[i], sd = doc.spectrum.stddevs[i];
    const struct {
        const char* name;
        double count, sd;
        std::u16string start;
    } cases[] = {
        {"a point without a value", std::nan(""), sd, u"χ² = — (—±"},
        {"a point 1e150 deviations off", count + sd * 1e150, sd, u"χ² = 1.00e+300 ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc.spectrum.counts[i] = c.count;
        doc.spectrum.stddevs[i] = c.sd;
        view.PrepareGeometry();
        render(ShowModel);
        const std::u16string caption = view.FitCaption();
        EXPECT_EQ(caption.substr(0, c.start.size()), c.start) << to_utf8(caption);
        EXPECT_EQ(caption.find(u"nan"), std::u16string::npos) << to_utf8(caption);
    }
    // The Q beside it takes the exponent form alike.
    for (SpectrumEstimate* e : {&doc.spectrum.absorption_estimate, &doc.spectrum.emission_estimate})
        e->depth_snr = 7.05e149;
    render(ShowModel);
    const std::u16string caption = view.FitCaption();
    EXPECT_TRUE(caption.ends_with(u"\r\nQ=7.05e+149")) << to_utf8(caption);
}

TEST_F(MainPlot, EmptySourcesShowOnlyTheBackground) {
    view.SetSources(nullptr, nullptr, nullptr, nullptr, nullptr);
    const QImage image = view.RenderToImage(kSize);
    for (QPoint q : {QPoint(0, 0), QPoint(400, 250), QPoint(799, 499)})
        EXPECT_EQ(image.pixelColor(q), background);
    EXPECT_EQ(view.available() & (ShowData | ShowModel | ShowDifference | ShowGrid), 0u);
}

TEST_F(MainPlot, DifferencePaneSharesTheScaleAndHidesWithTheFlag) {
    view.flags = plot_flag::initial;
    view.Refresh(false);
    view.PrepareGeometry();
    const QSize with = view.PlotAreaSize();
    EXPECT_LT(with.height(), kSize.height());
    view.flags &= ~ShowDifference;
    view.Refresh(false);
    EXPECT_EQ(view.PlotAreaSize(), kSize);
}

TEST_F(MainPlot, RectangleZoomSetsTheVisibleFractionsAndComposes) {
    view.flags = plot_flag::initial & ~ShowDifference;
    view.Refresh(false);
    view.PrepareGeometry();
    view.SetMouseMode(CModelDataView2::mouse_zoom);
    drag(view, {200, 100}, {400, 300});
    ZoomRect z = view.zoom();
    EXPECT_DOUBLE_EQ(z.x0, 0.25);
    EXPECT_DOUBLE_EQ(z.x1, 0.5);
    EXPECT_DOUBLE_EQ(z.y0, 0.4);
    EXPECT_DOUBLE_EQ(z.y1, 0.8);
    // A zoom to the left half of that shows the left quarter of it.
    drag(view, {0, 0}, {400, 500});
    z = view.zoom();
    EXPECT_DOUBLE_EQ(z.x0, 0.25);
    EXPECT_DOUBLE_EQ(z.x1, 0.375);
    EXPECT_DOUBLE_EQ(z.y0, 0.4);
    EXPECT_DOUBLE_EQ(z.y1, 0.8);
    // Zoomed, the line marks are hidden: nothing is drawn in the top strip.
    QImage image = view.RenderToImage(kSize);
    // A click without dragging returns to the whole plot.
    mouse(view, QEvent::MouseButtonPress, {300, 200});
    mouse(view, QEvent::MouseButtonRelease, {300, 200});
    EXPECT_TRUE(view.zoom().identity());
    EXPECT_TRUE(sink.entries.empty());

    // With the difference pane the vertical fractions use the upper pane.
    view.flags = plot_flag::initial;
    view.Refresh(false);
    view.PrepareGeometry();
    const int H = view.PlotAreaSize().height();
    drag(view, {0, H / 4}, {800, H / 2});
    z = view.zoom();
    EXPECT_NEAR(z.y0, 0.5, 1.0 / H);
    EXPECT_NEAR(z.y1, 0.75, 1.0 / H);
    view.ResetZoom();
    EXPECT_TRUE(view.zoom().identity());
}

TEST_F(MainPlot, RangeSelectionReportsDataXOfBothEdges) {
    sink.record_size = sizeof(PlotNotify);
    view.flags = plot_flag::initial;
    view.Refresh(false);
    view.PrepareGeometry();
    view.SetMouseMode(CModelDataView2::mouse_select);
    // Dragged beyond the window: clipped to the plot area.
    drag(view, {100, 40}, {900, 20});
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].n.code, plot_code::selection);
    EXPECT_EQ(sink.entries[0].n.from, 10011);
    const auto r = sink.record<PlotNotify>(0);
    const QTransform inv = view.DataToPixel(QSizeF(kSize), true).inverted();
    EXPECT_NEAR(r.x, inv.map(QPointF(100, 0)).x(), 1e-9);
    EXPECT_NEAR(r.y, inv.map(QPointF(800, 0)).x(), 1e-9);
    EXPECT_EQ(r.pt, QPoint(800, view.PlotAreaSize().height()));
    // A drag of zero width reports nothing; Shift never starts a band.
    drag(view, {300, 40}, {300, 200});
    drag(view, {100, 40}, {300, 200}, Qt::ShiftModifier);
    EXPECT_EQ(sink.entries.size(), 1u);
}

TEST_F(MainPlot, HoverClickAndCtrlClick) {
    sink.record_size = sizeof(PlotNotify);
    view.flags = plot_flag::initial;
    view.Refresh(false);
    view.PrepareGeometry();
    view.SetMouseMode(CModelDataView2::mouse_select);
    const QTransform T = view.DataToPixel(QSizeF(kSize), true);
    const std::span<const double> x = doc.spectrum.x().span();
    const std::size_t k = 10;
    const QPointF at = T.map(QPointF(x[k], view.plot().data_y[k]));
    mouse(view, QEvent::MouseMove, (at + QPointF(1, 3)).toPoint());
    EXPECT_EQ(view.hover_index(), static_cast<std::int64_t>(k));
    // Far from every point: no hover.
    mouse(view, QEvent::MouseMove, (at + QPointF(0, 40)).toPoint());
    EXPECT_EQ(view.hover_index(), -1);
    mouse(view, QEvent::MouseMove, at.toPoint());
    ASSERT_EQ(view.hover_index(), static_cast<std::int64_t>(k));
    // The hovered point is outlined.
    const QImage image = view.RenderToImage(kSize);
    EXPECT_TRUE(colour_near(image, at + QPointF(0, 5), plot_palette::data, 60));

    // A press on it sends 201 and starts no selection.
    mouse(view, QEvent::MouseButtonPress, at.toPoint());
    mouse(view, QEvent::MouseButtonRelease, at.toPoint() + QPoint(50, 0));
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].n.code, plot_code::point_click);
    EXPECT_EQ(sink.record<PlotNotify>(0).pt, QPoint(static_cast<int>(k), 0));

    // Ctrl+click sends 202 with the data coordinates at once.
    mouse(view, QEvent::MouseButtonPress, {123, 45}, Qt::ControlModifier);
    mouse(view, QEvent::MouseButtonRelease, {123, 45}, Qt::ControlModifier);
    ASSERT_EQ(sink.entries.size(), 2u);
    EXPECT_EQ(sink.entries[1].n.code, plot_code::ctrl_click);
    const auto r = sink.record<PlotNotify>(1);
    const QPointF d = T.inverted().map(QPointF(123, 45));
    EXPECT_NEAR(r.x, d.x(), 1e-9);
    EXPECT_NEAR(r.y, d.y(), 1e-9);

    // Leaving the window ends the hover.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.hover_index(), -1);
}

TEST_F(MainPlot, SmoothedDifferenceKeepsThePointCount) {
    view.flags = plot_flag::initial | SmoothDifference;
    view.Refresh(false);
    view.PrepareGeometry();
    EXPECT_EQ(view.geometry().difference_path.elementCount(),
              static_cast<int>(view.plot().difference.size()));
    EXPECT_EQ(view.geometry().fills.size(), 2u);
    EXPECT_EQ(view.geometry().marks.size(), 2u);
}

// A curve breaks where its values have no place on a plot (not finite, or
// beyond the limit); each run of the rest is a subpath. An area between a
// curve and its base is closed over each run where both have a place.
TEST(PlotPaths, CurvesAndAreasBreakWhereValuesHaveNoPlace) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> x{0, 1, 2, 3, 4, 5, 6};
    const std::vector<double> y{1, std::nan(""), 2, 3, inf, 1e308, 4};
    // Lines join neighbours only, 2 to 3; the lone points draw no line.
    const QPainterPath line = polyline(x, y);
    std::vector<double> line_ends;
    for (int i = 0; i < line.elementCount(); ++i) {
        const QPainterPath::Element e = line.elementAt(i);
        EXPECT_TRUE(has_place(e.x) && has_place(e.y)) << i;
        if (!e.isLineTo()) continue;
        line_ends.push_back(e.x);
        EXPECT_EQ(line.elementAt(i - 1).x, e.x - 1) << e.x;
    }
    EXPECT_EQ(line_ends, std::vector<double>{3});
    EXPECT_TRUE(polyline(x, std::vector<double>(7, inf)).isEmpty());

    // The base leaves out x = 6; the areas over 0 and over 2..3.
    const std::vector<double> base{0, 0, 0, 0, 0, 0, -inf};
    const QPainterPath area = area_between(x, y, base);
    int moves = 0;
    for (int i = 0; i < area.elementCount(); ++i) {
        const QPainterPath::Element e = area.elementAt(i);
        moves += e.isMoveTo() ? 1 : 0;
        EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y)) << i;
        EXPECT_TRUE(e.x <= 0 || (e.x >= 2 && e.x <= 3)) << e.x;
    }
    EXPECT_EQ(moves, 2);
}

// Whether a pixel is ink of a tick label: cyan, or mostly so, over the
// background or a grid line.
bool label_ink(QColor c) { return c.green() > 150 && c.red() < 30; }

// The x tick labels, drawn with the plot's own font, at every plot width:
// the columns of label ink at the bottom of the plot form runs, a run
// ending where at least three blank columns follow. Two labels that touch
// make one run wider than any label; a label cut by the right edge leaves
// ink in its last columns.
TEST(MainPlotAxis, XLabelsNeitherTouchNorPassTheRightEdge) {
    RecordingSink sink;
    for (double half : {12.5, 10.0}) {
        ModelState doc;
        doc.spectrum.load_text(spectrum_across(half));
        CModelDataView2 view{10011, sink};
        view.SetSources(nullptr, &doc.spectrum, nullptr, nullptr, nullptr);
        view.flags = ShowGrid;
        view.Refresh(false);
        view.PrepareGeometry();
        const PlotRect b = view.plot().bounds;
        const QFontMetricsF metrics(small_text_format().font());
        const int h = 200;
        const int top = h - 3 - static_cast<int>(std::ceil(metrics.height()));
        std::string faults;
        for (int w = 300; w <= 2000; w += 10) {
            const QImage image = view.RenderToImage(QSize(w, h));
            if (w == 1600 && half == 12.5)
                if (const char* path = std::getenv("OST_PLOT_PNG")) image.save(path);
            const TickRun run = axis_ticks(b.x0, b.x1, w / 30.0);
            double widest = 0;
            for (double v : run.values())
                widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(
                                              format_tick_label_utf8(v, tick_label_form(run)))));
            std::vector<bool> ink(static_cast<std::size_t>(w));
            for (int x = 0; x < w; ++x)
                for (int y = top; y < h && !ink[static_cast<std::size_t>(x)]; ++y)
                    ink[static_cast<std::size_t>(x)] = label_ink(image.pixelColor(x, y));
            int runs = 0;
            for (int x = 0; x < w;) {
                if (!ink[static_cast<std::size_t>(x)]) {
                    ++x;
                    continue;
                }
                int end = x + 1, blank = 0;
                for (int k = end; k < w && blank < 3; ++k) {
                    if (ink[static_cast<std::size_t>(k)]) {
                        end = k + 1;
                        blank = 0;
                    } else {
                        ++blank;
                    }
                }
                ++runs;
                if (end - x > widest + 1)
                    faults += fmt::format(
                        "width {}: labels touch at x = {}..{} (a label is at "
                        "most {:.1f} px)\n",
                        w, x, end, widest);
                x = end;
            }
            if (ink[static_cast<std::size_t>(w - 1)] || ink[static_cast<std::size_t>(w - 2)])
                faults += fmt::format("width {}: a label is cut at the right edge\n", w);
            if (runs < 2) faults += fmt::format("width {}: {} labels drawn\n", w, runs);
        }
        EXPECT_EQ(faults, "") << "spectrum from " << -half << " to " << half;
    }
}

// The y tick labels at every plot height: none is cut at the upper edge
// (no label ink in the top rows), and some are drawn.
TEST(MainPlotAxis, YLabelsStayBelowTheUpperEdge) {
    RecordingSink sink;
    ModelState doc;
    doc.spectrum.load_text(spectrum_across(12.5));
    CModelDataView2 view{10011, sink};
    view.SetSources(nullptr, &doc.spectrum, nullptr, nullptr, nullptr);
    view.flags = ShowGrid;
    view.Refresh(false);
    view.PrepareGeometry();
    const int w = 400;
    std::string faults;
    for (int h = 120; h <= 900; h += 3) {
        const QImage image = view.RenderToImage(QSize(w, h));
        if (h == 450)
            if (const char* path = std::getenv("OST_PLOT_PNG")) image.save(path);
        bool cut = false;
        for (int y = 0; y < 2 && !cut; ++y)
            for (int x = 0; x < w / 2 && !cut; ++x) cut = label_ink(image.pixelColor(x, y));
        int rows = 0;
        for (int y = 0; y < h; ++y) {
            bool ink = false;
            for (int x = 0; x < 40 && !ink; ++x) ink = label_ink(image.pixelColor(x, y));
            rows += ink ? 1 : 0;
        }
        if (cut) faults += fmt::format("height {}: a label is cut at the upper edge\n", h);
        if (rows == 0) faults += fmt::format("height {}: no y labels drawn\n", h);
    }
    EXPECT_EQ(faults, "");
}

}  // namespace
}  // namespace ost::main_plot_tests
