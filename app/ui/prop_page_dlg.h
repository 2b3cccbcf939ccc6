// CPropPageDlg: the modal "Properties" dialog over a keyword list. A
// key/value grid edits a private copy; OK writes the copy back, Cancel
// discards it. Entries can be changed and added, not removed. Flags of an
// entry: 1 transient, 2 hidden here, 4 read-only here. A caller may check
// the values on OK: an entry refused gets a box and the focus, and the
// dialog stays open. The settings of sub-spectra, the model and the
// spectrum are checked by their keys' rules (setting_rules.h).
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "app/ui/grid.h"
#include "core/subspec/setting_rules.h"
#include "core/text/keyword_document.h"

class QPushButton;

namespace ost {

class CPropPageDlg : public QDialog {
    Q_OBJECT
public:
    class CPPGrid : public CGrid {
    public:
        CPPGrid(KWList& list, bool read_only, QWidget* parent);
        // The number of entries shown (hidden ones left out).
        int VisibleCount() const;
        // The entry of visible row n; throws std::out_of_range
        // "index out of range in Item".
        KWEntry& Item(int n);

        std::optional<std::u16string> GetCellText(int row, int column) override;
        int GetLastEditColumn(int row) override;
        EditInfo GetEditInfo(int row, int column) override;
        void SetCellText(int row, int column, std::u16string_view text) override;

    private:
        KWList& list_;
        bool read_only_;
    };

    // What is wrong with an entry's value; nothing when it is fine. A check
    // may put a value it takes into the form it is stored in.
    using EntryCheck = std::function<std::optional<std::u16string>(KWEntry&)>;

    CPropPageDlg(KWList& list, bool read_only, std::u16string title = {}, QWidget* parent = nullptr,
                 EntryCheck check = {});

    // QDialog::Accepted or QDialog::Rejected.
    int DoModal();
    CPPGrid* grid() const { return grid_; }
    QPushButton* ok_button() const { return ok_; }
    const KWList& working_copy() const { return copy_; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KWList& list_;
    KWList copy_;
    bool read_only_;
    EntryCheck check_;
    CPPGrid* grid_;
    QPushButton* ok_;
};

// The check of entries by the rules of their keys: a value its rule takes
// is kept as read_setting gives it back, any other is refused with
// setting_refusal; keys without a rule take any text. Empty rules check
// nothing.
CPropPageDlg::EntryCheck setting_check(SettingRuleOf rules);

// The editor the document's property operations take: runs the dialog
// editable over the list, its values checked by their rules, and answers
// whether it ended with OK.
bool edit_keywords_dialog(QWidget* parent, KWList& list, const SettingRuleOf& rules = {});

}  // namespace ost
