/*
 * Lets the user write a model expression and checks that it compiles before the dialog closes with
 * OK. The constructor fills the three lists and, on the way, collects the descriptions of free
 * variables; the text is converted for display only after that, since the conversion looks them
 * up. Activating a list row inserts its text at the cursor or over the kept selection. On OK the
 * shown text is converted back, compiled against the model and offered to the taker, and the
 * result is left in the edit member for Run to return.
 */
#include "app/ui/expression_editor.h"

#include <fmt/format.h>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/platform/qt_text.h"
#include "app/ui/small_dialogs.h"
#include "core/expr/compiled_expr.h"
#include "core/expr/ref_scanner.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/isotope.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// Builds a reference in the language's bracket form: number 2 and name "D" give "[2:D]".
std::u16string ref(std::size_t n, std::u16string_view name) {
    return u"[" + from_utf8(fmt::format("{}", n)) + u":" + std::u16string(name) + u"]";
}

// The value of a named constant of the expression language.
double language_constant(std::u16string_view name) {
    // Compiled with no model, unlike the user's text in accept(), so the name must be one the
    // language itself knows. A name that does not compile yields 0.
    const auto r = SpectrumModel::compile_expression(name, std::monostate{});
    return r ? r.value()->value({}) : 0.0;
}

QListWidget* add_list(QGridLayout* grid, QWidget* parent, const QString& label, int column) {
    grid->addWidget(new QLabel(label, parent), 0, column);
    auto* list = new QListWidget(parent);
    grid->addWidget(list, 1, column);
    return list;
}

}  // namespace

// The model is held by reference and read again on OK, so it must outlive the dialog.
CExpressionEditorDlg::CExpressionEditorDlg(const SpectrumModel& model, const Isotope* isotope,
                                           std::u16string name, std::u16string text,
                                           ExpressionText given, QWidget* parent)
    : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Expression editor"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name:"), this));
    name_ = new QLineEdit(this);
    layout->addWidget(name_);
    layout->addWidget(new QLabel(QStringLiteral("Expression:"), this));
    expression_ = new QLineEdit(this);
    layout->addWidget(expression_);
    auto* grid = new QGridLayout;
    parameters_ = add_list(grid, this, QStringLiteral("Parameters:"), 0);
    constants_ = add_list(grid, this, QStringLiteral("Constants:"), 1);
    operations_ = add_list(grid, this, QStringLiteral("Operations:"), 2);
    grid->setColumnStretch(0, 2);
    layout->addLayout(grid, 1);
    layout->addWidget(ok_cancel_buttons(this));

    // Parameters: exported variables, described free variables, shape
    // parameters; then the named expressions.
    for (const SubModelPtr& s : model.subspecs) {
        // The sub-spectrum's position is the number that its references carry.
        const std::size_t n = s->position;
        const ISubSpec& ss = *s->subspec;
        if (auto* ext = side_interface<IModelExtVars>(s->subspec))
            ext->exportVars(n, [this](std::u16string reference, std::u16string) {
                parameters_->addItem(to_qstring(reference));
            });
        // A description containing brackets would break the [n:description] form, so such a
        // variable, like one with no description, falls through to the loop below and is listed by
        // its parameter name.
        if (ss.shapeParamCount() == 1 && ss.name() == u"FreeVar") {
            if (auto* d = side_interface<ISubSpecDesc>(s->subspec)) {
                const std::u16string desc = d->description();
                if (!desc.empty() && desc.find_first_of(u"[]") == std::u16string::npos) {
                    parameters_->addItem(to_qstring(ref(n, desc)));
                    // Recording the position here is what makes DisplayForm and ModelForm
                    // translate its references. The continue then keeps the variable from being
                    // listed a second time under its parameter name.
                    descriptions_[n] = desc;
                    continue;
                }
            }
        }
        for (std::size_t k = 0; k < ss.shapeParamCount(); ++k)
            parameters_->addItem(to_qstring(ref(n, ss.paramDesc(k).name_view())));
    }
    for (const ModelExpression& e : model.expressions)
        parameters_->addItem(to_qstring(u"<" + e.name + u">"));

    name_->setText(to_qstring(name));
    expression_->setText(to_qstring(DisplayForm(text)));
    if (given == ExpressionText::held) {
        // Read back from the edit rather than taken from DisplayForm, so that accept() compares
        // two texts that have both passed through the widget. The move below must come after the
        // text has been displayed.
        held_shown_ = from_qstring(expression_->text());
        held_ = std::move(text);
    }

    for (const char16_t* op :
         {u"+",      u"-",       u"*",       u"/",     u"^",      u"abs()",       u"ln()",
          u"lg()",   u"exp()",   u"sin()",   u"cos()", u"asin()", u"acos()",      u"sin°()",
          u"cos°()", u"asin°()", u"acos°()", u"K()",   u"C(n,m)", u"binom(n,m,x)"})
        operations_->addItem(to_qstring(op));

    // The language's constants with their units, π, then the isotope's.
    auto add_constant = [this](std::u16string_view name, const std::string& tip) {
        auto* item = new QListWidgetItem(to_qstring(name), constants_);
        item->setToolTip(QString::fromStdString(tip));
    };
    // Only names and units are fixed here; the number in each tooltip comes from compiling the
    // name, so it agrees with what an expression would compute.
    static constexpr std::pair<std::u16string_view, std::string_view> language[] = {
        {u"c", "m/s"},  {u"ħ", "J*s"},  {u"eV", "J"},   {u"μn", "J/T"},
        {u"μB", "J/T"}, {u"kB", "J/K"}, {u"amu", "kg"}, {u"Nᴀ", "mol⁻¹"}};
    for (const auto& [c, unit] : language)
        add_constant(c, fmt::format("{} {}", format_shortest(language_constant(c)), unit));
    add_constant(u"π", "3.14159...");
    if (isotope)
        for (const IsotopeConstant& c : isotope_constants(*isotope))
            add_constant(c.name, fmt::format("{} {}", format_shortest(c.value), to_utf8(c.unit)));

    // A click on a list takes the focus, and the edit drops its selection
    // then: keep it for the insertion.
    connect(expression_, &QLineEdit::selectionChanged, this, [this] {
        // Changes made without focus are ignored, so the deselection that follows a click on a
        // list does not overwrite the kept range. Clearing the selection while the edit has focus
        // does store length 0.
        if (!expression_->hasFocus()) return;
        kept_start_ = expression_->selectionStart();
        kept_length_ = static_cast<int>(expression_->selectedText().size());
    });
    for (QListWidget* list : {parameters_, constants_, operations_})
        connect(list, &QListWidget::itemActivated, this,
                [this](QListWidgetItem* item) { Activate(item); });
    resize(720, 480);
    setMinimumSize(size());
}

