/*
 * Draws one distribution as values over point index, with error bars, weights, an optional
 * reference curve and two axes, and turns mouse actions into notifications to a sink. Assign and
 * SetSources store what to show and mark the layout dirty; the next OnRender lets PrepareLayout
 * rebuild the paths and arrays, and the Draw methods read them. The layout holds index, value and
 * unit coordinates, so the window size enters through the transforms at each use. Hit testing uses
 * the same layout and transforms, so it answers for the last prepared layout. Mouse handlers go
 * through ProcessMouse first and act themselves when it returns false.
 */
#include "app/ui/dist_view.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "app/document/model_state.h"
#include "app/figures/axis_ticks.h"
#include "app/ui/plot_drawing.h"
#include "core/fit/fit_workspace.h"
#include "core/model/spectrum_model.h"
#include "core/text/shortest.h"

namespace ost {

namespace {

// Teal is used for the axis lines, cyan for their labels and for the weight triangles.
const QColor teal = QColor::fromRgbF(0, 0.5f, 0.5f, 1);
const QColor cyan = QColor::fromRgbF(0, 1, 1, 1);

// The covariance element (i, i); 0 when the matrix does not reach it.
double diagonal(const span2d& cov, std::size_t i) { return i < cov.rows ? cov(i, i) : 0; }

// The pixel x of point index k.
double index_x(const QTransform& V, double k) { return V.map(QPointF(k, 0)).x(); }

}  // namespace

// The sink is kept by reference and called from the mouse handlers, so it must outlive the view.
CModelDistView::CModelDistView(int control_id, INotifySink& sink, QWidget* parent)
    : D2DWindow(parent), control_id_(control_id), sink_(sink) {
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    // An equilateral triangle of side 5 pixels with its centroid at the origin: the y values
    // 1.443, 1.443 and -2.887 add up to zero. Translating the painter to a point therefore centres
    // the mark on it. The two dots are centred the same way.
    layout_.triangle.moveTo(2.5, 1.4433756);
    layout_.triangle.lineTo(0, -2.8867512);
    layout_.triangle.lineTo(-2.5, 1.4433756);
    layout_.triangle.closeSubpath();
    layout_.dot.addEllipse(QPointF(0, 0), 3, 3);
    layout_.small_dot.addEllipse(QPointF(0, 0), 1.5, 1.5);
}

// The pointers are stored and used again at later paints, so model, data and lock must stay alive
// until the next Assign. The three sources are emptied because they belong to the former
// distribution; nothing but the background and the rubber band is drawn until SetSources brings
// new ones.
void CModelDistView::Assign(const IModel* model, const IModelData* data, const ILockInfo* lock,
                            std::uint64_t dist) {
    model_ = model;
    data_ = data;
    lock_ = lock;
    dist_ = dist;
    values_ = reference_ = covariance_ = DataRef();
    SetSelectionBounds({0, 0, width(), height()}, true);
    MarkDirty();
}

void CModelDistView::SetSources(DataRef values, DataRef covariance, DataRef reference) {
    values_ = values;
    covariance_ = covariance;
    reference_ = reference;
    MarkDirty();
}

void CModelDistView::MarkDirty() {
    layout_.dirty = true;
    update();
}

// Rebuilds the layout when it is dirty. The defaults are set before the early returns, so a model
// without distributions, missing values or a distribution of no points leaves empty arrays, and a
// NaN smoothness, which means no caption. The arrays filled in the loop have one entry per point,
// which the drawing and hit testing rely on when they index them by k.
void CModelDistView::PrepareLayout() {
    if (!layout_.dirty) return;
    DistPlotLayout& l = layout_;
    l.dirty = false;
    l.value_path = QPainterPath();
    l.reference_path = QPainterPath();
    l.values.clear();
    l.reference.clear();
    l.log_weights.clear();
    l.not_fitted.clear();
    l.smoothness = std::nan("");
    l.value_top = 1;
    l.weight_transform = QTransform(0.5, 0, 0, -0.4, 0.5, 0.5);
    const auto* d = dynamic_cast<const IDistParams*>(model_);
    if (!d || values_.empty()) return;
    const DistValues w = d->dist_weights(dist_);
    const std::size_t N = w.values.size();
    if (N == 0) return;
    const auto f = static_cast<std::size_t>(w.first);
    // The sources are indexed by parameter, and the distribution's points start at f: with f = 3,
    // point 2 reads element 5. An element past the end gives NaN instead of shortening the array.
    auto at = [&](const DataRef& r, std::size_t k) {
        return f + k < r.size() ? r.at(f + k) : std::nan("");
    };
    for (std::size_t k = 0; k < N; ++k) {
        l.values.push_back(static_cast<float>(at(values_, k)));
        // The weight shown is 1/s² for a stored s, kept here as its logarithm: s = 2 gives -2 ln 2
        // = -1.386, and HoveredPointText turns that back into 0.25. The sign of s has no effect.
        l.log_weights.push_back(static_cast<float>(-2 * std::log(std::fabs(w.values[k]))));
        if (!reference_.empty()) l.reference.push_back(static_cast<float>(at(reference_, k)));
        l.not_fitted.push_back(lock_ ? !lock_->is_param_fitted(f + k) : false);
    }
    if (data_) {
        // The smoothness is an extra; if its calculation throws, it stays NaN and the plot is
        // drawn without the χ² caption.
        try {
            l.smoothness = distribution_smoothness(*d, dist_, values_.span(), *data_);
        } catch (...) {
        }
    }
    double largest = 0;
    // The running maximum must be the first argument: std::max then keeps it when v is NaN, since
    // the comparison is false. The loop over the log weights below depends on the same order.
    for (float v : l.values) largest = std::max(largest, static_cast<double>(v));
    double u = largest;
    l.value_path.moveTo(0, l.values[0]);
    for (std::size_t k = 1; k < N; ++k) l.value_path.lineTo(static_cast<double>(k), l.values[k]);
    if (const span2d cov = square_matrix(covariance_); !cov.empty()) {
        for (std::size_t k = 0; k < N; ++k) {
            const double c = diagonal(cov, f + k);
            // Written as a negation so that a NaN variance is skipped along with zero and negative
            // ones. Points the matrix does not reach give 0 and get no error bar either.
            if (!(c > 0)) continue;
            const double s = std::sqrt(c), v = l.values[k], x = static_cast<double>(k);
            // One standard deviation to each side, with caps reaching 0.4 of an index step left
            // and right, so the caps of neighbours stay 0.2 apart. Each moveTo starts a separate
            // piece, which keeps the bars unconnected to the value curve in the same path.
            l.value_path.moveTo(x - 0.4, v - s);
            l.value_path.lineTo(x + 0.4, v - s);
            l.value_path.moveTo(x - 0.4, v + s);
            l.value_path.lineTo(x + 0.4, v + s);
            l.value_path.moveTo(x, v - s);
            l.value_path.lineTo(x, v + s);
            // An infinite bar end must not enter the scale.
            if (std::isfinite(v + s)) u = std::max(u, v + s);
        }
    }
    if (!l.reference.empty()) {
        l.reference_path.moveTo(0, l.reference[0]);
        for (std::size_t k = 1; k < N; ++k)
            l.reference_path.lineTo(static_cast<double>(k), l.reference[k]);
    }
    // Error bars up to half the largest value fit whole; a longer one, of a
    // point the fit hardly determines, would squeeze the others.
    l.value_top = largest > 0 ? std::min(u, 1.5 * largest) : 0.1;
    // The floor of 0.01 keeps the division by m defined when all log weights are zero, that is,
    // when all weights are 1.
    double m = 0.01;
    for (float g : l.log_weights) m = std::max(m, std::fabs(static_cast<double>(g)));
    const double sx = 1.0 / static_cast<double>(N + 1);
    // Maps into a unit square: point k goes to x = (k + 1) / (N + 1), log weight g to y = 0.5 -
    // 0.4 g / m. A weight of 1 lies at mid-height, larger ones above it, and the extremes stay
    // between 0.1 and 0.9.
    l.weight_transform = QTransform(sx, 0, 0, -0.4 / m, sx, 0.5);
    if (const auto* c = dynamic_cast<const Colors::ISubSpColor*>(model_))
        l.colour = c->subspec_color(d->dist_submodel_index(dist_));
}

QTransform CModelDistView::ValueToPixel() const { return ValueTransform(width(), height()); }

// Maps (point index, value) to pixels. Index -1 falls on the left edge and index N on the right:
// with N = 4 and W = 500 the points lie at x = 100, 200, 300 and 400. Value 0 goes to 0.95 H and
// value_top to top; the y scale is negative because pixel y grows downwards.
QTransform CModelDistView::ValueTransform(double W, double H) const {
    const double bottom = 0.95 * H;
    double top = 0.05 * H;
    if (!std::isnan(layout_.smoothness)) {
        // The caption's box (see OnRender) with a few pixels below it.
        const double caption_bottom = 20 + text_size(large_text_format(), u"χ²").height();
        // With H = 200 and a caption 20 pixels high, top moves from 10 to 44. In a low window the
        // cap at half the height keeps top above bottom, so the y scale does not turn over.
        top = std::min(std::max(top, caption_bottom + 4), 0.5 * H);
    }
    const double sx = W / static_cast<double>(std::max<std::size_t>(PointCount(), 1) + 1);
    return QTransform(sx, 0, 0, -(bottom - top) / layout_.value_top, sx, bottom);
}

// QTransform products apply the left factor first: the unit square of the layout is filled, then
// stretched to the window.
QTransform CModelDistView::WeightToPixel() const {
    return layout_.weight_transform * QTransform::fromScale(width(), height());
}

// The divisor for all percentages. It falls back to 1 for a model without an area, and for a total
// that is zero, negative or NaN, so callers can divide by it unchecked.
double CModelDistView::TotalArea() const {
    double total = 1;
    if (const auto* a = dynamic_cast<const IModelWithArea*>(model_); a && !values_.empty())
        total = a->total_area(values_.span());
    return total > 0 ? total : 1;
}

// Finds the point nearest in x and accepts it when its mark is less than 8 pixels away vertically.
// The value is tested before the weight, so it wins where both marks are close. The layout may
// still be empty before the first paint, hence the check on it.
DistHover CModelDistView::HitTest(QPoint p) const {
    if (!model_ || values_.empty() || layout_.values.empty()) return {};
    const QTransform V = ValueToPixel();
    const double x = V.inverted().map(QPointF(p)).x();
    const double r = std::round(x);
    // Positions that round to an index outside 0 to N - 1 hit nothing; the negated form also turns
    // away NaN before the cast to an integer.
    if (!(r >= 0 && r < static_cast<double>(PointCount()))) return {};
    const auto k = static_cast<std::size_t>(r);
    if (std::fabs(V.map(QPointF(r, layout_.values[k])).y() - p.y()) < 8)
        return {static_cast<std::int64_t>(k), DistHover::value};
    if (std::fabs(WeightToPixel().map(QPointF(r, layout_.log_weights[k])).y() - p.y()) < 8)
        return {static_cast<std::int64_t>(k), DistHover::weight};
    return {};
}

void CModelDistView::OnRender(RenderTarget& target, QColor& brush) {
    QPainter& painter = target.painter;
    painter.resetTransform();
    painter.fillRect(QRectF(QPointF(0, 0), target.size),
                     colorref_to_qcolor(plot_background_color()));
    const double W = target.size.width(), H = target.size.height();
    if (!model_ || values_.empty()) {
        DrawSelection(painter);
        return;
    }
    // Must come before PointCount and ValueTransform, which depend on the rebuilt layout.
    PrepareLayout();
    const double total = TotalArea();
    const auto* d = dynamic_cast<const IDistParams*>(model_);
    const std::size_t N = PointCount();
    if (!d || N == 0) {
        DrawSelection(painter);
        return;
    }
    const QTransform V = ValueTransform(W, H);
    const QTransform Wt = layout_.weight_transform * QTransform::fromScale(W, H);

    DrawPointRanges(painter, *d, V, H);
    // The χ² caption at the top left, where percent labels keep clear of it.
    std::u16string caption;
    QRectF caption_box;
    if (!std::isnan(layout_.smoothness)) {
        caption = fmt::format(u"χ² = {:.2f}", shown(layout_.smoothness, chi2_place));
        caption_box = QRectF(QPointF(3, 20), text_size(large_text_format(), caption));
    }
    const DistVarRange var = d->dist_var_range(dist_, values_.span());
    HoverText hover;
    // Equal ends would make DrawVariableAxis divide by zero, so both axes and the hover text are
    // left out then.
    if (var.from != var.to) {
        hover = HoveredPointText(var, total, V, Wt);
        DrawPercentAxis(painter, total, V, caption_box, W, H);
        DrawVariableAxis(painter, var, V, W, H);
    }
    DrawWeights(painter, Wt);
    DrawReference(painter, V);
    DrawValues(painter, V);
    if (!caption.empty()) {
        TextFormat& f = large_text_format();
        f.text_alignment = Qt::AlignLeft;
        f.paragraph_alignment = Qt::AlignTop;
        draw_text(painter, f, QRectF(QPointF(3, 20), QPointF(100, 100)), Qt::white, caption);
    }
    // Drawn after the curves and marks so that they do not cover the text.
    if (!hover.text.empty())
        draw_hover_box(target, Qt::white, small_text_format(), hover.at, hover.text);
    DrawSelection(painter);
    brush = Qt::white;
}

// The information ranges of the points, shaded one colour each.
void CModelDistView::DrawPointRanges(QPainter& painter, const IDistParams& d, const QTransform& V,
                                     double H) const {
    const PointRanges ranges = d.dist_point_ranges(dist_);
    // A range is shaded from the position of its first point to that of its last, not half a step
    // beyond. The colours repeat after seven ranges.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const double x0 = index_x(V, static_cast<double>(ranges[i].first));
        const double x1 = index_x(V, static_cast<double>(ranges[i].second));
        painter.fillRect(QRectF(QPointF(x0, 0), QPointF(x1, H)),
                         colorref_alpha(subspec_palette_color(i % 7), 0.3));
    }
}

