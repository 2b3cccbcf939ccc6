/*
 * Edits a keyword list in a two-column grid of keys and values. The grid writes straight into the
 * dialog's working copy, and accept puts that copy into the caller's list only after every visible
 * entry has passed the optional check, so Cancel changes nothing. Grid rows count only entries
 * without flag bit 2, and one blank row after them takes new keys.
 */
#include "app/ui/prop_page_dlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "app/platform/qt_text.h"
#include "app/ui/small_dialogs.h"

namespace ost {

CPropPageDlg::CPPGrid::CPPGrid(KWList& list, bool read_only, QWidget* parent)
    : CGrid(10201, nullptr, parent), list_(list), read_only_(read_only) {
    horizontalHeader()->setVisible(false);
}

int CPropPageDlg::CPPGrid::VisibleCount() const {
    int n = 0;
    for (const KWEntry& e : list_)
        if (!(e.second.flags & 2)) ++n;
    return n;
}

// Counts down over visible entries only: with flags 0, 2, 0, Item(1) is the third entry. A
// negative or too large n throws, so callers compare with VisibleCount first.
KWEntry& CPropPageDlg::CPPGrid::Item(int n) {
    if (n >= 0) {
        for (KWEntry& e : list_) {
            if (e.second.flags & 2) continue;
            if (n-- == 0) return e;
        }
    }
    throw std::out_of_range("index out of range in Item");
}

std::optional<std::u16string> CPropPageDlg::CPPGrid::GetCellText(int row, int column) {
    if (row < 0 || column < 0 || column > 1) return std::nullopt;
    // The row after the last entry shows an empty key cell and has no value cell.
    if (row >= VisibleCount()) {
        if (column == 0) return std::u16string();
        return std::nullopt;
    }
    const KWEntry& e = Item(row);
    return column == 0 ? e.first : e.second.value;
}

// The blank row stops at the key column; its value becomes editable once the key has made it an
// entry.
int CPropPageDlg::CPPGrid::GetLastEditColumn(int row) { return row < VisibleCount() ? 1 : 0; }

CGrid::EditInfo CPropPageDlg::CPPGrid::GetEditInfo(int row, int column) {
    if (read_only_ || row < 0 || column < 0 || column > 1) return {};
    if (row >= VisibleCount()) {
        if (row == VisibleCount() && column == 0) return {u"", true};
        return {};
    }
    const KWEntry& e = Item(row);
    // Flag bit 4 locks both key and value. SetCellText tests it again, so a locked entry stays
    // unchanged even if text is set without asking here first.
    if (e.second.flags & 4) return {};
    return {column == 0 ? e.first : e.second.value, true};
}

void CPropPageDlg::CPPGrid::SetCellText(int row, int column, std::u16string_view text) {
    if (read_only_ || row < 0) return;
    const int visible = VisibleCount();
    if (row >= visible) {
        // A key typed into the blank row adds an entry with an empty value. The count then grows
        // to keep a blank row at the end: 3 entries fill 4 rows, and after the addition 4 entries
        // fill 5. Empty text adds nothing.
        if (row == visible && column == 0 && !text.empty()) {
            list_.push_back({std::u16string(text), KWData{}});
            SetItemCount(VisibleCount() + 1);
        }
        return;
    }
    KWEntry& e = Item(row);
    if (e.second.flags & 4) return;
    if (column == 0) {
        e.first = text;
    } else if (column == 1) {
        e.second.value = text;
        // Setting the value clears flag bit 1; renaming the key leaves the flags alone.
        e.second.flags &= ~1u;
    }
    RedrawRow(row);
}

CPropPageDlg::CPropPageDlg(KWList& list, bool read_only, std::u16string title, QWidget* parent,
                           EntryCheck check)
    : QDialog(parent), list_(list), copy_(list), read_only_(read_only), check_(std::move(check)) {
    setWindowTitle(title.empty() ? QStringLiteral("Properties") : to_qstring(title));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    grid_ = new CPPGrid(copy_, read_only, this);
    layout->addWidget(grid_, 1);
    QDialogButtonBox* buttons = ok_cancel_buttons(this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setEnabled(!read_only);
    // Enter belongs to the grid's editor while it is open, else it
    // presses OK; the buttons take clicks.
    ok_->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    grid_->installEventFilter(this);
    layout->addWidget(buttons);

    const QFontMetrics fm(grid_->font());
    const int base = fm.horizontalAdvance(QStringLiteral("01234567890123456789"));
    grid_->InsertColumn(0, {}, Qt::AlignLeft, base);
    grid_->InsertColumn(1, {}, Qt::AlignLeft, base);
    grid_->SetItemCount(grid_->VisibleCount() + 1);
    // The keys whole, however long, but never narrower than the base.
    grid_->setColumnWidth(0, std::max(base, grid_->ContentWidth(0)));
    resize(std::max(560, grid_->columnWidth(0) + base + 60), 400);
    // The value column takes the rest of the width, less 60 pixels. With a base and key column of
    // 140, the dialog is 560 wide and this column gets 360. The initial size then becomes the
    // minimum.
    grid_->setColumnWidth(1, std::max(base, width() - grid_->columnWidth(0) - 60));
    setMinimumSize(size());
}

// Sees keys sent to the grid itself, not those going to an open cell editor. Plain Enter is
// swallowed even when OK is disabled, so the grid doesn't act on it; with Ctrl, Alt or Shift it
// passes through.
bool CPropPageDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
            if (ok_->isEnabled()) ok_->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CPropPageDlg::accept() {
    if (read_only_) return;
    // A text still in the cell editor belongs to what OK takes.
    grid_->CommitEdit();
    if (check_) {
        // Every entry is checked before any takes the form a check gives it.
        std::vector<KWEntry> checked;
        for (int row = 0; row < grid_->VisibleCount(); ++row) {
            // The check may rewrite the entry, so it gets a copy. If row 2 is refused, the new
            // forms of rows 0 and 1 are discarded with the vector, the value cell of row 2 is
            // selected and the dialog stays open.
            KWEntry& e = checked.emplace_back(grid_->Item(row));
            const std::optional<std::u16string> wrong = check_(e);
            if (!wrong) continue;
            grid_->SetCurrentCell(row, 1);
            refuse_field(grid_, *wrong);
            return;
        }
        // Nothing is added or hidden between the two loops, so row numbers match the positions in
        // checked. Only values are taken over, not keys or flags.
        for (int row = 0; row < grid_->VisibleCount(); ++row)
            grid_->Item(row).second.value =
                std::move(checked[static_cast<size_t>(row)].second.value);
    }
    if (&list_ != &copy_) list_ = copy_;
    QDialog::accept();
}

int CPropPageDlg::DoModal() { return dialog_service().run(*this); }

// Without rules the returned check is empty, and accept then skips checking altogether. A key that
// has no rule passes with its value as typed.
CPropPageDlg::EntryCheck setting_check(SettingRuleOf rules) {
    if (!rules) return {};
    return [rules = std::move(rules)](KWEntry& e) -> std::optional<std::u16string> {
        const std::optional<SettingRule> rule = rules(e.first);
        if (!rule) return std::nullopt;
        std::optional<SettingValue> v = read_setting(*rule, e.second.value);
        if (!v) return setting_refusal(*rule, e.first, e.second.value);
        // An accepted value is replaced by the text read_setting gives for it, which accept later
        // copies into the entry.
        if (v->text != e.second.value) e.second.value = std::move(v->text);
        return std::nullopt;
    };
}

// The list changes only on OK, and that is also when this returns true.
bool edit_keywords_dialog(QWidget* parent, KWList& list, const SettingRuleOf& rules) {
    CPropPageDlg dialog(list, false, {}, parent, setting_check(rules));
    return dialog_service().run(dialog) == QDialog::Accepted;
}

}  // namespace ost
