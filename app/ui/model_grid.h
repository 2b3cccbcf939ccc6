// CModelGrid: the model of the open document as a grid, one row per
// sub-spectrum, then one per named expression. The main window owns two:
// "Initial parameters" (editable: values typed or rolled with the wheel,
// lock images that toggle the fit flags, rows cut, pasted and dropped) and
// "Fit results" (read-only, the displayed values with their errors).
// Every change goes through ModelState and is undoable; the grid then
// tells its parent with the codes below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QMimeData>

#include "app/document/undo_stack.h"
#include "app/platform/clipboard.h"
#include "app/ui/grid.h"

namespace ost {

// CDataObject: the data of a dragged model-grid row. The text travels under
// its custom format and as plain text; inside the program the object also
// carries the dragged row's index among its kind (−1 when not set) and
// takes back the row the drop produced (−1 when none).
class CDataObject : public QMimeData {
    Q_OBJECT
public:
    void set(std::u16string_view format, std::u16string_view text, std::int64_t source) {
        put_text_in_mime(*this, format, text);
        source_ = source;
    }
    std::int64_t source() const { return source_; }
    int drop_result() const { return drop_result_; }
    void set_drop_result(int row) { drop_result_ = row; }

private:
    std::int64_t source_ = -1;
    int drop_result_ = -1;
};

// Whether the data hold a sub-spectrum's or an expression's row text.
bool offers_row_text(const QMimeData* mime);

// The error box "Cyclic dependecy: …" naming the nodes of a cycle.
void show_cycle_message(QWidget* owner, std::u16string_view cycle);
// The error box of an edit the document refused, its text saying why.
void show_refusal_message(QWidget* owner, std::string_view why);

class ModelState;
struct SubModel;
struct ValueWithError;

// Notification codes of the model grids.
namespace grid_code {
inline constexpr std::uint32_t values_changed = 768;
inline constexpr std::uint32_t selection_changed = 2000;
inline constexpr std::uint32_t lock_toggled = 0x8000;
inline constexpr std::uint32_t context_menu = 0x8001;
inline constexpr std::uint32_t activated = 0x8002;
inline constexpr std::uint32_t rows_changed = 0x8003;
}  // namespace grid_code

class CModelGrid : public CGrid {
    Q_OBJECT
public:
    enum Option : unsigned {
        editing = 1u << 0,        // cells edited, rows cut, pasted and dropped
        preview = 1u << 1,        // a wheel value awaits commit or cancel
        show_errors = 1u << 2,    // the fit results are valid
        editable = 1u << 3,       // lock images shown and clickable
        results = 1u << 4,        // reads the displayed values
        round_results = 1u << 5,  // errors rounded by their own digits only
    };
    // Which values the grid shows.
    enum class Values { committed, shown };

    CModelGrid(ModelState& doc, Values values, int control_id, INotifySink& sink,
               QWidget* parent = nullptr);
    ~CModelGrid() override;

    unsigned options = 0;

    // Reads the document again; rows_rebuilt: the model's structure changed.
    void Refresh(bool rows_rebuilt);
    int GetSelectedRow() const { return GetCurrentRow(); }

    // ---- Cell operations
    std::optional<std::u16string> GetCellText(int row, int column) override;
    int GetCellImage(int row, int column) override;
    int GetFirstEditColumn(int row) override;
    int GetLastEditColumn(int row) override;
    void GetCellBackColor(int row, int column, QColor& color) override;
    void GetCellTextColor(int row, int column, QColor& color) override;
    EditInfo GetEditInfo(int row, int column) override;
    bool OnEditWheel(int row, int column, std::u16string& text, int delta) override;
    void SetCellText(int row, int column, std::u16string_view text) override;
    void CancelEdit(int row, int column) override;
    void OnCellClick(int row, int column) override;
    void OnCellRightClick(int row, QPoint screen) override;
    void OnSelectionChanged(int row) override;
    void NotifySelection() override;
    void OnItemActivate(int row, int column) override;
    void CutRow() override;
    void CopyRow() override;
    void PasteRow() override;
    void BeginDrag(int row, int column) override;

    // ---- Drag and drop
    // The data a drag of that row carries; null for a row that drags
    // nothing. Ctrl held: copy, else move.
    QMimeData* MakeDragData(int row) const;
    // Drops a sub-spectrum or expression text on a row; source: the dragged
    // row's index among its kind (−1 for a copy or foreign text). The row
    // produced, or −1 with nothing changed.
    int DropText(int row, bool expression, std::u16string_view text, std::int64_t source);

    // The wheel step of a parameter kind; 0 or less: no wheel change.
    static double kind_step(int kind);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    const std::vector<double>& Values_() const;
    // The sub-spectrum of a row; null for expression rows and beyond.
    const SubModel* SubOfRow(int row) const;
    bool IsLinked(const SubModel& sub, std::size_t k) const;
    // The sub-spectrum whose own shape parameter k (not linked) the cell
    // shows; null for any other cell.
    const SubModel* OwnParamCell(int row, int column, std::size_t& k) const;
    // Values are typed and rolled with the wheel in this grid.
    bool ValuesEditable() const;
    void WithdrawPreview();
    void Send(std::uint32_t code, int item = -1, int sub_item = 0, QPoint point = {});
    // The value of named expression e, with its error when asked: all
    // expressions are evaluated together, once for the values, compiled
    // forms and covariance shown, so that no cell runs a chain of them.
    ValueWithError ExpressionValue(std::size_t e, bool errors);

    // The names and texts of the expression rows (columns 0 and 1).
    std::vector<std::u16string> ExpressionLabels() const;

    ModelState& doc_;
    bool committed_;
    // ExpressionLabels when the first columns were last sized to them.
    std::vector<std::u16string> sized_labels_;
    // The record the wheel preview pushed; withdrawing undoes only that one.
    std::weak_ptr<ChangeRecordBase> preview_record_;
    Qt::DropActions drag_allowed_ = Qt::IgnoreAction;
    // What ExpressionValue computed and from what; Refresh drops it.
    struct ExpressionValues {
        bool valid = false;
        bool errors = false;
        std::uint64_t graph_build = 0;  // the model's graph: its compiled forms
        std::vector<double> params;
        std::vector<std::size_t> read;   // the parameters the expressions read
        std::vector<double> covariance;  // their block of it, with errors
        std::vector<ValueWithError> values;
    } expression_values_;
};

}  // namespace ost
