#include "app/ui/model_data_view.h"

#include <QPainter>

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

void CModelDataView2::OnRender(RenderTarget& target, QColor& brush) {
    brush = colorref_to_qcolor(plot_background_color());
    target.painter.fillRect(QRectF(QPointF(0, 0), target.GetSize()), brush);
}

}  // namespace ost
