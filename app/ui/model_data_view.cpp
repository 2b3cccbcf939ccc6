/*
 * Turns a spectrum, its model and a mouse into a picture and notifications. Refresh works out from
 * sources_ what can be shown and marks the cache stale; the next OnRender calls PrepareGeometry,
 * which fills plot_ first and then the paths in geometry_, and the drawing steps read both through
 * flags & available_. DataToPixel and its inverse serve painting and mouse alike, so a hit or a
 * selection refers to what is on the screen. The zoom lives in geometry_ but enters only the
 * transforms, so changing it needs a repaint and new selection bounds, not a rebuild. A script
 * model that hits its limit is left out of the curves and reported to the sink after the paint.
 */
#include "app/ui/model_data_view.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/figures/axis_ticks.h"
#include "app/platform/qt_text.h"
#include "app/ui/plot_drawing.h"
#include "core/base/evaluation_limits.h"
#include "core/model/spectrum_model.h"
#include "core/numeric/smoothing.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/text/shortest.h"

namespace ost {

using namespace plot_flag;

namespace {

// The least room, in pixels, between two x tick labels and between a label
// and the right edge.
constexpr double kLabelGap = 4;

std::uint32_t subspec_colour(const IModel* model, std::size_t k) {
    // Colours are an optional interface of a model; one without it gets the same light grey for
    // each sub-spectrum.
    if (const auto* c = dynamic_cast<const Colors::ISubSpColor*>(model)) return c->subspec_color(k);
    return 0xC0C0C0;
}

// The difference smoothed by a centred Savitzky-Golay filter of order 4
// whose half width grows with the point count.
std::vector<double> smoothed(const std::vector<double>& d) {
    // The division rounds up, so a non-empty curve has a half width of at least 1: 256 points give
    // 305 / 50 = 6, and 512 give 561 / 50 = 11.
    const auto m = static_cast<std::uint32_t>((d.size() + 49) / 50);
    std::vector<double> out(d.size());
    fir_filter(savitzky_golay_coefficients(4, m, 0), d, out.data());
    return out;
}

}  // namespace

CModelDataView2::CModelDataView2(int control_id, INotifySink& sink, QWidget* parent)
    : D2DWindow(parent), control_id_(control_id), sink_(sink) {
    // Without tracking Qt sends moves only while a button is held, and hovering over points would
    // not work.
    setMouseTracking(true);
}

void CModelDataView2::SetSources(const IModel* model, const IModelData* data,
                                 const std::vector<double>* values, const ILockInfo* lock,
                                 const SpectrumEstimate* estimate) {
    // Starting from an empty PlotSources keeps nothing of the former model. Normalisation stays
    // off until Refresh has checked that the new baseline allows it.
    sources_ = PlotSources();
    sources_.set_model(model);
    sources_.data = data;
    sources_.values = values;
    sources_.lock = lock;
    sources_.estimate = estimate;
    sources_.normalize = false;
    Refresh(false);
}

void CModelDataView2::Refresh(bool now) {
    // Starts with the displays that could be possible and strikes out those the sources cannot
    // feed. The user's choice in flags is left alone, so a display comes back by itself when its
    // data return.
    std::uint32_t a = 0xE77B;
    const IModelData* d = sources_.data;
    const bool data_ok = d && !d->x().empty() && !d->y().empty();
    const bool model_ok = sources_.has_model();
    if (!data_ok) a &= ~(ShowData | ShowStdDev);
    if (!model_ok) a &= ~ShowModel;
    if (!(data_ok && model_ok)) a &= ~ShowDifference;
    if (!(model_ok && sources_.model->subspec_count() > 0)) a &= ~ShowComponents;
    // Has to follow the data and model tests above, since it looks at the bits they have left.
    if (!(a & (ShowData | ShowModel))) a &= ~ShowGrid;
    bool can_normalize = false;
    if (model_ok && sources_.baseline) {
        try {
            // Normalising needs a baseline level other than zero. A baseline that throws counts as
            // one that cannot be used, and the plot goes on without normalisation.
            can_normalize = sources_.baseline->baseline_n0(*sources_.values) != 0;
        } catch (...) {
        }
    }
    if (!can_normalize) a &= ~Normalize;
    available_ = a;
    // The build reads this from the sources, not from flags, so a change of the Normalize flag
    // takes effect through Refresh.
    sources_.normalize = (flags & available_ & Normalize) != 0;
    geometry_.stale = true;
    if (now)
        Paint();
    else
        update();
}

void CModelDataView2::ResetZoom() {
    geometry_.zoom = ZoomRect();
    // The height of the upper pane depends on the zoom, so the selection bounds are worked out
    // anew.
    SetMouseMode(mouse_mode_);
    update();
}

bool CModelDataView2::DifferenceShown() const { return (flags & available_ & ShowDifference) != 0; }

// Shares the height so that both panes have the same pixels per y unit. With bounds 900 high, a
// difference range of 100 and h = 500, the upper pane gets 500 * 900 / 1000 = 450 pixels and the
// lower 50, both at 0.5 pixel per unit. Zoomed to half the y range, D is 450 and the upper pane
// shrinks to about 409.
double CModelDataView2::UpperHeight(double h, bool with_difference) const {
    if (!with_difference) return h;
    const PlotRect& b = plot_.bounds;
    const PlotRect& d = plot_.diff_bounds;
    const ZoomRect& z = geometry_.zoom;
    const double D = (b.y1 - b.y0) * (z.y1 - z.y0);
    const double den = (d.y1 - d.y0) + D;
    // With no range to share out, the upper pane takes the whole height instead of dividing by
    // zero.
    return den > 0 ? h * D / den : h;
}

PlotRect CModelDataView2::VisibleBounds() const {
    const PlotRect& b = plot_.bounds;
    // The fractions count from the lower left corner of the bounds: x bounds of -10 to 10 with a
    // zoom from 0.25 to 0.5 show -5 to 0.
    const ZoomRect& z = geometry_.zoom;
    return {b.x0 + (b.x1 - b.x0) * z.x0, b.y0 + (b.y1 - b.y0) * z.y0, b.x0 + (b.x1 - b.x0) * z.x1,
            b.y0 + (b.y1 - b.y0) * z.y1};
}

// The y scale is negative because pixels count downwards: v.y0 lands on hu and v.y1 on 0. The
// visible bounds must have a width and a height, as both are divisors.
QTransform CModelDataView2::DataToPixel(QSizeF s, bool with_difference) const {
    const double w = s.width();
    const double hu = UpperHeight(s.height(), with_difference);
    const PlotRect v = VisibleBounds();
    const double sx = w / (v.x1 - v.x0);
    const double sy = hu / (v.y1 - v.y0);
    return QTransform(sx, 0, 0, -sy, -v.x0 * sx, hu + v.y0 * sy);
}

// Uses the same x scale and offset as DataToPixel, so a point's difference stands right below the
// point. In y, d.y0 lands on the bottom edge h and d.y1 on the border hu between the panes.
QTransform CModelDataView2::DiffToPixel(QSizeF s) const {
    const double w = s.width(), h = s.height();
    const double hu = UpperHeight(h, true);
    const PlotRect& d = plot_.diff_bounds;
    const PlotRect v = VisibleBounds();
    const double sx = w / (v.x1 - v.x0);
    const double sy = (h - hu) / (d.y1 - d.y0);
    return QTransform(sx, 0, 0, -sy, -v.x0 * sx, h + d.y0 * sy);
}

QSize CModelDataView2::PlotAreaSize() const {
    if (!plot_.bounds.valid()) return {0, 0};
    const int h = static_cast<int>(UpperHeight(height(), (flags & ShowDifference) != 0));
    return {width(), h};
}

// Also called with the unchanged mode after a resize, a zoom or a rebuild, because the bounds it
// sets follow the size of the plot area.
void CModelDataView2::SetMouseMode(int mode) {
    mouse_mode_ = mode;
    if (mode == mouse_select || mode == mouse_zoom) {
        const QSize s = PlotAreaSize();
        SetSelectionBounds({0, 0, s.width(), s.height()}, mode == mouse_select);
    } else {
        SetSelectionBounds({}, false);
    }
}

void CModelDataView2::LeaveOutModelUntilChange() {
    left_out_at_ = change_stamp ? change_stamp() : 0;
}

bool CModelDataView2::model_left_out() const {
    // Without a change_stamp function this gives false even after a limit, so the next build tries
    // the model again.
    if (!left_out_at_) return false;
    return change_stamp && change_stamp() == *left_out_at_;
}

void CModelDataView2::PrepareGeometry() {
    if (!geometry_.stale) return;
    // Cleared before the copy below, so the kept geometry is not stale either.
    geometry_.stale = false;
    // While a fit's call holds the script models the plot keeps what it
    // shows, until the frame refreshes it.
    PlotGeometry kept_geometry = geometry_;
    // The plot can be moved away because BuildPlotData starts from a new one. The geometry is
    // copied instead, as BuildGeometry still reads the zoom from it.
    PlotData kept_plot = std::move(plot_);
    // Lives to the end of the function, so both the first build and the one without the model run
    // under the window evaluation's limits.
    const WindowEvaluation scripts;
    PlotSources sources = SourcesToDraw();
    try {
        BuildGeometry(sources);
    } catch (const EvaluationGaveWay&) {
        // Both parts go back together, since the paths were made from this very plot. With stale
        // off, later paints show the old curves and do not run into the busy scripts again until
        // Refresh marks them stale.
        plot_ = std::move(kept_plot);
        geometry_ = std::move(kept_geometry);
        geometry_.stale = false;
        gave_way_ = true;
        return;
    } catch (const EvaluationLimitError& e) {
        // The data are drawn at once, without the model.
        ReportScriptLimit(e.what());
        // BuildGeometry begins with an empty cache, so nothing half made by the stopped build
        // remains in the picture.
        BuildGeometry(without_model(sources));
    }
    gave_way_ = false;
    // New data may bring new y ranges and so another pane height, which moves the selection
    // bounds.
    SetMouseMode(mouse_mode_);
}

PlotSources CModelDataView2::without_model(PlotSources sources) {
    // Works on a copy: sources_ keeps its model, which can then be tried again once the change
    // stamp moves.
    sources.model = nullptr;
    sources.baseline = nullptr;
    return sources;
}

// The sources of the curves; the model and its baseline are left out after
// a script limit until something changes.
PlotSources CModelDataView2::SourcesToDraw() {
    if (model_left_out()) return without_model(sources_);
    // The stamp has moved, or none was kept; dropping it gives the model a fresh try.
    left_out_at_.reset();
    return sources_;
}

void CModelDataView2::BuildGeometry(const PlotSources& sources) {
    // The zoom is the one part of the cache that the user set, so it outlives the reset.
    const ZoomRect zoom = geometry_.zoom;
    geometry_ = PlotGeometry();
    geometry_.zoom = zoom;
    geometry_.stale = false;
    // True just when the member still has a model that this build was told to do without;
    // FitCaption then shows a dash instead of numbers.
    geometry_.model_left_out = sources_.has_model() && !sources.has_model();
    // The plot data come first, because both path steps read plot_.
    BuildPlotData(sources);
    BuildCurvePaths(sources);
    BuildFoundLinePaths();
}

// The curves in data units, with room above for the line marks and below
// the lowest point; a model that fails leaves the plot empty, one that runs
// into a script limit throws.
void CModelDataView2::BuildPlotData(const PlotSources& sources) {
    try {
        plot_ = PlotData();
        plot_.build(sources);
    } catch (const EvaluationLimitError&) {
        // Must stand before the catch-all, which would swallow the limit: PrepareGeometry would
        // then neither report it nor draw the data alone.
        throw;
    } catch (...) {
        plot_ = PlotData();
    }
    PlotData& p = plot_;
    // Taken before either edge moves, so both margins are parts of the original height. Bounds
    // from 100 to 200 with three line groups become 95 to 206.
    const double s = p.bounds.y1 - p.bounds.y0;
    p.bounds.y1 += s * 0.02 * static_cast<double>(p.line_groups.size());
    p.bounds.y0 -= s * 0.05;
    if (!p.model_x.empty()) geometry_.model_path = polyline(p.model_x, p.model_y);
}

// The baseline, the area of each component, the line marks of each line
// group, the highlighted component and the difference; a curve that cannot
// be made is left out of the picture.
void CModelDataView2::BuildCurvePaths(const PlotSources& sources) {
    const PlotData& p = plot_;
    PlotGeometry& g = geometry_;
    const bool model_ok = sources.has_model();
    // One handler covers the whole block, so the order counts: the paths made before a throw stay,
    // and those after it remain empty.
    try {
        if (model_ok) {
            // The passed sources are a copy that differs from the member at most by a model taken
            // out, so when the copy has one, the member's pointers are the same.
            const IModel& m = *sources_.model;
            const std::span<const double> values = *sources_.values;
            if (!p.baseline_y.empty()) g.baseline_path = polyline(p.model_x, p.baseline_y);
            // The components' areas reach down to the baseline, else to zero.
            const std::vector<double> base =
                p.baseline_y.empty() ? std::vector<double>(p.model_x.size(), 0.0) : p.baseline_y;
            for (std::size_t n = 0; n < p.components.size(); ++n) {
                const std::size_t k = p.components[n];
                QPainterPath area = area_between(p.model_x, p.component_y[n], base);
                g.fills.push_back({std::move(area), k, subspec_colour(&m, k)});
            }
            for (std::size_t n = 0; n < p.line_groups.size(); ++n) {
                const PlotComponent& c = p.line_groups[n];
                QPainterPath marks;
                for (std::size_t gi = 0; gi < c.groups.size(); ++gi) {
                    const auto& group = c.groups[gi];
                    // Each line group starts 4 mark units below the one before, and each further
                    // group inside it 2 units lower. DrawComponents maps y to 2y + 2 pixels, so n
                    // = 1, gi = 0 gives t = 4: a bar at pixel 10 with teeth down to 16.
                    const double t = 4.0 * static_cast<double>(n) + 2.0 * static_cast<double>(gi);
                    // A group must hold at least one position, as front() and back() are undefined
                    // on an empty vector.
                    const double first = group.front(), last = group.back();
                    marks.moveTo(first, t + 3);
                    marks.lineTo(first, t);
                    // A single line gets just its tooth; two or more are joined by a bar with a
                    // tooth at either end.
                    if (group.size() > 1) {
                        marks.lineTo(last, t);
                        marks.lineTo(last, t + 3);
                    }
                    // The inner teeth only, as the first and last are drawn already. Four lines
                    // give j = 1 and 2.
                    for (std::size_t j = 1; j + 1 < group.size(); ++j) {
                        marks.moveTo(group[j], t + 3);
                        marks.lineTo(group[j], t);
                    }
                }
                g.marks.push_back({std::move(marks), c.subspec, subspec_colour(&m, c.subspec)});
            }
            // The outlined component is worked out here and not at paint time, so a new highlight
            // shows after a Refresh, while selected_subspec needs no more than a repaint.
            if (highlight) {
                std::vector<double> curve(p.model_x.size());
                m.calc_component(highlight->first, highlight->second, p.model_x, values, curve);
                sources_.normalize_to_baseline(p.model_x, curve);
                g.highlight_path = polyline(p.model_x, curve);
            }
        }
        if (!p.difference.empty()) {
            const std::span<const double> x = sources_.data->x().span();
            // The smoothing goes into the stored path, so switching SmoothDifference also needs a
            // rebuild.
            g.difference_path =
                polyline(x, (flags & SmoothDifference) ? smoothed(p.difference) : p.difference);
        }
    } catch (const EvaluationLimitError&) {
        // Passed on to PrepareGeometry, which builds again without the model; the catch-all below
        // would hide it.
        throw;
    } catch (...) {
        // A curve that cannot be made is left out of the picture.
    }
}

// The lines the spectrum estimate found, from their level to the base;
// those without a place on the plot are left out.
void CModelDataView2::BuildFoundLinePaths() {
    const PlotData& p = plot_;
    // Each line ends at this common base, so without it there is nothing to draw.
    if (!has_place(p.found_lines_base)) return;
    for (const auto& [pos, level] : p.found_lines) {
        if (!has_place(level)) continue;
        geometry_.found_lines_path.moveTo(pos, level);
        geometry_.found_lines_path.lineTo(pos, p.found_lines_base);
    }
}

void CModelDataView2::OnRender(RenderTarget& target, QColor& brush) {
    // Comes before plot_ is read, since it may replace the plot and the geometry.
    PrepareGeometry();
    QPainter& painter = target.painter;
    painter.resetTransform();
    // Fills before the test for valid bounds, so that an empty plot still wipes the former
    // picture.
    painter.fillRect(QRectF(QPointF(0, 0), target.GetSize()),
                     colorref_to_qcolor(plot_background_color()));
    const PlotData& p = plot_;
    if (!p.bounds.valid()) return;
    const std::uint32_t m = flags & available_;
    const double w = target.size.width(), h = target.size.height();
    const bool diff = (m & ShowDifference) != 0;
    const double hu = UpperHeight(h, diff);
    const QTransform T = DataToPixel(target.size, diff);
    const PlotRect v = VisibleBounds();
    const StrokeStyle& solid = solid_stroke_style();
    const bool model_ok = sources_.has_model();

    // Set while the painter has no transform, so the rectangle is in pixels. It keeps zoomed
    // curves out of the lower pane.
    painter.setClipRect(QRectF(0, 0, w, hu));
    painter.setTransform(T);
    FillExcluded(painter, p.bounds.y0, p.bounds.y1);
    // The last argument grows with the pane, so the tick density follows the size on screen: 600
    // pixels pass 20.
    const TickRun xticks = axis_ticks(v.x0, v.x1, w / 30);
    const TickRun yticks = axis_ticks(v.y0, v.y1, hu / 30);
    if (m & ShowGrid) DrawGridLines(painter, v, xticks, yticks);
    if (m & ShowData) DrawData(target, T, (m & ShowStdDev) != 0);
    if ((m & ShowZeroMarker) && !std::isnan(zero_marker_x))
        DrawZeroMarker(painter, T, w, hu, model_ok);
    // DrawData and DrawZeroMarker leave the painter in pixels, while the paths that follow are in
    // data units.
    painter.setTransform(T);
    if ((m & ShowFoundLines) && !geometry_.found_lines_path.isEmpty())
        painter.strokePath(geometry_.found_lines_path, solid.pen(plot_palette::found_lines, 1));
    if (m & ShowComponents) DrawComponents(painter, T);
    if ((m & ShowModel) && !geometry_.model_path.isEmpty()) {
        // Needed again because DrawComponents may end with the transform of the line marks in
        // place.
        painter.setTransform(T);
        painter.strokePath(geometry_.model_path, solid.pen(plot_palette::model, 5));
    }
    if (m & ShowGrid) DrawTickLabels(painter, T, xticks, yticks, w, hu);
    // The clip covers the upper pane alone and would cut off the whole difference pane.
    painter.setClipping(false);
    if (diff && !geometry_.difference_path.isEmpty()) DrawDifferencePane(painter, target.size);
    // The difference pane leaves its own transform behind; the captions and the selection are
    // placed in pixels.
    painter.resetTransform();
    if (model_ok) DrawFitCaption(painter, w, hu);
    if (!caption_.empty()) DrawCaption(painter, h);
    if (HasCapture() || Reporting()) DrawSelection(painter);
    brush = plot_palette::text;
}

// The excluded x ranges in black from y0 to y1 (data units).
void CModelDataView2::FillExcluded(QPainter& painter, double y0, double y1) const {
    // The cast gives null for a null model as well as for one without ranges, and the loop
    // condition then ends it at once.
    const auto* ranges = dynamic_cast<const IModelWithXRanges*>(sources_.model);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t i = 0; ranges && i < ranges->xrange_count(); ++i) {
        double from = 0, to = 0;
        ranges->xrange(i, from, to);
        // Drawn in whatever transform the painter has, which is how one function serves both
        // panes.
        painter.fillRect(QRectF(QPointF(from, y0), QPointF(to, y1)), Qt::black);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
}

void CModelDataView2::DrawGridLines(QPainter& painter, const PlotRect& v, const TickRun& xticks,
                                    const TickRun& yticks) const {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(solid_stroke_style().pen(plot_palette::grid, 1));
    for (double t : xticks.values()) painter.drawLine(QPointF(t, v.y0), QPointF(t, v.y1));
    for (double t : yticks.values()) painter.drawLine(QPointF(v.x0, t), QPointF(v.x1, t));
    painter.setRenderHint(QPainter::Antialiasing, true);
}

// The data points, with their error bars when asked, and the hovered one
// ringed with its values.
void CModelDataView2::DrawData(RenderTarget& target, const QTransform& T,
                               bool with_deviation) const {
    QPainter& painter = target.painter;
    const StrokeStyle& solid = solid_stroke_style();
    const PlotData& p = plot_;
    // The points are mapped by hand and drawn in pixels; under T the circles would be stretched to
    // ellipses and the bar ends would change with the scale.
    painter.resetTransform();
    const std::span<const double> x = sources_.data->x().span();
    // The shorter of the two lengths, so neither array is read past its end.
    const std::size_t n = std::min(x.size(), p.data_y.size());
    painter.setPen(solid.pen(plot_palette::data, 1));
    painter.setBrush(Qt::NoBrush);
    // A point that has no place on the plot (a count normalised by a
    // baseline beyond the doubles) is left out.
    const auto placed = [&](std::size_t i) { return has_place(p.data_y[i]); };
    for (std::size_t i = 0; i < n; ++i)
        if (placed(i)) painter.drawEllipse(T.map(QPointF(x[i], p.data_y[i])), 2.0, 2.0);
    if (with_deviation) {
        for (std::size_t i = 0; i < n && i < p.data_err.size(); ++i) {
            const double e = p.data_err[i];
            // Written as !(e > 0) so that a NaN error is skipped too, along with zero and negative
            // ones.
            if (!(e > 0) || !has_place(e) || !placed(i)) continue;
            const QPointF lo = T.map(QPointF(x[i], p.data_y[i] - e));
            const QPointF hi = T.map(QPointF(x[i], p.data_y[i] + e));
            painter.drawLine(lo, hi);
            painter.drawLine(QPointF(lo.x() - 2, lo.y()), QPointF(lo.x() + 2, lo.y()));
            painter.drawLine(QPointF(hi.x() - 2, hi.y()), QPointF(hi.x() + 2, hi.y()));
        }
    }
    // The index was set by an earlier mouse move and the data may have become shorter since, so it
    // is checked against the current count.
    if (hover_index_ >= 0 && static_cast<std::size_t>(hover_index_) < n) {
        const auto i = static_cast<std::size_t>(hover_index_);
        const QPointF c = T.map(QPointF(x[i], p.data_y[i]));
        painter.setPen(solid.pen(plot_palette::data, 2));
        painter.drawEllipse(c, 5.0, 5.0);
        const std::span<const double> y = sources_.data->y().span();
        // The box states the measured count, even when the plotted y is normalised; N counts from
        // 1.
        const double count = i < y.size() ? y[i] : p.data_y[i];
        draw_hover_box(target, plot_palette::text, small_text_format(), c,
                       fmt::format(u"N = {}\r\nX = {:.2f}\r\nY = {:.0f}", i + 1,
                                   shown(x[i], number_place), shown(count, number_place)));
    }
}

void CModelDataView2::DrawZeroMarker(QPainter& painter, const QTransform& T, double w, double hu,
                                     bool model_ok) const {
    painter.resetTransform();
    const double X = T.map(QPointF(zero_marker_x, 0)).x();
    // A marker far outside a narrow zoom can leave the range of a double, and such a line has no
    // position.
    if (!std::isfinite(X)) return;
    painter.setPen(solid_stroke_style().pen(Qt::white, 1));
    painter.drawLine(QPointF(X, 0), QPointF(X, hu));
    TextFormat& f = small_text_format();
    f.text_alignment = Qt::AlignLeft;
    f.paragraph_alignment =
        model_ok && sources_.model->is_emission() ? Qt::AlignTop : Qt::AlignBottom;
    draw_text(painter, f, QRectF(QPointF(X + 3, 5), QPointF(w - 5, hu - 5)), Qt::white, u"0");
}

// The baseline, the components' areas (the selected one last and
// stronger), the outlined distribution point and, unzoomed, the line marks.
void CModelDataView2::DrawComponents(QPainter& painter, const QTransform& T) const {
    const StrokeStyle& solid = solid_stroke_style();
    if (!geometry_.baseline_path.isEmpty())
        painter.strokePath(geometry_.baseline_path, solid.pen(plot_palette::baseline, 2));
    const PlotGeometry::Area* selected = nullptr;
    for (const auto& f : geometry_.fills) {
        // The selected area is held back and painted after the others, so they cannot cover it.
        // With selected_subspec at -1 no area matches and all get the same strength.
        if (static_cast<int>(f.subspec) == selected_subspec) {
            if (!selected) selected = &f;
            continue;
        }
        painter.fillPath(f.path, colorref_alpha(f.color, 0.5));
    }
    if (selected) painter.fillPath(selected->path, colorref_alpha(selected->color, 0.9));
    if (!geometry_.highlight_path.isEmpty())
        painter.strokePath(geometry_.highlight_path, solid.pen(Qt::white, 1));
    // The marks sit at fixed heights in the strip that BuildPlotData adds above the data, which is
    // at the top of the pane only when unzoomed.
    if (geometry_.zoom.identity()) {
        // The marks hang in the top strip: mark units y to pixels 2y + 2.
        QTransform M(T.m11(), 0, 0, 2, T.dx(), 2);
        // Keeps x from T, so the teeth stand over their lines. The transform stays set on return,
        // and OnRender puts its own back.
        painter.setTransform(M);
        for (const auto& mk : geometry_.marks)
            painter.strokePath(mk.path,
                               solid.pen(colorref_alpha(mk.color, 1),
                                         static_cast<int>(mk.subspec) == selected_subspec ? 2 : 1));
    }
}

void CModelDataView2::DrawTickLabels(QPainter& painter, const QTransform& T, const TickRun& xticks,
                                     const TickRun& yticks, double w, double hu) const {
    painter.resetTransform();
    TextFormat& f = small_text_format();
    f.text_alignment = Qt::AlignLeft;
    f.paragraph_alignment = Qt::AlignBottom;
    // Only labels that keep a few pixels from each other and from the
    // right edge are drawn.
    const TickLabelForm xd = tick_label_form(xticks);
    std::vector<std::u16string> texts;
    std::vector<LabelSpan> spans;
    const QFontMetricsF metrics(f.font());
    for (double t : xticks.values()) {
        const double left = T.map(QPointF(t, 0)).x() + 2;
        texts.push_back(format_tick_label(t, xd));
        // Texts and spans grow together, so an index from spaced_tick_labels is good for both.
        spans.push_back({left, left + metrics.horizontalAdvance(to_qstring(texts.back()))});
    }
    // Starts beyond the right edge, so that with no x label drawn no y label is left out on its
    // account.
    double smallest_left = w + 100;
    for (std::size_t i : spaced_tick_labels(xticks, spans, 0, w - kLabelGap, kLabelGap)) {
        const QRectF box(QPointF(spans[i].from, 0), QPointF(w + 100, hu - 2));
        smallest_left = std::min(smallest_left, box.left());
        draw_text(painter, f, box, plot_palette::label, texts[i]);
    }
    // A y label whose line would reach above the upper edge is not drawn.
    const TickLabelForm yd = tick_label_form(yticks);
    for (double t : yticks.values()) {
        const double py = T.map(QPointF(0, t)).y();
        const QRectF box(QPointF(2, 0), QPointF(w, py - 2));
        // Keeps the lower left corner free: when an x label begins within the first 40 pixels, y
        // labels in the bottom 15 are skipped. With hu = 400 this drops the ticks below pixel 387.
        if (box.bottom() > hu - 15 && smallest_left < 40) continue;
        if (box.bottom() - metrics.height() < 0) continue;
        draw_text(painter, f, box, plot_palette::label, format_tick_label(t, yd));
    }
}

// The lower pane: the difference with its zero and ±3σ lines.
void CModelDataView2::DrawDifferencePane(QPainter& painter, QSizeF size) const {
    const StrokeStyle& solid = solid_stroke_style();
    const PlotData& p = plot_;
    const QTransform T2 = DiffToPixel(size);
    const PlotRect& d = p.diff_bounds;
    painter.setTransform(T2);
    FillExcluded(painter, d.y0, d.y1);
    painter.setPen(solid.pen(plot_palette::grid, 2));
    // d.y1 maps to the edge between the panes, so this thicker line is their border.
    painter.drawLine(QPointF(d.x0, d.y1), QPointF(d.x1, d.y1));
    painter.setPen(solid.pen(plot_palette::grid, 1));
    painter.drawLine(QPointF(d.x0, 0), QPointF(d.x1, 0));
    painter.setPen(solid.pen(plot_palette::deviation, 1));
    painter.drawLine(QPointF(d.x0, -p.three_sigma), QPointF(d.x1, -p.three_sigma));
    painter.drawLine(QPointF(d.x0, p.three_sigma), QPointF(d.x1, p.three_sigma));
    painter.strokePath(geometry_.difference_path, solid.pen(plot_palette::difference, 1));
}

void CModelDataView2::DrawFitCaption(QPainter& painter, double w, double hu) const {
    const std::u16string text = FitCaption();
    TextFormat& f = large_text_format();
    f.text_alignment = Qt::AlignRight;
    // Reads the model without a test; OnRender calls this only when there is one.
    f.paragraph_alignment = sources_.model->is_emission() ? Qt::AlignTop : Qt::AlignBottom;
    draw_text(painter, f, QRectF(QPointF(0, 20), QPointF(w - 5, hu - 20)), Qt::white, text);
}

// The caption in a framed box at the bottom left.
void CModelDataView2::DrawCaption(QPainter& painter, double h) const {
    TextFormat& f = small_text_format();
    f.text_alignment = Qt::AlignLeft;
    f.paragraph_alignment = Qt::AlignTop;
    const QSizeF s = text_size(f, caption_);
    // The box is the text size plus 6 pixels each way, 3 on each side of the text, and stands 5
    // pixels from the left and bottom edges. As h is the full height, it lies over the difference
    // pane when that is shown.
    const QRectF box(QPointF(5, h - 11 - s.height()), QPointF(s.width() + 11, h - 5));
    painter.fillRect(box, QColor::fromRgbF(0, 128.f / 255, 128.f / 255, 0.5f));
    painter.setPen(solid_stroke_style().pen(Qt::white, 1));
    painter.drawRect(box);
    draw_text(painter, f, QRectF(box.topLeft() + QPointF(3, 3), s), Qt::white, caption_);
}

void CModelDataView2::DrawSelection(QPainter& painter) const {
    // Mouse positions are in device-independent pixels already.
    const PixelRect r = GetSelectionRect();
    painter.fillRect(QRectF(r.left, r.top, r.width(), r.height()), QColor(0, 0, 0, 128));
}

std::u16string CModelDataView2::FitCaption() const {
    if (!sources_.has_model()) return {};
    // A model that could not be evaluated has no χ².
    if (geometry_.model_left_out) return u"χ² = —";
    const PlotData& p = plot_;
    // The caption takes χ² and its spread from the same origin, either the stated fit or the
    // plot's own values, so the numbers belong together.
    const FitChi2 chi2 = stated_fit.value_or(FitChi2{p.chi2, p.chi2_reduced});
    const double sigma = stated_fit ? stated_fit->spread() : p.chi2_sigma;
    std::u16string text =
        fmt::format(u"χ² = {:.2f} ({:.3f}±{:.3f})\r\n", shown(chi2.chi2, chi2_place),
                    shown(chi2.reduced_chi2, chi2_place), shown(sigma));
    if (p.quality > 0) text += fmt::format(u"Q={:.0f}", shown(p.quality, chi2_place));
    return text;
}

// ---- Mouse

std::intptr_t CModelDataView2::Send(std::uint32_t code, const PlotNotify& record, int item) {
    Notify n;
    n.from = control_id_;
    n.code = code;
    n.item = item;
    n.point = mapToGlobal(record.pt);
    // Points to the caller's record, which lasts only for this call; a sink that needs the values
    // later has to copy them.
    n.record = &record;
    return sink_.OnNotify(n);
}

void CModelDataView2::ReportScriptLimit(std::string text) {
    // Done at once, not in the queued call, so that a paint in between does not run the script
    // into its limit again.
    LeaveOutModelUntilChange();
    // Queued, because this runs inside a paint and the owner may react by opening a window or
    // refreshing the plot. The text is held by the lambda, as the exception it came from is gone
    // by then, and with this as context Qt drops the call if the widget is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, text = std::move(text)] {
            Notify n;
            n.from = control_id_;
            n.code = plot_code::script_limit;
            n.record = &text;
            sink_.OnNotify(n);
        },
        Qt::QueuedConnection);
}

