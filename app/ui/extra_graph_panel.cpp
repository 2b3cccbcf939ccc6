#include "app/ui/extra_graph_panel.h"

namespace ost {

CExtraGraphPanel::CExtraGraphPanel(int control_id, INotifySink& sink, QWidget* parent)
    : QWidget(parent), control_id_(control_id), sink_(sink) {}

void CExtraGraphPanel::Rebuild(const SpectrumModel&, const IModelData&, const ILockInfo&) {}

void CExtraGraphPanel::SetSources(DataRef, DataRef, DataRef) {}

void CExtraGraphPanel::RemoveAll() {}

void CExtraGraphPanel::Redraw() { update(); }

}  // namespace ost