// The hovered value or weight point's numbers and where they go; empty
// with fewer than two points or none hovered.
CModelDistView::HoverText CModelDistView::HoveredPointText(const DistVarRange& var, double total,
                                                           const QTransform& V,
                                                           const QTransform& Wt) const {
    const std::size_t N = PointCount();
    const double U = var.from, Vv = var.to;
    // The variable is spaced evenly over the points: from 0 to 2 with 5 points gives a step of
    // 0.5, so index 3 shows 1.5. A descending range gives a negative step.
    const double step = N > 1 ? (Vv - U) / static_cast<double>(N - 1) : 0;
    // The hover can be older than the layout, since Assign and SetSources leave it alone; the
    // index check keeps it from reading past a shorter distribution.
    if (!(N >= 2 && hover_.kind != DistHover::none && hover_.index < static_cast<std::int64_t>(N)))
        return {};
    const auto k = static_cast<std::size_t>(hover_.index);
    const double g = U + step * static_cast<double>(k);
    const double weight = std::exp(static_cast<double>(layout_.log_weights[k]));
    if (hover_.kind == DistHover::value) {
        // A variable called n would only repeat the point number, so its line is dropped.
        const std::u16string line =
            var.name == u"n" ? std::u16string()
                             : fmt::format(u"{} = {:.3f}\r\n", var.name, shown(g, number_place));
        return {fmt::format(u"n = {}\r\n{}p = {:.2f}%\r\nw = {:.4f}", k + 1, line,
                            shown(100 * layout_.values[k] / total), shown(weight, number_place)),
                V.map(QPointF(static_cast<double>(k), layout_.values[k]))};
    }
    return {fmt::format(u"{} = {:.3f}\r\nw = {:.4f}", var.name, shown(g, number_place),
                        shown(weight, number_place)),
            Wt.map(QPointF(static_cast<double>(k), layout_.log_weights[k]))};
}