// The order matters: selection restored, text inserted, cursor moved, focus returned.
void CExpressionEditorDlg::Activate(QListWidgetItem* item) {
    if (!item) return;
    const QString text = item->text();
    // The kept range is restored only if it still fits the text: start 2 with length 3 needs at
    // least 5 characters. Otherwise the row is inserted at the cursor.
    if (!expression_->hasFocus() && kept_length_ > 0 &&
        kept_start_ + kept_length_ <= expression_->text().size())
        expression_->setSelection(kept_start_, kept_length_);
    // A kept range serves one insertion; left in place, it could select unrelated text at the next
    // activation.
    kept_length_ = 0;
    expression_->insert(text);
    // The cursor stands after the inserted text, so one step back puts it inside the parentheses:
    // "sin()" is ready for its argument.
    if (text.endsWith(QLatin1Char(')'))) expression_->cursorBackward(false, 1);
    // With this focus reason QLineEdit does not select its whole text, as it does on a Tab, so
    // typing continues at the cursor.
    expression_->setFocus(Qt::OtherFocusReason);
}

// The number alone decides the translation: if variable 3 has the description "width", a reference
// numbered 3 becomes "[3:width]" whatever name it carried. References to other numbers are copied
// unchanged.
std::u16string CExpressionEditorDlg::DisplayForm(std::u16string_view text) const {
    return rewrite_param_refs(text, [&](std::u16string_view token, std::u16string& out) {
        const auto it = descriptions_.find(ref_component_index(token));
        if (it != descriptions_.end())
            out += ref(it->first, it->second);
        else
            out += token;
    });
}

// The reverse of DisplayForm. The number recorded from a sub-spectrum's position is used here as
// an index into subspecs, so the two must agree. Parameter 0 exists because descriptions are
// recorded only for sub-spectra with exactly one shape parameter.
std::u16string CExpressionEditorDlg::ModelForm(std::u16string_view text) const {
    return rewrite_param_refs(text, [&](std::u16string_view token, std::u16string& out) {
        const std::size_t n = ref_component_index(token);
        if (descriptions_.count(n) && n < model_.subspecs.size())
            out += ref(n, model_.subspecs[n]->subspec->paramDesc(0).name_view());
        else
            out += token;
    });
}

void CExpressionEditorDlg::accept() {
    const std::u16string name = from_qstring(name_->text());
    const std::u16string shown = from_qstring(expression_->text());
    std::u16string text = ModelForm(shown);
    if (const auto compiled = SpectrumModel::compile_expression(text, &model_); !compiled) {
        // The document keeps a text that does not compile (a line it read
        // is gone, say): left as it was, it stays with the expression.
        if (!held_ || shown != held_shown_) {
            CExpressionSyntaxErrorDlg::Show(this, compiled.message());
            expression_->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The original is restored instead of the converted text, so passing through the display
        // form cannot alter it.
        text = *held_;
    }
    ExpressionEdit typed{std::move(text), name};
    // The taker sees the edit before the member is set, so a refusal leaves the earlier result in
    // place and the dialog open.
    if (take && !take(typed)) {
        expression_->setFocus(Qt::OtherFocusReason);
        return;
    }
    edit = std::move(typed);
    QDialog::accept();
}

std::optional<ExpressionEdit> CExpressionEditorDlg::Run(QWidget* parent, const SpectrumModel& model,
                                                        const Isotope* isotope, std::u16string name,
                                                        std::u16string text, ExpressionText given,
                                                        ExpressionTaker take) {
    // The taker is set after construction and before the dialog runs, in time for the first OK.
    // Closing the dialog in another way returns nullopt, and the caller's text stays as it was.
    CExpressionEditorDlg dialog(model, isotope, std::move(name), std::move(text), given, parent);
    dialog.take = std::move(take);
    if (dialog_service().run(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.edit;
}

}  // namespace ost
