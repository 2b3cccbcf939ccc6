/*
 * A table widget that keeps its own one-cell cursor and in-place editor on top of the Qt view, and
 * asks virtual cell operations for texts, colours, images and edit rules. The model hands counts,
 * headings and texts to the view, while the delegate sends painting back to DrawCell. Keyboard and
 * mouse handlers move cur_row_ and cur_col_, and the view's selection is kept in step with the
 * row, with syncing_ set while the grid itself writes it. An edit runs from BeginEdit to
 * OnEditCommit or OnEditCancel; edit_open_ decides whether there is still text to store, and
 * edit_serial_ ties a queued commit to the edit that queued it. The padlock masks at the end are
 * plain drawings that DrawCell can recolour.
 */
#include "app/ui/grid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/platform/clipboard.h"
#include "app/platform/qt_text.h"
#include "app/platform/ui_helpers.h"

namespace ost {

// The item model: counts and headings from the grid, texts through its
// virtual operations (painting goes through the delegate).
class CGrid::Model : public QAbstractTableModel {
public:
    explicit Model(CGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}
    // A valid parent has no children, which keeps the model a flat table.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : grid_.item_count_;
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(grid_.columns_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        const auto text = grid_.GetCellText(index.row(), index.column());
        return text ? QVariant(to_qstring(*text)) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 ||
            section >= static_cast<int>(grid_.columns_.size()))
            return {};
        if (role == Qt::DisplayRole) return grid_.columns_[section].heading;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(grid_.columns_[section].align | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    // These wrappers open Qt's protected reset and column notifications to the grid, which must
    // change its count or columns_ between the begin and the end call.
    void reset_begin() { beginResetModel(); }
    void reset_end() { endResetModel(); }
    // Called twice around one change: with begin true before columns_ is altered and with false
    // after it, so the view sees the old and new counts at the right moments.
    void columns_insert(int first, int last, bool begin) {
        if (begin)
            beginInsertColumns({}, first, last);
        else
            endInsertColumns();
    }
    void columns_remove(int first, int last, bool begin) {
        if (begin)
            beginRemoveColumns({}, first, last);
        else
            endRemoveColumns();
    }
    void changed_row(int row) {
        // Without columns there is no last cell to name, and the range would end at column −1.
        if (grid_.columns_.empty()) return;
        Q_EMIT dataChanged(index(row, 0), index(row, static_cast<int>(grid_.columns_.size()) - 1));
    }

private:
    CGrid& grid_;
};

// Hands each cell's rectangle to DrawCell and skips the styled drawing of the base class, so
// selection colours come from the grid's cursor and not from the option's state.
class CGrid::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        grid_.DrawCell(*painter, option.rect, index.row(), index.column());
    }

private:
    CGrid& grid_;
};

// ---- Editor

CGrid::CGridEdit::CGridEdit(CGrid& grid) : QLineEdit(grid.viewport()), grid_(grid) {
    // The editor is a child of the viewport, so BeginEdit can use visualRect coordinates for its
    // geometry unchanged.
    setFrame(true);
    hide();
}

void CGrid::CGridEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        grid_.OnEditCommit(true);
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        grid_.OnEditCancel();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void CGrid::CGridEdit::focusOutEvent(QFocusEvent* e) {
    // The commit is queued, not run here, because hiding the editor in OnEditCommit or
    // OnEditCancel can itself raise this event; by the time it runs, edit_open_ is false and
    // nothing is stored twice.
    grid_.QueueEditCommit();
    QLineEdit::focusOutEvent(e);
}

void CGrid::CGridEdit::wheelEvent(QWheelEvent* e) {
    // A refused wheel step is ignored and so passes up to the grid, whose wheelEvent swallows it
    // while the editor is visible.
    if (grid_.OnEditWheelDelta(e->angleDelta().y()))
        e->accept();
    else
        e->ignore();
}

// ---- Grid

