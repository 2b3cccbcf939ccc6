// CExtraGraphPanel: the panel beside the main plot that stacks distribution
// plots and the extra graphs of sub-spectra. This form holds no panes; it
// offers the operations the main window calls.
#pragma once

#include <QWidget>

#include "app/platform/notify.h"
#include "core/text/spectrum_estimate.h"

namespace ost {

class ILockInfo;
class SpectrumModel;

class CExtraGraphPanel : public QWidget {
    Q_OBJECT
public:
    CExtraGraphPanel(int control_id, INotifySink& sink, QWidget* parent = nullptr);

    int control_id() const { return control_id_; }
    // Makes the panes match the model.
    void Rebuild(const SpectrumModel& model, const IModelData& data, const ILockInfo& lock);
    void SetSources(DataRef values, DataRef covariance, DataRef reference);
    // Removes every pane.
    void RemoveAll();
    // Marks every view for recomputation and invalidates it.
    void Redraw();
    int PaneCount() const { return 0; }

private:
    int control_id_;
    INotifySink& sink_;
};

}  // namespace ost