// Lines of the percent of the total area, labelled at the left; a label
// that would run into the χ² caption is left out.
void CModelDistView::DrawPercentAxis(QPainter& painter, double total, const QTransform& V,
                                     const QRectF& caption_box, double W, double H) const {
    const StrokeStyle& solid = solid_stroke_style();
    TextFormat& f = small_text_format();
    f.text_alignment = Qt::AlignLeft;
    f.paragraph_alignment = Qt::AlignTop;
    double vmax = 0;
    for (float v : layout_.values) vmax = std::max(vmax, static_cast<double>(v));
    // The ticks are percentages; a tick t stands for the value t · total / 100, so with a total of
    // 50 the 20% line lies at value 10.
    const TickRun pr = axis_ticks(0, 100 * vmax / total, std::max(5.0, H / 50));
    const TickLabelForm pd = tick_label_form(pr);
    painter.setPen(solid.pen(teal, 1));
    for (double t : pr.values()) {
        const double y = V.map(QPointF(0, t * total / 100)).y();
        if (y <= 3) continue;
        painter.setPen(solid.pen(teal, 1));
        painter.drawLine(QPointF(0, y), QPointF(W, y));
        const std::u16string label = format_tick_label(t, pd) + u"%";
        const QRectF box(QPointF(2, y + 2), text_size(f, label));
        // Only the label is skipped; its line has been drawn already. Without a caption the box is
        // empty and intersects nothing.
        if (box.adjusted(-2, -2, 2, 2).intersects(caption_box)) continue;
        draw_text(painter, f, QRectF(QPointF(2, y + 2), QPointF(W, H)), cyan, label);
    }
}

