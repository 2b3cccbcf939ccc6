// CCorrGrid and CNullspaceGrid: the "Correlations" and "SVD Vectors" pages.
// This form lists the fitted parameters and the last fit's matrix rows,
// read-only, with the operations the main window calls. Rows 0 and 1 are
// headings; row r ≥ 2 is the listed parameter r − 2.
#pragma once

#include <QTableWidget>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/platform/notify.h"

namespace ost {

class ModelState;

class CMatrixGrid : public QTableWidget {
    Q_OBJECT
public:
    CMatrixGrid(int control_id, INotifySink& sink, QWidget* parent = nullptr);

    int control_id() const { return control_id_; }
    // The global indices of the listed parameters.
    const std::vector<std::size_t>& Parameters() const { return params_; }
    int GetItemCount() const { return rowCount(); }
    int GetCurrentRow() const { return current_row_; }

    // Empties the texts, the lists and the matrix.
    void Clear();
    void ResetColumns();
    // The row of that parameter becomes current, whole; an index not
    // listed clears the selection.
    void SelectParameter(std::ptrdiff_t index);
    std::intptr_t OnCommand(std::uint32_t id, std::uint32_t code);

protected:
    // Fills the rows from the document's fitted parameters and a matrix.
    void fill(const ModelState& doc, bool correlations);

private:
    int control_id_;
    INotifySink& sink_;
    std::vector<std::size_t> params_;
    int current_row_ = -1;
};

class CCorrGrid : public CMatrixGrid {
    Q_OBJECT
public:
    using CMatrixGrid::CMatrixGrid;
    void Update(const ModelState& doc) { fill(doc, true); }
};

class CNullspaceGrid : public CMatrixGrid {
    Q_OBJECT
public:
    using CMatrixGrid::CMatrixGrid;
    void Update(const ModelState& doc) { fill(doc, false); }
};

}  // namespace ost