CGrid::CGrid(int control_id, INotifySink* sink, QWidget* parent)
    : QTableView(parent), control_id_(control_id), sink_(sink) {
    model_ = new Model(*this);
    setModel(model_);
    setItemDelegate(new Delegate(*this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragEnabled(false);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setShowGrid(true);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setStretchLastSection(false);
    // The editor must exist before ApplyFont, which sets its font.
    editor_ = new CGridEdit(*this);
    ApplyFont();
    // Connected after setModel, because setting a model gives the view a new selection model and a
    // connection to the earlier one would be lost.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnViewSelection(); });
}

CGrid::~CGrid() = default;

void CGrid::ApplyFont() {
    create_ui_font(font_, UiFont::message, get_dpi_for_window(this), 120);
    // The cache is keyed by text alone, so widths measured in the old font must go.
    text_widths_.clear();
    setFont(font_);
    editor_->setFont(font_);
    // The row fits the taller of text and image: a font height of 15 with 16-pixel images gives
    // max(19, 18) = 19, with 32-pixel images 34.
    const int h = std::max(QFontMetrics(font_).height() + 4, ImageSize() + 2);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(h);
}

void CGrid::OnDpiChanged() {
    // The font comes first, since the column widths are measured with it.
    ApplyFont();
    AutoSizeColumns(0);
}

// ---- Default cell operations

int CGrid::GetCellImage(int, int) { return -1; }
int CGrid::GetFirstEditColumn(int) { return 0; }
// With no columns the default range is 0 to −1, which is empty, so no column can be current.
int CGrid::GetLastEditColumn(int) { return GetColumnCount() - 1; }
void CGrid::GetCellBackColor(int, int, QColor&) {}
void CGrid::GetCellTextColor(int, int, QColor&) {}
CGrid::EditInfo CGrid::GetEditInfo(int, int) { return {}; }
bool CGrid::OnEditWheel(int, int, std::u16string&, int) { return false; }
void CGrid::SetCellText(int, int, std::u16string_view) {}
void CGrid::CancelEdit(int, int) {}
void CGrid::OnCellClick(int, int) {}
void CGrid::OnCellRightClick(int, QPoint) {}
void CGrid::OnSelectionChanged(int) {}
void CGrid::NotifySelection() {}
void CGrid::OnItemActivate(int, int) {}
void CGrid::CutRow() {}
void CGrid::CopyRow() {}
void CGrid::PasteRow() {}
void CGrid::BeginDrag(int, int) {}

std::intptr_t CGrid::SendNotify(Notify n) {
    n.from = control_id_;
    // Without a sink the answer is 0, which keyPressEvent reads as "not handled" and goes on with
    // its own keys.
    return sink_ ? sink_->OnNotify(n) : 0;
}

// ---- Rows and columns

void CGrid::SetItemCount(int count) {
    count = std::max(count, 0);
    // An unchanged count needs no reset, so the view keeps its selection and scroll position and
    // just repaints.
    if (count == item_count_) {
        RedrawAll();
        return;
    }
    model_->reset_begin();
    // cur_row_ is not cut down to the new count; GetCurrentRow masks it instead. With cur_row_ 7
    // and a count of 5 the current row reads −1, and it reads 7 again once the count grows to 10.
    item_count_ = count;
    model_->reset_end();
    // A reset clears the view's selection: restore the cursor silently.
    SelectViewRow(GetCurrentRow());
}

void CGrid::InsertColumn(int index, const QString& heading, Qt::Alignment align, int width) {
    index = std::clamp(index, 0, GetColumnCount());
    model_->columns_insert(index, index, true);
    columns_.insert(columns_.begin() + index, Column{heading, align});
    model_->columns_insert(index, index, false);
    // The width is set last, because the header has this section only after the insertion has
    // ended.
    setColumnWidth(index, width);
}

void CGrid::DeleteColumn(int index) {
    if (index < 0 || index >= GetColumnCount()) return;
    model_->columns_remove(index, index, true);
    columns_.erase(columns_.begin() + index);
    model_->columns_remove(index, index, false);
}

Qt::Alignment CGrid::ColumnAlignment(int column) const {
    if (column < 0 || column >= GetColumnCount()) return Qt::AlignLeft;
    return columns_[static_cast<std::size_t>(column)].align;
}

void CGrid::AutoSizeColumns(int first) {
    const QFontMetrics fm(font_);
    const QRect client = viewport()->rect();
    const int client_width = client.isValid() ? client.width() : 1000;
    // Half the client width, but no less than 200: a client of 600 caps a column at 300, one of
    // 300 caps it at 200. A viewport without a size counts as 1000 wide.
    const int maximum = std::max(client_width / 2, 200);
    for (int c = std::max(first, 0); c < GetColumnCount(); ++c) {
        int width = std::min(ContentWidth(c), maximum);
        // Keeps the first column at least three digits wide, but only when sizing starts at column
        // 0.
        if (c == 0 && first == 0)
            width = std::max(width, fm.horizontalAdvance(QStringLiteral("000")));
        setColumnWidth(c, width);
    }
}

int CGrid::TextWidth(const QString& text) {
    if (const auto known = text_widths_.constFind(text); known != text_widths_.constEnd())
        return *known;
    // Bounded: the texts a long session shows come and go.
    if (text_widths_.size() >= 8192) text_widths_.clear();
    const int width = QFontMetrics(font_).horizontalAdvance(text);
    text_widths_.insert(text, width);
    return width;
}

int CGrid::ContentWidth(int column) {
    int widest = 0;
    bool image = false;
    for (int r = 0; r < item_count_; ++r) {
        const auto text = GetCellText(r, column);
        // A row with an empty text is skipped whole, so its image does not widen the column.
        if (!text || text->empty()) continue;
        widest = std::max(widest, TextWidth(to_qstring(*text)));
        if (GetCellImage(r, column) >= 0) image = true;
    }
    // A widest text of 80 with a 16-pixel image gives 80 + 16 + 12 = 108.
    return widest + (image ? ImageSize() : 0) + 12;
}

void CGrid::EnsureColumnVisible() {
    const int column = GetCurrentColumn();
    if (column < 0) return;
    const QRect cell = visualRect(model_->index(GetCurrentRow(), column));
    const QRect client = viewport()->rect();
    int shift = 0;
    // The shift can be added to the scroll bar because the constructor chose per-pixel scrolling.
    // In a client spanning 0 to 299, a cell from 250 to 349 shifts by 50. A cell from 100 to 499
    // would shift by 200, which pushes its left edge out of view, so the next test settles on 100
    // and the left edge wins.
    if (cell.right() > client.right()) shift = cell.right() - client.right();
    if (cell.left() - shift < client.left()) shift = cell.left() - client.left();
    if (shift != 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() + shift);
}

void CGrid::RedrawRow(int row) {
    if (row >= 0 && row < item_count_) model_->changed_row(row);
    viewport()->update();
}

void CGrid::RedrawAll() { viewport()->update(); }

// ---- Cell cursor

int CGrid::GetCurrentRow() const { return cur_row_ < item_count_ ? cur_row_ : -1; }

// cur_col_ may hold a column outside the row's range, for instance right after a mouse press or a
// row change. With a range of 1 to 3 and cur_col_ 0 the result is −1 and the whole row is current.
int CGrid::GetCurrentColumn() {
    const int row = GetCurrentRow();
    if (row < 0) return -1;
    if (cur_col_ < GetFirstEditColumn(row) || cur_col_ > GetLastEditColumn(row)) return -1;
    return cur_col_;
}

void CGrid::SelectViewRow(int row) {
    // The flag makes OnViewSelection ignore the signal raised below, so a selection set by the
    // grid is not reported as the user's. The earlier value is restored to keep nested calls
    // silent too.
    const bool was = syncing_;
    syncing_ = true;
    if (row < 0 || row >= item_count_) {
        selectionModel()->clearSelection();
    } else {
        // The view always gets column 0; the cursor's column lives in cur_col_ alone.
        const QModelIndex index = model_->index(row, 0);
        selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    syncing_ = was;
}

void CGrid::SetCurrentCell(int row, int column) {
    // An unknown row becomes −1, and a column outside the row's editable range becomes −1, meaning
    // the whole row. The view is synchronised silently, so this call does not run
    // OnSelectionChanged.
    if (row < 0 || row >= item_count_) row = -1;
    if (row < 0 || column < GetFirstEditColumn(row) || column > GetLastEditColumn(row)) column = -1;
    if (row == GetCurrentRow() && column == cur_col_) return;
    if (row < 0) {
        cur_row_ = -1;
        SelectViewRow(-1);
    } else if (row != GetCurrentRow()) {
        cur_row_ = row;
        SelectViewRow(row);
        scrollTo(model_->index(row, 0));
    }
    cur_col_ = column;
    EnsureColumnVisible();
    RedrawAll();
}

void CGrid::OnViewSelection() {
    if (syncing_) return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const int row = rows.front().row();
    // A plain mouse press has already stored the row and called NotifySelection, so it stops here.
    // OnSelectionChanged runs for moves made by the view itself, such as the up and down keys.
    // cur_col_ is kept and is checked against the new row's range when next read.
    if (row == GetCurrentRow()) return;
    cur_row_ = row;
    OnSelectionChanged(row);
    RedrawAll();
}

// ---- Clipboard commands

std::intptr_t CGrid::OnCommand(std::uint32_t id, std::uint32_t) {
    // The result tells whether the id belongs to the grid, not whether anything was cut, copied or
    // pasted.
    switch (id) {
        case 993:
            Cut();
            return 1;
        case 991:
            Copy();
            return 1;
        case 992:
            Paste();
            return 1;
        default:
            return 0;
    }
}

void CGrid::Cut() {
    // Cutting works on whole rows; with a single cell current it does nothing.
    if (GetCurrentRow() >= 0 && GetCurrentColumn() < 0) CutRow();
}

void CGrid::Copy() {
    const int row = GetCurrentRow();
    if (row < 0) return;
    const int column = GetCurrentColumn();
    if (column < 0) {
        CopyRow();
        return;
    }
    clipboard_put_text(unicode_text_format, GetCellText(row, column).value_or(u""));
}

void CGrid::Paste() {
    const int row = GetCurrentRow();
    const int column = GetCurrentColumn();
    // Unlike Copy, this reaches PasteRow even without a current row, so an override must cope with
    // an empty selection.
    if (row < 0 || column < 0) {
        PasteRow();
        return;
    }
    // Pasting writes through SetCellText without opening the editor, so the editable check has to
    // be made here.
    if (!GetEditInfo(row, column).editable) return;
    if (auto text = clipboard_get_text(unicode_text_format)) SetCellText(row, column, *text);
}

// ---- Keyboard

void CGrid::keyPressEvent(QKeyEvent* e) {
    // The accelerators of the grid.
    const auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = e->key();
    // mods keeps only Shift, Control and Alt, so the keypad flag does not defeat these exact
    // comparisons.
    if ((mods == Qt::ControlModifier && key == Qt::Key_C) ||
        (mods == Qt::ControlModifier && key == Qt::Key_Insert)) {
        OnCommand(991, 1);
        return;
    }
    if ((mods == Qt::ControlModifier && key == Qt::Key_V) ||
        (mods == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        OnCommand(992, 1);
        return;
    }
    if ((mods == Qt::ControlModifier && key == Qt::Key_X) ||
        (mods == Qt::ShiftModifier && key == Qt::Key_Delete)) {
        OnCommand(993, 1);
        return;
    }
    Notify n;
    n.code = notify_code::key_down;
    n.key = key;
    n.modifiers = static_cast<int>(e->modifiers());
    // The sink sees the key after the clipboard shortcuts but before navigation and editing; a
    // nonzero answer consumes it.
    if (SendNotify(n) != 0) return;

    const int row = GetCurrentRow();
    // These four keys end here even when nothing moves, so the view does not move its own current
    // column.
    if (key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Left || key == Qt::Key_Right) {
        if (row >= 0) {
            const int first = GetFirstEditColumn(row);
            const int last = GetLastEditColumn(row);
            const int column = GetCurrentColumn();
            bool moved = false;
            if (key == Qt::Key_End && column >= 0 && column < last) {
                cur_col_ = last;
                moved = true;
            } else if (key == Qt::Key_Home && column >= 0 && column > first) {
                cur_col_ = first;
                moved = true;
            } else if (key == Qt::Key_Left && column >= 0) {
                // With a range of 1 to 3, Left from column 1 selects the whole row (−1), and Right
                // from there returns to 1. Right from 3 gives target 4, beyond the range, and
                // stays. Home and End need a current column.
                cur_col_ = column == first ? -1 : column - 1;
                moved = true;
            } else if (key == Qt::Key_Right) {
                const int target = column < 0 ? first : column + 1;
                if (target <= last) {
                    cur_col_ = target;
                    moved = true;
                }
            }
            if (moved) {
                NotifySelection();
                EnsureColumnVisible();
                RedrawRow(row);
            }
        }
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        OnItemActivate(GetCurrentRow(), GetCurrentColumn());
        return;
    }
    const QString text = e->text();
    // Control characters and Delete (0x7F) start no edit. A printable key is consumed even when
    // the cell cannot be edited.
    if (!text.isEmpty() && text.front().unicode() >= 32 && text.front() != QChar(0x7F) &&
        !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        const int column = GetCurrentColumn();
        if (row >= 0 && column >= 0) {
            EditInfo info = GetEditInfo(row, column);
            if (info.editable) {
                BeginEdit(row, column, info.text, text.front());
                return;
            }
        }
        return;
    }
    QTableView::keyPressEvent(e);
}

// ---- Mouse

int CGrid::HitPart(const QModelIndex& index, QPoint pos) {
    if (!index.isValid()) return 0;
    const QRect cell = visualRect(index);
    // With the cell's left edge at 100 and 16-pixel images, x below 118 is the image part. Image
    // index 0 counts here although DrawCell paints nothing for it.
    if (GetCellImage(index.row(), index.column()) >= 0 && pos.x() < cell.left() + ImageSize() + 2)
        return 1;
    return 2;
}

void CGrid::mousePressEvent(QMouseEvent* e) {
    edit_closed_ = false;
    skip_click_ = false;
    dragging_ = false;
    press_pos_ = e->position().toPoint();
    press_index_ = indexAt(press_pos_);
    const bool plain = e->modifiers() == Qt::NoModifier &&
                       (e->buttons() == Qt::LeftButton || e->buttons() == Qt::RightButton) &&
                       (e->button() == Qt::LeftButton || e->button() == Qt::RightButton);
    if (plain && press_index_.isValid()) {
        const int row = press_index_.row();
        const int column = press_index_.column();
        // Moving to another cell, or pressing while the grid lacks focus, marks the press as a
        // selection; the release then opens no editor. A second click on the same cell does.
        if (row != GetCurrentRow() || column != cur_col_ || !hasFocus()) {
            // The press closes an open editor without committing its text.
            edit_closed_ = true;
            // Clearing this flag is what drops the text: a later OnEditCommit just hides the
            // editor and skips SetCellText.
            edit_open_ = false;
        }
        // Taken before cur_row_ is overwritten. The pressed column is stored as it is, and the
        // release replaces it with −1 if it lies outside the editable range.
        const bool same_row = row == GetCurrentRow();
        cur_row_ = row;
        cur_col_ = column;
        NotifySelection();
        if (same_row) RedrawRow(row);
    }
    QTableView::mousePressEvent(e);
}

void CGrid::mouseMoveEvent(QMouseEvent* e) {
    // A drag starts once per press and from the pressed cell, not from the one now under the
    // pointer. With a start distance of 10, a move of 6 across and 4 down is enough.
    if ((e->buttons() & Qt::LeftButton) && press_index_.isValid() && !dragging_ &&
        (e->position().toPoint() - press_pos_).manhattanLength() >=
            QApplication::startDragDistance()) {
        dragging_ = true;
        skip_click_ = true;
        BeginDrag(press_index_.row(), press_index_.column());
        return;
    }
    if (dragging_) return;
    // The view's own drag-selection would move the row under a held button.
    if (e->buttons() != Qt::NoButton) return;
    QTableView::mouseMoveEvent(e);
}

void CGrid::mouseReleaseEvent(QMouseEvent* e) {
    QTableView::mouseReleaseEvent(e);
    // The release that ends a drag or a double click is not a click; the flags are cleared for the
    // next press.
    if (skip_click_ || dragging_) {
        skip_click_ = false;
        dragging_ = false;
        return;
    }
    const QPoint pos = e->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return;
    const int row = GetCurrentRow();
    const int hit_column = index.column();
    cur_col_ =
        row >= 0 && hit_column >= GetFirstEditColumn(row) && hit_column <= GetLastEditColumn(row)
            ? hit_column
            : -1;
    if (index.row() == row) RedrawRow(row);
    if (e->button() == Qt::LeftButton) {
        const int part = HitPart(index, pos);
        // An edit opens when the release hits the text of the current cell and the press did not
        // move the cursor there. The image part reports a click instead, whether or not its cell
        // is current.
        if (cur_col_ >= 0 && index.row() == row && index.column() == cur_col_ && part == 2 &&
            !edit_closed_) {
            // An edit still open ends before the next one starts.
            CommitEdit();
            EditInfo info = GetEditInfo(row, cur_col_);
            if (info.editable) BeginEdit(row, cur_col_, info.text);
        } else if (part == 1) {
            OnCellClick(index.row(), index.column());
        }
    } else if (e->button() == Qt::RightButton) {
        OnCellRightClick(GetCurrentRow(), e->globalPosition().toPoint());
    }
}

void CGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    // The release that follows a double click must not open the editor.
    skip_click_ = true;
    if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
        OnItemActivate(GetCurrentRow(), GetCurrentColumn());
}

void CGrid::wheelEvent(QWheelEvent* e) {
    // Scrolling would move the cells away from under the editor, whose geometry was fixed in
    // BeginEdit.
    if (editor_->isVisible()) {
        e->accept();
        return;
    }
    QTableView::wheelEvent(e);
}

void CGrid::hideEvent(QHideEvent* e) {
    if (editor_->isVisible()) QueueEditCommit();
    QTableView::hideEvent(e);
}

void CGrid::QueueEditCommit() {
    QPointer<CGrid> grid(this);
    // If edit 4 queues a commit and edit 5 opens before it runs, the serials differ and edit 5 is
    // left alone.
    const unsigned serial = edit_serial_;
    QMetaObject::invokeMethod(
        this,
        [grid, serial] {
            if (grid && grid->edit_serial_ == serial) grid->OnEditCommit(false);
        },
        Qt::QueuedConnection);
}

// ---- Editor

bool CGrid::EditorVisible() const { return editor_->isVisible(); }

void CGrid::BeginEdit(int row, int column, const std::u16string& text, std::optional<QChar> typed) {
    if (row < 0 || column < 0) return;
    // An edit still open belongs to its own cell.
    CommitEdit();
    // Raised after CommitEdit, so a commit queued while the previous editor was being hidden is
    // already out of date.
    ++edit_serial_;
    edit_row_ = row;
    edit_col_ = column;
    edit_closed_ = false;
    edit_open_ = true;
    edit_text_ = text;
    const QModelIndex index = model_->index(row, column);
    // Scrolling comes before visualRect, because it changes where the cell lies.
    scrollTo(index);
    QRect r = visualRect(index);
    r.adjust(0, -1, 1, 0);
    editor_->setGeometry(r);
    editor_->setFont(font_);
    editor_->setText(to_qstring(text));
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
    editor_->selectAll();
    // The text has just been selected, so the typed character replaces it: typing 7 on "12.5"
    // leaves "7". edit_text_ still holds "12.5", so the commit sees a change.
    if (typed) editor_->insert(QString(*typed));
}

void CGrid::CommitEdit() {
    if (edit_open_) OnEditCommit(false);
}

void CGrid::OnEditCommit(bool enter) {
    // Read before hide, which takes the focus away.
    const bool had_focus = editor_->hasFocus();
    const bool open = edit_open_;
    // Cleared before anything else is called, so a CommitEdit made from within SetCellText or
    // CancelEdit finds no open edit.
    edit_open_ = false;
    editor_->hide();
    if (open) {
        edit_closed_ = true;
        const std::u16string text = from_qstring(editor_->text());
        // Untouched text keeps the value it shows rounded: nothing is set,
        // and a wheel preview is withdrawn.
        if (text == edit_text_)
            CancelEdit(edit_row_, edit_col_);
        else
            SetCellText(edit_row_, edit_col_, text);
        RedrawRow(edit_row_);
        EnsureColumnVisible();
    }
    // After a queued commit the focus usually sits elsewhere already, and it is not pulled back
    // unless Enter was pressed or the editor still had it.
    if ((enter || had_focus) && isVisible()) setFocus(Qt::OtherFocusReason);
}

void CGrid::OnEditCancel() {
    edit_closed_ = true;
    // Cleared before hide, so the commit queued by the focus loss stores nothing.
    edit_open_ = false;
    editor_->hide();
    if (isVisible()) setFocus(Qt::OtherFocusReason);
    CancelEdit(edit_row_, edit_col_);
}

bool CGrid::OnEditWheelDelta(int delta) {
    std::u16string text = from_qstring(editor_->text());
    if (!OnEditWheel(edit_row_, edit_col_, text, delta)) return false;
    // edit_text_ stays as it was, so a wheel change is stored on commit, while turning back to the
    // starting text counts as untouched.
    editor_->setText(to_qstring(text));
    return true;
}

// ---- Drawing

void CGrid::SetImages(std::vector<QImage> images, int size) {
    images_ = std::move(images);
    image_size_ = size;
    // The row height depends on the image size. Column widths stay until AutoSizeColumns runs
    // again.
    ApplyFont();
}

void CGrid::DrawCell(QPainter& painter, const QRect& rect, int row, int column) {
    // With no current column the whole row is highlighted, otherwise just the one cell.
    const bool highlighted =
        row == GetCurrentRow() && (GetCurrentColumn() < 0 || column == GetCurrentColumn());
    const QPalette& pal = palette();
    QColor text_color = pal.color(highlighted ? QPalette::HighlightedText : QPalette::Text);
    QColor back_color = pal.color(highlighted ? QPalette::Highlight : QPalette::Base);
    // The hooks receive the colours already chosen, highlight included, and may replace either of
    // them.
    GetCellTextColor(row, column, text_color);
    GetCellBackColor(row, column, back_color);
    painter.save();
    painter.fillRect(rect, back_color);
    QRect text_rect = rect.adjusted(2, 0, 0, 0);
    const int image = GetCellImage(row, column);
    // An index of 0 or beyond the list draws nothing and leaves the text at the cell's left edge.
    if (image > 0 && image < static_cast<int>(images_.size())) {
        const int s = ImageSize();
        const QRect image_rect(rect.left() + 1, rect.top() + (rect.height() - s) / 2, s, s);
        QImage mask = images_[static_cast<std::size_t>(image)].scaled(s, s, Qt::IgnoreAspectRatio,
                                                                      Qt::SmoothTransformation);
        QPainter mp(&mask);
        // SourceIn keeps the mask's opacity and takes the text colour, so a black picture follows
        // the highlight colours too.
        mp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        mp.fillRect(mask.rect(), text_color);
        mp.end();
        painter.drawImage(image_rect, mask);
        // With the cell's left edge at 100 and 16-pixel images, the picture covers 101 to 116 and
        // the text area starts at 120.
        text_rect.setLeft(image_rect.right() + 4);
    }
    if (const auto text = GetCellText(row, column); text && !text->empty()) {
        painter.setPen(text_color);
        painter.setFont(font_);
        painter.drawText(
            text_rect.adjusted(0, 0, -2, -1),
            static_cast<int>(ColumnAlignment(column) | Qt::AlignBottom | Qt::TextSingleLine),
            to_qstring(*text));
    }
    painter.restore();
}

// ---- Padlocks

std::vector<QImage> padlock_images(int size) {
    std::vector<QImage> images;
    for (int k = 0; k < 5; ++k) {
        QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        if (k > 0) {
            const bool closed = k == 1 || k == 3;
            const bool grey = k >= 3;
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            // The shapes are laid out on a 16-unit square, so u is 1 at size 16 and 2 at size 32.
            const double u = size / 16.0;
            QPen pen(Qt::black, 1.6 * u);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // The shackle: closed over the body, or swung open to the right.
            QPainterPath shackle;
            // Closed, the shackle spans 4.5 to 11.5 units and both legs reach the body's top at 8.
            // Open, it spans 8.5 to 15.5 and its right leg ends at 6, hanging free.
            const double left = closed ? 4.5 * u : 8.5 * u;
            shackle.moveTo(left, 8 * u);
            shackle.lineTo(left, 5 * u);
            // The arc's box is centred at height 5, where the left leg ends; the sweep of −180
            // runs clockwise over the top to the right leg.
            shackle.arcTo(QRectF(left, 1.5 * u, 7 * u, 7 * u), 180, -180);
            shackle.lineTo(left + 7 * u, closed ? 8 * u : 6 * u);
            p.drawPath(shackle);
            const QRectF body(2.5 * u, 8 * u, 10 * u, 7 * u);
            if (grey) {
                // Hollow body with a dotted fill.
                p.drawRect(body.adjusted(0.8 * u, 0.8 * u, -0.8 * u, -0.8 * u));
                // At size 16 the dots start at y 10.5 and 12.5 and at x 5, 7, 9 and 11, which
                // makes eight one-pixel squares clear of the outline.
                for (double y = body.top() + 2.5 * u; y < body.bottom() - u; y += 2 * u)
                    for (double x = body.left() + 2.5 * u; x < body.right() - u; x += 2 * u)
                        p.fillRect(QRectF(x, y, u, u), Qt::black);
            } else {
                p.fillRect(body, Qt::black);
            }
        }
        images.push_back(img);
    }
    return images;
}

}  // namespace ost
