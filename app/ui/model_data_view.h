// CModelDataView2: the main spectrum plot. This form keeps the sources,
// flags, mouse mode and highlight the main window sets and paints the plot
// background; it offers the operations the window calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/notify.h"
#include "app/ui/d2d_window.h"

namespace ost {

class IModel;
class IModelData;
class ILockInfo;
struct SpectrumEstimate;

struct PlotSourcePointers {
    const IModel* model = nullptr;
    const IModelData* data = nullptr;
    const std::vector<double>* values = nullptr;
    const ILockInfo* lock = nullptr;
    const SpectrumEstimate* estimate = nullptr;
};

class CModelDataView2 : public D2DWindow {
public:
    // Mouse modes: none, x-range selection, zoom.
    enum MouseMode { mouse_none = 0, mouse_select = 1, mouse_zoom = 2 };

    CModelDataView2(int control_id, INotifySink& sink, QWidget* parent = nullptr);

    int control_id() const { return control_id_; }

    // Any argument may be null; all null empties the plot.
    void SetSources(const IModel* model, const IModelData* data, const std::vector<double>* values,
                    const ILockInfo* lock, const SpectrumEstimate* estimate);
    const PlotSourcePointers& sources() const { return sources_; }
    // Recomputes and paints now, or invalidates.
    void Refresh(bool now);
    void SetMouseMode(int mode) { mouse_mode_ = mode; }
    int GetMouseMode() const { return mouse_mode_; }
    void SetCaption(std::u16string caption) { caption_ = std::move(caption); }

    std::uint32_t flags = 0;
    int selected_subspec = -1;
    // {sub-spectrum position, distribution point} shown highlighted.
    std::optional<std::pair<int, int>> highlight;

protected:
    void OnRender(RenderTarget& target, QColor& brush) override;

private:
    int control_id_;
    INotifySink& sink_;
    PlotSourcePointers sources_;
    int mouse_mode_ = mouse_zoom;
    std::u16string caption_;
};

}  // namespace ost
