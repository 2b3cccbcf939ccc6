#include "app/ui/corr_grid.h"

#include "app/platform/qt_text.h"

#include <QHeaderView>
#include <cmath>

#include "app/document/model_state.h"
#include "core/text/shortest.h"

namespace ost {

CMatrixGrid::CMatrixGrid(int control_id, INotifySink& sink, QWidget* parent)
    : QTableWidget(parent), control_id_(control_id), sink_(sink) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setVisible(false);
}

void CMatrixGrid::Clear() {
    clearContents();
    setRowCount(0);
    setColumnCount(0);
    params_.clear();
    current_row_ = -1;
}

void CMatrixGrid::ResetColumns() { resizeColumnsToContents(); }

void CMatrixGrid::fill(const ModelState& doc, bool correlations) {
    Clear();
    for (std::size_t i = 0; i < doc.values.size(); ++i)
        if (doc.is_param_fitted(i)) params_.push_back(i);
    const DenseMatrix& m = correlations ? doc.covariance : doc.null_space;
    const std::size_t n = params_.size();
    setRowCount(static_cast<int>(n) + 2);
    setColumnCount(static_cast<int>(n) + 1);
    for (std::size_t r = 0; r < n; ++r) {
        const SubModel& s = doc.model.submodel_of_param(params_[r]);
        const QString name =
            to_qstring(s.subspec->paramDesc(params_[r] - s.first_param).name_view());
        setItem(static_cast<int>(r) + 2, 0, new QTableWidgetItem(name));
        for (std::size_t c = 0; c < n; ++c) {
            double v = 0;
            const std::size_t i = params_[r];
            const std::size_t j = params_[c];
            if (correlations && i < m.rows && j < m.columns) {
                const double d = std::sqrt(m(i, i) * m(j, j));
                v = d > 0 ? m(i, j) / d : 0;
            } else if (!correlations && r < m.rows && c < m.columns) {
                v = m(r, c);
            }
            setItem(static_cast<int>(r) + 2, static_cast<int>(c) + 1,
                    new QTableWidgetItem(QString::fromStdString(format_shortest(v))));
        }
    }
    SelectParameter(-1);
    ResetColumns();
}

void CMatrixGrid::SelectParameter(std::ptrdiff_t index) {
    for (std::size_t k = 0; k < params_.size(); ++k) {
        if (static_cast<std::ptrdiff_t>(params_[k]) == index) {
            current_row_ = static_cast<int>(k) + 2;
            selectRow(current_row_);
            return;
        }
    }
    current_row_ = -1;
    clearSelection();
}

std::intptr_t CMatrixGrid::OnCommand(std::uint32_t, std::uint32_t) { return 0; }

}  // namespace ost
