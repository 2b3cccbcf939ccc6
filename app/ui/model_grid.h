// CModelGrid: the "Initial parameters" and "Fit results" pages. This form
// lists each sub-spectrum's parameters with their values, read-only; it
// offers the operations the main window calls (refresh, cell cursor,
// option bits, forwarded clipboard commands).
#pragma once

#include <QTableWidget>
#include <cstdint>
#include <vector>

#include "app/platform/notify.h"

namespace ost {

class ModelState;

class CModelGrid : public QTableWidget {
    Q_OBJECT
public:
    enum Option : unsigned {
        editing = 1u << 0,      // values edited, rows dropped
        show_errors = 1u << 2,  // the fit's errors beside the values
        round_results = 1u << 5,
    };
    // Which values the grid shows.
    enum class Values { committed, shown };

    CModelGrid(ModelState& doc, Values values, int control_id, INotifySink& sink,
               QWidget* parent = nullptr);

    int control_id() const { return control_id_; }
    unsigned options = 0;

    // Reads the document again; rows_rebuilt: the model's structure changed.
    void Refresh(bool rows_rebuilt);
    // Row of the selected sub-spectrum or expression; -1 none.
    int GetSelectedRow() const { return current_row_; }
    // Column of the current cell within its row's editable range; -1 when
    // the whole row is selected.
    int GetCurrentColumn() const { return current_column_; }
    void SetCurrentCell(int row, int column);
    // Cut, copy and paste (993, 991, 992).
    std::intptr_t OnCommand(std::uint32_t id, std::uint32_t code);

private:
    ModelState& doc_;
    Values values_;
    int control_id_;
    INotifySink& sink_;
    int current_row_ = -1;
    int current_column_ = -1;
};

}  // namespace ost
