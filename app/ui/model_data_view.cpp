#include "app/ui/model_data_view.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <vector>

#include "core/model/model_interfaces.h"
#include "core/text/spectrum_estimate.h"

namespace ost {

CModelDataView2::CModelDataView2(int control_id, INotifySink& sink, QWidget* parent)
    : D2DWindow(parent), control_id_(control_id), sink_(sink) {}

void CModelDataView2::SetSources(const IModel* model, const IModelData* data,
                                 const std::vector<double>* values, const ILockInfo* lock,
                                 const SpectrumEstimate* estimate) {
    sources_ = {model, data, values, lock, estimate};
    Refresh(false);
}

void CModelDataView2::Refresh(bool now) {
    if (now)
        Paint();
    else
        update();
}

// This form draws the data points and the model curve over the whole
// range, without axes.
void CModelDataView2::OnRender(RenderTarget& target, QColor& brush) {
    brush = colorref_to_qcolor(plot_background_color());
    QPainter& p = target.painter;
    p.fillRect(QRectF(QPointF(0, 0), target.GetSize()), brush);
    if (!sources_.data) return;
    const std::span<const double> xa = sources_.data->x().span();
    const std::span<const double> y = sources_.data->y().span();
    const std::size_t n = std::min(xa.size(), y.size());
    if (n < 2) return;
    std::vector<double> model(n);
    const std::vector<double> xs(xa.begin(), xa.begin() + static_cast<std::ptrdiff_t>(n));
    const bool with_model = sources_.model && sources_.values &&
                            sources_.values->size() == sources_.model->param_count() &&
                            sources_.model->param_count() > 0;
    if (with_model) {
        try {
            sources_.model->calc(xs, *sources_.values, model);
        } catch (...) {
            model.clear();
        }
    }
    const auto [min_y, max_y] =
        std::minmax_element(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    double lo = *min_y;
    double hi = *max_y;
    if (!(hi > lo)) hi = lo + 1;
    const double margin = 0.05 * (hi - lo);
    lo -= margin;
    hi += margin;
    const QSizeF size = target.GetSize();
    auto px = [&](std::size_t i) { return (xs[i] - xs[0]) / (xs[n - 1] - xs[0]) * size.width(); };
    auto py = [&](double v) { return (hi - v) / (hi - lo) * size.height(); };
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(dotted_stroke_style().pen(plot_palette::data, 3));
    for (std::size_t i = 0; i < n; ++i) p.drawPoint(QPointF(px(i), py(y[i])));
    if (with_model && model.size() == n) {
        QPainterPath path;
        path.moveTo(px(0), py(model[0]));
        for (std::size_t i = 1; i < n; ++i) path.lineTo(px(i), py(model[i]));
        p.setPen(solid_stroke_style().pen(QColor(255, 255, 0), 1.5));
        p.drawPath(path);
    }
}

}  // namespace ost
