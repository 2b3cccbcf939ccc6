// CExpressionEditorDlg: the modal "Expression editor". The user names and
// writes a model expression, picking parameter references, constants and
// operations from three lists. A free variable with a description is shown
// as [n:description] and stored as [n:parameter name]. The text must
// compile against the model before the dialog closes with OK, unless it is
// an expression's own text left as it was; a caller that takes the edit
// on OK keeps the dialog open, with what was typed, when it refuses it.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace ost {

class SpectrumModel;
struct Isotope;

struct ExpressionEdit {
    std::u16string text;  // the model's form
    std::u16string name;
};

// Where the text the editor opens with comes from: typed (a new
// expression), or held by the document as an expression's own, which OK
// keeps unchanged even when it does not compile (the name may change).
enum class ExpressionText { typed, held };

// Takes an edit on OK; false: refused (the taker has said why).
using ExpressionTaker = std::function<bool(const ExpressionEdit&)>;

class CExpressionEditorDlg : public QDialog {
    Q_OBJECT
public:
    CExpressionEditorDlg(const SpectrumModel& model, const Isotope* isotope, std::u16string name,
                         std::u16string text, ExpressionText given = ExpressionText::typed,
                         QWidget* parent = nullptr);
    // With a taker, the edit is taken before the dialog closes: one
    // refused leaves it open with what was typed, to be mended or
    // cancelled.
    static std::optional<ExpressionEdit> Run(QWidget* parent, const SpectrumModel& model,
                                             const Isotope* isotope, std::u16string name,
                                             std::u16string text,
                                             ExpressionText given = ExpressionText::typed,
                                             ExpressionTaker take = {});
    void accept() override;

    QLineEdit* name_edit() const { return name_; }
    QLineEdit* expression_edit() const { return expression_; }
    QListWidget* parameters() const { return parameters_; }
    QListWidget* constants() const { return constants_; }
    QListWidget* operations() const { return operations_; }
    // Replaces the expression's selection (the one it had before the focus
    // went to a list) with the row's text, as activation does.
    void Activate(QListWidgetItem* item);
    ExpressionEdit edit;
    ExpressionTaker take;

    // References of described free variables between the stored and the
    // shown forms.
    std::u16string DisplayForm(std::u16string_view text) const;
    std::u16string ModelForm(std::u16string_view text) const;

private:
    const SpectrumModel& model_;
    // A held text in the model's form and as the edit first showed it.
    std::optional<std::u16string> held_;
    std::u16string held_shown_;
    std::map<std::size_t, std::u16string> descriptions_;
    QLineEdit* name_;
    QLineEdit* expression_;
    QListWidget* parameters_;
    QListWidget* constants_;
    QListWidget* operations_;
    // The expression's selection as it was when the edit lost the focus:
    // start and length (0: none).
    int kept_start_ = 0;
    int kept_length_ = 0;
};

}  // namespace ost