// Lines of the distributed variable, labelled at the top; the first label
// is the variable's name.
void CModelDistView::DrawVariableAxis(QPainter& painter, const DistVarRange& var,
                                      const QTransform& V, double W, double H) const {
    const std::size_t N = PointCount();
    const double U = var.from, Vv = var.to;
    // Variable value g to point index through (U, 0) and (V, N − 1).
    double g0 = U, i0 = 0, g1 = Vv, i1 = static_cast<double>(N - 1);
    // The ends are put in ascending order for axis_ticks, and the indices are swapped with them so
    // that each value still maps to its own point.
    if (Vv < U) {
        std::swap(g0, g1);
        std::swap(i0, i1);
    }
    // When the variable is the point number itself, the axis is extended to n = 0 at index -1, the
    // left window edge. The mapping is unchanged: n = 5 still gives index -1 + 5 = 4.
    if (var.name == u"n" && g0 == 1 && g1 == static_cast<double>(N)) {
        g0 = 0;
        i0 = -1;
    }
    auto index_of = [&](double g) { return i0 + (g - g0) * (i1 - i0) / (g1 - g0); };
    const StrokeStyle& solid = solid_stroke_style();
    TextFormat& f = small_text_format();
    f.text_alignment = Qt::AlignLeft;
    f.paragraph_alignment = Qt::AlignTop;
    const TickRun vr = axis_ticks(g0, g1, W / 40);
    const TickLabelForm vd = tick_label_form(vr);
    bool first = true;
    for (double g : vr.values()) {
        const double x = index_x(V, index_of(g));
        painter.setPen(solid.pen(teal, 1));
        painter.drawLine(QPointF(x, 0), QPointF(x, H));
        draw_text(painter, f, QRectF(QPointF(x + 2, 0), QPointF(W, H)), cyan,
                  first ? var.name : format_tick_label(g, vd));
        first = false;
    }
}

