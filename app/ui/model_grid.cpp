#include "app/ui/model_grid.h"

#include <QHeaderView>

#include "app/document/model_state.h"
#include "app/platform/qt_text.h"
#include "core/text/shortest.h"

namespace ost {

CModelGrid::CModelGrid(ModelState& doc, Values values, int control_id, INotifySink& sink,
                       QWidget* parent)
    : QTableWidget(parent), doc_(doc), values_(values), control_id_(control_id), sink_(sink) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setVisible(false);
}

void CModelGrid::Refresh(bool) {
    const std::vector<double>& v = values_ == Values::committed ? doc_.values : doc_.shown_values;
    const SpectrumModel& m = doc_.model;
    std::size_t columns = 0;
    for (const SubModelPtr& s : m.subspecs) columns = std::max(columns, s->param_count);
    setColumnCount(static_cast<int>(columns) + 1);
    setRowCount(static_cast<int>(m.subspecs.size()));
    for (std::size_t r = 0; r < m.subspecs.size(); ++r) {
        const SubModel& s = *m.subspecs[r];
        setItem(static_cast<int>(r), 0, new QTableWidgetItem(to_qstring(s.subspec->name())));
        for (std::size_t k = 0; k < columns; ++k) {
            QString text;
            if (k < s.param_count) {
                const std::size_t i = s.first_param + k;
                text = to_qstring(s.subspec->paramDesc(k).name_view()) + QStringLiteral(" = ") +
                       (i < v.size() ? QString::fromStdString(format_shortest(v[i])) : QString());
            }
            setItem(static_cast<int>(r), static_cast<int>(k) + 1, new QTableWidgetItem(text));
        }
    }
    resizeColumnsToContents();
}

void CModelGrid::SetCurrentCell(int row, int column) {
    if (row < 0 || row >= rowCount()) {
        current_row_ = -1;
        current_column_ = -1;
        clearSelection();
        return;
    }
    current_row_ = row;
    current_column_ = column;
    selectRow(row);
}

std::intptr_t CModelGrid::OnCommand(std::uint32_t, std::uint32_t) { return 0; }

}  // namespace ost