std::int64_t CModelDataView2::HitTestPoint(QPoint pos) const {
    if (!sources_.data || !plot_.bounds.valid()) return -1;
    const QTransform T = DataToPixel(QSizeF(size()), DifferenceShown());
    bool ok = false;
    const QTransform inv = T.inverted(&ok);
    if (!ok) return -1;
    const double xd = inv.map(QPointF(pos)).x();
    const std::span<const double> x = sources_.data->x().span();
    const std::vector<double>& y = plot_.data_y;
    // The loop below uses one index for both arrays, so unequal lengths give no hit.
    if (x.size() != y.size()) return -1;
    std::size_t i = 0;
    // Finds the first pair of neighbours with the position between them, which takes x to be
    // ascending. Testing i + 1 instead of size() - 1 also holds for an empty array.
    for (; i + 1 < x.size(); ++i)
        if (x[i] <= xd && xd <= x[i + 1]) break;
    // No pair was found: the position is left of the first point or right of the last, or there
    // are fewer than two points.
    if (i + 1 >= x.size()) return -1;
    auto dist2 = [&](std::size_t k) {
        const QPointF q = T.map(QPointF(x[k], y[k])) - QPointF(pos);
        return q.x() * q.x() + q.y() * q.y();
    };
    // Of the two neighbours the nearer on screen wins, the left one on a tie. Distances are
    // squared, so 100 stands for 10 pixels: an offset of (6, 7) gives 85 and hits, (6, 8) gives
    // 100 and does not.
    const double A = dist2(i), B = dist2(i + 1);
    if (A <= B) return A < 100 ? static_cast<std::int64_t>(i) : -1;
    return B < 100 ? static_cast<std::int64_t>(i + 1) : -1;
}

