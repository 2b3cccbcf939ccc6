// CGrid: the base of every table of the program. A report-style list over
// an item count whose cell texts, colours, images and editing rules come
// from virtual operations of the derived class, with a one-cell cursor
// (current row and current column, −1 for the whole row), a single-line
// in-place editor, its own drawing of every cell, keyboard and mouse
// navigation between cells, the cell clipboard and row-level cut, copy and
// paste, and the start of drag and drop. GUI thread only.
#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QTableView>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/notify.h"

namespace ost {

class CGrid : public QTableView {
    Q_OBJECT
public:
    // What the in-place editor starts from.
    struct EditInfo {
        std::u16string text;
        bool editable = false;
    };

    // The in-place editor: Enter commits, Escape cancels, a focus loss
    // commits (queued), the wheel asks the grid.
    class CGridEdit : public QLineEdit {
    public:
        explicit CGridEdit(CGrid& grid);

    protected:
        void keyPressEvent(QKeyEvent* e) override;
        void focusOutEvent(QFocusEvent* e) override;
        void wheelEvent(QWheelEvent* e) override;

    private:
        CGrid& grid_;
    };

    // sink may be null (a grid that notifies nobody).
    CGrid(int control_id, INotifySink* sink, QWidget* parent = nullptr);
    ~CGrid() override;

    int control_id() const { return control_id_; }

    // ---- The cell operations of the derived class
    // Nothing for an empty cell.
    virtual std::optional<std::u16string> GetCellText(int row, int column) = 0;
    virtual int GetCellImage(int row, int column);
    virtual int GetFirstEditColumn(int row);
    virtual int GetLastEditColumn(int row);
    virtual void GetCellBackColor(int row, int column, QColor& color);
    virtual void GetCellTextColor(int row, int column, QColor& color);
    virtual EditInfo GetEditInfo(int row, int column);
    // true when text was replaced.
    virtual bool OnEditWheel(int row, int column, std::u16string& text, int delta);
    virtual void SetCellText(int row, int column, std::u16string_view text);
    virtual void CancelEdit(int row, int column);
    virtual void OnCellClick(int row, int column);
    virtual void OnCellRightClick(int row, QPoint screen);
    virtual void OnSelectionChanged(int row);
    virtual void NotifySelection();
    virtual void OnItemActivate(int row, int column);
    virtual void CutRow();
    virtual void CopyRow();
    virtual void PasteRow();
    virtual void BeginDrag(int row, int column);

    // ---- Rows and columns
    int GetItemCount() const { return item_count_; }
    void SetItemCount(int count);
    int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    void InsertColumn(int index, const QString& heading, Qt::Alignment align, int width);
    void DeleteColumn(int index);
    Qt::Alignment ColumnAlignment(int column) const;
    // Widths from the widest text of each column on, at most half the
    // client width (never a bound under 200 pixels).
    void AutoSizeColumns(int first);
    // The width that shows every text of a column whole: the widest text,
    // an image beside it, and the margins.
    int ContentWidth(int column);
    void EnsureColumnVisible();
    // The window's resolution changed: the font again, every column sized.
    void OnDpiChanged();
    void RedrawRow(int row);
    void RedrawAll();

    // ---- Cell cursor
    int GetCurrentRow() const;
    // The current column when it lies in the current row's editable range,
    // else −1 (the whole row).
    int GetCurrentColumn();
    void SetCurrentCell(int row, int column);

    // ---- Editor
    void BeginEdit(int row, int column, const std::u16string& text,
                   std::optional<QChar> typed = std::nullopt);
    bool EditorVisible() const;
    CGridEdit* editor() const { return editor_; }
    // Commits an open edit now, on the cell it was opened for; nothing when
    // no edit is open.
    void CommitEdit();

    // Cut, copy and paste (993, 991, 992); other ids are not the grid's.
    std::intptr_t OnCommand(std::uint32_t id, std::uint32_t code);
    void Copy();
    void Paste();
    void Cut();

    // Masks (opaque where the picture is) drawn as silhouettes in the
    // cell's text colour; index 0 stays blank.
    void SetImages(std::vector<QImage> images, int size);
    int ImageSize() const { return images_.empty() ? 0 : image_size_; }

    // Paints one cell; the item delegate calls it.
    void DrawCell(QPainter& painter, const QRect& rect, int row, int column);

protected:
    std::intptr_t SendNotify(Notify n);
    void keyPressEvent(QKeyEvent* e) override;
    void keyboardSearch(const QString&) override {}
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    class Model;
    class Delegate;
    friend class CGridEdit;

    void OnEditCommit(bool enter);
    // Commits the open edit from the event loop, unless the grid is gone or
    // that edit was closed by then.
    void QueueEditCommit();
    void OnEditCancel();
    bool OnEditWheelDelta(int delta);
    void ApplyFont();
    void SelectViewRow(int row);
    void OnViewSelection();
    // Where in a cell a point lies: 0 none, 1 image, 2 text.
    int HitPart(const QModelIndex& index, QPoint pos);

    int control_id_;
    INotifySink* sink_;
    Model* model_;
    CGridEdit* editor_;
    QFont font_;
    // The widths of texts in font_, measured once each: a refresh measures
    // every cell again.
    QHash<QString, int> text_widths_;
    int TextWidth(const QString& text);
    struct Column {
        QString heading;
        Qt::Alignment align;
    };
    std::vector<Column> columns_;
    int item_count_ = 0;
    int cur_row_ = -1;
    int cur_col_ = -1;
    int edit_row_ = -1;
    int edit_col_ = -1;
    bool edit_closed_ = true;
    // An edit is open: neither committed, cancelled nor dropped by a press.
    bool edit_open_ = false;
    // Counts the edits opened; a queued commit belongs to one of them.
    unsigned edit_serial_ = 0;
    // The text the open edit started from.
    std::u16string edit_text_;
    bool syncing_ = false;
    bool skip_click_ = false;
    bool dragging_ = false;
    QPoint press_pos_;
    QModelIndex press_index_;
    std::vector<QImage> images_;
    int image_size_ = 16;
};

// The padlock images of the model grid at a size (16 or 32): index 1
// closed, 2 open, 3 grey closed, 4 grey open; 0 blank.
std::vector<QImage> padlock_images(int size);

}  // namespace ost