// A triangle at every point's log weight, the hovered one bold.
void CModelDistView::DrawWeights(QPainter& painter, const QTransform& Wt) const {
    const StrokeStyle& solid = solid_stroke_style();
    for (std::size_t k = 0; k < PointCount(); ++k) {
        const bool hovered =
            hover_.kind == DistHover::weight && hover_.index == static_cast<std::int64_t>(k);
        const QPointF at = Wt.map(QPointF(static_cast<double>(k), layout_.log_weights[k]));
        // The position is mapped by hand and the painter merely translated, because drawing the
        // triangle through Wt would stretch it by the unequal x and y scales.
        painter.setTransform(QTransform::fromTranslate(at.x(), at.y()));
        painter.strokePath(layout_.triangle, solid.pen(cyan, hovered ? 3 : 1));
    }
}

// The zero line and, when there is one, the reference with its points.
void CModelDistView::DrawReference(QPainter& painter, const QTransform& V) const {
    const StrokeStyle& solid = solid_stroke_style();
    painter.setTransform(V);
    painter.setPen(solid.pen(QColor::fromRgbF(0.75f, 0.75f, 0.75f, 1), 1));
    // Indices -1 and N are the window edges, so running from -2 to N + 2 carries the line across
    // the full width.
    painter.drawLine(QPointF(-2, 0), QPointF(static_cast<double>(PointCount()) + 2, 0));
    if (layout_.reference_path.isEmpty()) return;
    const QColor c = colorref_alpha(layout_.colour, 0.5);
    painter.strokePath(layout_.reference_path, solid.pen(c, 1));
    for (std::size_t k = 0; k < layout_.reference.size(); ++k) {
        const QPointF at = V.map(QPointF(static_cast<double>(k), layout_.reference[k]));
        painter.setTransform(QTransform::fromTranslate(at.x(), at.y()));
        painter.fillPath(layout_.small_dot, c);
    }
}