bool CModelDataView2::OnClick(QPoint pos, Qt::KeyboardModifiers modifiers) {
    // Tested before the hovered point, so a Ctrl+click on a point still reports coordinates.
    // Returning true tells mousePressEvent that the click is used up and no rubber band is to
    // start.
    if (modifiers & Qt::ControlModifier) {
        const QTransform inv = DataToPixel(QSizeF(size()), DifferenceShown()).inverted();
        const QPointF d = inv.map(QPointF(pos));
        Send(plot_code::ctrl_click, {pos, d.x(), d.y()});
        return true;
    }
    // The point is the one found by the last mouse move; this does not search again.
    if (hover_index_ < 0) return false;
    Send(plot_code::point_click, {QPoint(static_cast<int>(hover_index_), 0), 0, 0},
         static_cast<int>(hover_index_));
    return true;
}

void CModelDataView2::OnSelection(const PixelRect& r) {
    if (mouse_mode_ == mouse_select) {
        // An empty rectangle, such as a click without a drag, selects nothing. In zoom mode below
        // the same input resets the zoom.
        if (r.left >= r.right) return;
        const QTransform inv = DataToPixel(QSizeF(size()), DifferenceShown()).inverted();
        const double from = inv.map(QPointF(r.left, r.top)).x();
        const double to = inv.map(QPointF(r.right, r.bottom)).x();
        Send(plot_code::selection, {QPoint(r.right, r.bottom), from, to});
    } else if (mouse_mode_ == mouse_zoom) {
        ZoomRect& z = geometry_.zoom;
        if (r.left >= r.right) {
            z = ZoomRect();
        } else {
            const double W = width();
            // Worked out before z changes, because UpperHeight reads the zoom, and the rectangle
            // was drawn in the old pane.
            const double H = UpperHeight(height(), (flags & ShowDifference) != 0);
            // A copy, since z.x0 and z.y0 are overwritten before the second edges are worked out
            // from them.
            const ZoomRect o = z;
            // The new fractions lie inside the old: with x from 0.2 to 0.6 on 400 pixels, a
            // selection from 100 to 300 gives 0.2 + 100 * 0.4 / 400 = 0.3 and 0.2 + 300 * 0.4 /
            // 400 = 0.5.
            z.x0 = o.x0 + r.left * (o.x1 - o.x0) / W;
            z.x1 = o.x0 + r.right * (o.x1 - o.x0) / W;
            // Pixels count down and fractions up, so the lower edge of the rectangle becomes y0.
            z.y0 = o.y0 + (H - r.bottom) * (o.y1 - o.y0) / H;
            z.y1 = o.y0 + (H - r.top) * (o.y1 - o.y0) / H;
        }
        SetMouseMode(mouse_mode_);
        update();
    }
}

