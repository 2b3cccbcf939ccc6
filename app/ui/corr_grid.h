// CCorrGrid and CNullspaceGrid: the "Correlations" and "SVD Vectors" pages.
// Read-only grids over the fitted parameters of the last fit: rows 0 and 1
// are column headings, columns 0–2 row headings (number, owner, name);
// row r ≥ 2 is the listed parameter r − 2. Rows are selected whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/document/model_state.h"
#include "app/ui/grid.h"

namespace ost {

class CMatrixGrid : public CGrid {
    Q_OBJECT
public:
    CMatrixGrid(int control_id, INotifySink& sink, QWidget* parent = nullptr);

    // The global indices of the listed parameters.
    const std::vector<std::size_t>& Parameters() const { return params_; }

    // Empties the lists and the matrix (no rows, no columns).
    void Clear();
    // Deletes every column, inserts the needed ones, sets the item count
    // and auto-sizes.
    void ResetColumns();
    // The row of that parameter becomes current, whole; an index not
    // listed clears the selection.
    void SelectParameter(std::ptrdiff_t index);

    int GetFirstEditColumn(int) override { return 0; }
    int GetLastEditColumn(int) override { return -1; }
    void OnSelectionChanged(int row) override;
    void NotifySelection() override { OnSelectionChanged(GetCurrentRow()); }

protected:
    // Lists the fitted parameters of the document with their owners.
    void list_parameters(const ModelState& doc);
    virtual int NeededColumns() const = 0;
    // Back colour of the row headings of parameter row r ≥ 2.
    bool heading_color(int row, int column, QColor& color) const;
    // Text of the row headings (columns 0–2); nothing when empty.
    std::optional<std::u16string> heading_text(int row, int column) const;
    // After a new matrix: redrawn, no current row, columns made anew.
    void ShowFromTop();

    struct Listed {
        std::u16string owner;
        std::uint32_t owner_color = 0;
        std::u16string name;
        std::size_t index = 0;
    };
    std::vector<Listed> listed_;
    std::vector<std::size_t> params_;
    DenseMatrix matrix_;
    bool has_data_ = false;  // cleared grids have no rows and no columns
};

class CCorrGrid : public CMatrixGrid {
    Q_OBJECT
public:
    using CMatrixGrid::CMatrixGrid;
    // The correlations of the document's covariance; none (no rows) when
    // it holds none or does not hold for the model.
    void Update(const ModelState& doc);
    std::optional<std::u16string> GetCellText(int row, int column) override;
    void GetCellBackColor(int row, int column, QColor& color) override;

protected:
    int NeededColumns() const override { return static_cast<int>(listed_.size()) + 3; }

private:
    // r of parameters i and j; nothing when either variance is 0.
    std::optional<double> correlation(std::size_t i, std::size_t j) const;
};

class CNullspaceGrid : public CMatrixGrid {
    Q_OBJECT
public:
    using CMatrixGrid::CMatrixGrid;
    // The fit's singular vectors; none (no rows) while its covariance does
    // not hold for the model.
    void Update(const ModelState& doc);
    std::optional<std::u16string> GetCellText(int row, int column) override;
    void GetCellBackColor(int row, int column, QColor& color) override;

protected:
    int NeededColumns() const override { return static_cast<int>(singular_.size()) + 3; }

private:
    std::vector<double> singular_;
};

}  // namespace ost