// The values with their error bars, a dot at every point (grey when not
// fitted) and the hovered one ringed.
void CModelDistView::DrawValues(QPainter& painter, const QTransform& V) const {
    const StrokeStyle& solid = solid_stroke_style();
    const std::size_t N = PointCount();
    const QColor colour = colorref_alpha(layout_.colour, 1);
    painter.setTransform(V);
    painter.strokePath(layout_.value_path, solid.pen(colour, 1));
    for (std::size_t k = 0; k < N; ++k) {
        const QPointF at = V.map(QPointF(static_cast<double>(k), layout_.values[k]));
        painter.setTransform(QTransform::fromTranslate(at.x(), at.y()));
        painter.fillPath(layout_.dot,
                         layout_.not_fitted[k] ? QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1) : colour);
    }
    // The ring's centre is already in pixels, so the value transform or the last dot's translation
    // must be gone. The caption drawn next uses pixel coordinates too.
    painter.resetTransform();
    if (hover_.kind == DistHover::value && hover_.index < static_cast<std::int64_t>(N)) {
        const auto k = static_cast<std::size_t>(hover_.index);
        painter.setPen(solid.pen(colour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(V.map(QPointF(static_cast<double>(k), layout_.values[k])), 5.0, 5.0);
    }
}

// The rubber band, except while painting.
void CModelDistView::DrawSelection(QPainter& painter) const {
    if (paint_ || !(HasCapture() || Reporting())) return;
    painter.resetTransform();
    const PixelRect r = GetSelectionRect();
    painter.fillRect(QRectF(r.left, r.top, r.width(), r.height()), QColor(0, 0, 0, 128));
}

// ---- Mouse

std::intptr_t CModelDistView::Send(std::uint32_t code, DistViewNotify record) {
    record.dist = dist_;
    Notify n;
    n.from = control_id_;
    n.code = code;
    n.item = code == dist_code::hover || code == dist_code::click ? record.where.x() : -1;
    n.point = mapToGlobal(record.where);
    n.record = &record;
    return sink_.OnNotify(n);
}

// Notifies on changes only, so moving within one point's reach stays silent. The sink learns the
// index of a hovered value point; a weight point or no point is reported as -1.
void CModelDistView::SetHover(DistHover h) {
    if (h == hover_) return;
    hover_ = h;
    update();
    Send(dist_code::hover,
         {QPoint(h.kind == DistHover::value ? static_cast<int>(h.index) : -1, 0), 0, 0, 0});
}

// Ends a left-button gesture. A painting drag has already reported its positions while moving, so
// it just finishes here. A rectangle with any extent is a selection, an empty one a click, which
// counts only on a value point.
void CModelDistView::OnSelection(const PixelRect& r) {
    if (paint_) {
        paint_ = false;
        return;
    }
    if (r.left != r.right || r.top != r.bottom) {
        // The ends are sent as fractional point indices, not rounded: with 4 points in 500 pixels,
        // a band from x = 150 to 320 gives 0.5 to 2.2.
        const QTransform inv = ValueToPixel().inverted();
        Send(dist_code::selection, {release_point_, inv.map(QPointF(r.left, r.top)).x(),
                                    inv.map(QPointF(r.right, r.bottom)).x(), 0});
    } else if (hover_.kind == DistHover::value) {
        Send(dist_code::click, {QPoint(static_cast<int>(hover_.index), 0), 0, TotalArea(), 0});
    }
}

void CModelDistView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (ProcessMouse(*this, MouseEvent::press, event->position().toPoint(), event->modifiers(), {}))
        return;
    // Ctrl with the left button starts painting; moves then send positions and the rubber band
    // stays hidden.
    paint_ = (event->modifiers() & Qt::ControlModifier) != 0;
}

void CModelDistView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (ProcessMouse(*this, MouseEvent::move, p, event->modifiers(), {})) return;
    tracking = true;
    if (paint_) {
        SetHover({});
        // Painting reports the fractional point index as x and the value under the cursor as y.
        const QPointF d = ValueToPixel().inverted().map(QPointF(p));
        Send(dist_code::paint, {QPoint(), d.x(), d.y(), 0});
    } else {
        SetHover(HitTest(p));
    }
}

void CModelDistView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        // A right release carries both the widget position and the plot coordinates under it.
        const QPointF d = ValueToPixel().inverted().map(QPointF(p));
        Send(dist_code::context, {p, d.x(), d.y(), 0});
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Has to be stored before ProcessMouse, whose callback OnSelection sends it with the
    // selection.
    release_point_ = p;
    if (ProcessMouse(*this, MouseEvent::release, p, event->modifiers(),
                     [this](const PixelRect& r) { OnSelection(r); }))
        return;
    paint_ = false;
}

// Leaving the window ends painting and clears the hover, which tells the sink unless nothing was
// hovered.
void CModelDistView::leaveEvent(QEvent*) {
    tracking = false;
    paint_ = false;
    SetHover({});
}

// Just the selection bounds depend on the size here; the layout need not be marked dirty, since
// its coordinates are free of pixels.
void CModelDistView::resizeEvent(QResizeEvent*) {
    if (model_) SetSelectionBounds({0, 0, width(), height()}, true);
}

}  // namespace ost