void CModelDataView2::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    // Clicks come first, so pressing on a hovered point reports it and does not begin a selection.
    if (OnClick(pos, event->modifiers())) return;
    ProcessMouse(*this, MouseEvent::press, pos, event->modifiers(), {});
}

void CModelDataView2::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // A move that the rubber band has used does not change the hovered point as well.
    if (ProcessMouse(*this, MouseEvent::move, pos, event->modifiers(), {})) return;
    tracking = true;
    if (plot_.bounds.valid() && !plot_.data_y.empty() && (flags & available_ & ShowData)) {
        const std::int64_t h = HitTestPoint(pos);
        // Repaints only when the hovered point changes, not at each move.
        if (h != hover_index_) {
            hover_index_ = h;
            update();
        }
    }
}

void CModelDataView2::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The selection handler is passed only here, so a selection takes effect on release and not
    // during the drag.
    ProcessMouse(*this, MouseEvent::release, event->position().toPoint(), event->modifiers(),
                 [this](const PixelRect& r) { OnSelection(r); });
}

void CModelDataView2::leaveEvent(QEvent*) {
    tracking = false;
    // Removes the ring and the value box, as no further move would arrive to clear them.
    if (hover_index_ != -1) {
        hover_index_ = -1;
        update();
    }
}

void CModelDataView2::resizeEvent(QResizeEvent*) { SetMouseMode(mouse_mode_); }

}  // namespace ost
