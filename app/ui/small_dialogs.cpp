/*
 * Builds small modal forms and the helpers that show, read and refuse their fields. A constructor
 * writes the starting values into line edits named by numeric ids, and OK runs the virtual accept,
 * which calls the dialog's Validate. Validate reads the fields one by one, stops at the first
 * refusal, and stores the results in the dialog's public members only after the last check. The
 * caller reads those members once the dialog is accepted. Modal runs started here go through one
 * replaceable service.
 */
#include "app/ui/small_dialogs.h"

#include <fmt/format.h>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/platform/replaceable_service.h"
#include "app/platform/ui_helpers.h"
#include "core/model/model_interfaces.h"
#include "core/text/file_description.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// The default service: it blocks in Qt's own modal loop until the dialog is accepted or rejected.
class ExecDialogs : public DialogService {
    int show_modal(QDialog& dialog) override { return dialog.exec(); }
};

ReplaceableService<DialogService, ExecDialogs> current_dialogs;

}  // namespace

DialogService& dialog_service() { return current_dialogs.get(); }

DialogService* replace_dialog_service(DialogService* service) {
    return current_dialogs.replace(service);
}

// ---- Fields

std::optional<double> read_number_field(std::u16string_view text) {
    return parse_typed_number(text);
}

std::optional<long long> read_integer_field(std::u16string_view text, bool is_signed) {
    const std::optional<double> v = parse_typed_number(text);
    // A double holds each 32-bit integer exactly, so the limits compare without rounding.
    const double lowest = is_signed ? -2147483648.0 : 0.0;
    const double highest = is_signed ? 2147483647.0 : 4294967295.0;
    // These tests must come before the cast, since converting a double outside the target's range
    // is undefined. "1e3" gives 1000, while "2.5" gives nothing, and so does "-1" when unsigned.
    if (!v || *v != std::trunc(*v) || *v < lowest || *v > highest) return std::nullopt;
    return static_cast<long long>(*v);
}

std::u16string format_field(double value, int precision) {
    if (!std::isfinite(value)) return std::u16string(no_number);
    // The precision counts significant digits, not decimals: 0.097 at 1 shows as "0.1" and 12.34
    // at 1 as "1e+01". Number fields therefore go through show_number, which keeps the exact value
    // beside the rounded text.
    return from_utf8(fmt::format("{:.{}g}", value, precision));
}

std::optional<double> read_bound_field(std::u16string_view text) {
    std::u16string t(trim_view(text));
    std::u16string lower;
    // Only ASCII is lowered, because std::tolower is undefined for arguments beyond the unsigned
    // char range other than EOF.
    for (char16_t c : t) lower.push_back(c < 128 ? static_cast<char16_t>(std::tolower(c)) : c);
    if (lower == u"-inf") return -std::numeric_limits<double>::infinity();
    if (lower == u"inf") return std::numeric_limits<double>::infinity();
    return read_number_field(t);
}

// Writes infinities as the words read_bound_field understands. The bounds dialog keeps no exact
// value beside the text, so what is written here is what OK reads back.
std::u16string format_bound(double value) {
    if (std::isinf(value)) return value < 0 ? u"-inf" : u"inf";
    return from_utf8(format_shortest(value));
}

// Stores the exact value and the text as dynamic properties of the widget, where kept_number finds
// them. 0.12345 shown as "0.123" comes back as 0.12345 if left alone, but as 0.123 once edited to
// "0.1230". Calling it again replaces both properties, so text and value stay a pair.
void show_number(QLineEdit* field, double value, const std::u16string& text) {
    const QString shown = to_qstring(text);
    field->setText(shown);
    field->setProperty("shownValue", value);
    field->setProperty("shownText", shown);
}

std::optional<double> kept_number(const QLineEdit* field, std::optional<double> read) {
    if (!read) return read;
    const QVariant value = field->property("shownValue");
    // The comparison is on text, not on whether the user typed: changing a field and then
    // restoring the shown text also gives back the exact value. A field never filled by
    // show_number has no stored value and gives what was read.
    if (!value.isValid() || field->text() != field->property("shownText").toString()) return read;
    return value.toDouble();
}

bool refuse_field(QWidget* field, const std::u16string& text) {
    // The box comes first because it is modal; the focus is set after it closes, so the user lands
    // in the refused field. Returning false lets a Validate return this call directly.
    message_box(field ? field->window() : nullptr, text, message(50000), MessageIcon::warning);
    if (field) field->setFocus(Qt::OtherFocusReason);
    return false;
}

namespace {

// Zero separates the ranges: positive and fraction refuse it, non_negative takes it. A fraction
// may be exactly 1.
bool in_range(double v, NumberRange range) {
    switch (range) {
        case NumberRange::positive:
            return v > 0;
        case NumberRange::non_negative:
            return v >= 0;
        case NumberRange::fraction:
            return v > 0 && v <= 1;
        case NumberRange::any:
            break;
    }
    return true;
}

std::u16string refusal(const std::u16string& text, NumberRange range, std::u16string_view example) {
    std::optional<std::u16string> said;
    switch (range) {
        case NumberRange::positive:
            said = format_message(50113, text, example);
            break;
        case NumberRange::non_negative:
            said = format_message(50114, text, example);
            break;
        case NumberRange::fraction:
            said = format_message(50115, text, example);
            break;
        case NumberRange::any:
            said = format_message(50107, text);
            break;
    }
    // If the message cannot be formatted, the box shows the typed text alone rather than nothing.
    return said.value_or(text);
}

}  // namespace

std::optional<double> read_number_in(QLineEdit* field, NumberRange range,
                                     std::u16string_view example) {
    if (!field) return std::nullopt;
    const std::u16string text = from_qstring(field->text());
    // The range is tested on the kept value, not on the rounded text. Text that does not read is
    // refused even when it is unchanged, because kept_number passes an empty reading through.
    const std::optional<double> v = kept_number(field, read_number_field(text));
    if (v && in_range(*v, range)) return v;
    refuse_field(field, refusal(text, range, example));
    return std::nullopt;
}

QDialogButtonBox* dialog_buttons(QDialog* dialog, bool cancel) {
    auto* buttons = new QDialogButtonBox(dialog);
    // In English like the dialog's labels, whatever language Qt's own
    // translations would give them.
    buttons->addButton(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    if (cancel) buttons->addButton(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    // Connecting to QDialog::accept still reaches an override, as accept is virtual; this is how
    // OK gets to CSmallDialog::accept and Validate.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QDialogButtonBox* ok_cancel_buttons(QDialog* dialog) { return dialog_buttons(dialog, true); }

void open_on_field(QWidget* field) {
    field->setFocus(Qt::TabFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
}

void keep_title_whole(QWidget* dialog) {
    // Title bars mostly use a bold font a little larger than the dialog's,
    // beside an icon and up to three buttons.
    QFont title_font = dialog->font();
    title_font.setBold(true);
    const QFontMetrics title(title_font);
    const QFontMetrics text(dialog->font());
    const int room = text.height() * 8;
    // Adds a fifth to the bold title's width plus eight text heights for the icon and buttons: a
    // 100 pixel title with 16 pixel text needs 120 + 128 = 248. A larger minimum set earlier is
    // kept.
    dialog->setMinimumWidth(std::max(
        dialog->minimumWidth(), title.horizontalAdvance(dialog->windowTitle()) * 6 / 5 + room));
}

// ---- Frame

CSmallDialog::CSmallDialog(const QString& caption, QWidget* parent, bool buttons)
    : QDialog(parent) {
    setWindowTitle(caption);
    // Must follow setWindowTitle, since it measures the title the dialog has at this moment.
    keep_title_whole(this);
    auto* layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    layout->addLayout(form_);
    // Without buttons, buttons_ stays null, so code that uses it has to test for that, as
    // showEvent does.
    if (buttons) {
        buttons_ = ok_cancel_buttons(this);
        layout->addWidget(buttons_);
    }
}

// The buttons are made before a dialog adds its fields. Shown, the dialog
// takes Tab through the fields in the order they were added, then through
// the buttons as the box shows them; the first field has the focus, its
// text selected so that typing replaces it.
void CSmallDialog::showEvent(QShowEvent* event) {
    std::vector<QWidget*> order;
    // The focus chain is a ring, so the walk ends when it comes back to the dialog. Buttons are
    // left out here and appended later, because they were created before the fields and would
    // otherwise come first.
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && !(buttons_ && buttons_->isAncestorOf(w)))
            order.push_back(w);
    const auto first = std::find_if(order.begin(), order.end(), [this](QWidget* w) {
        // isVisibleTo asks whether the widget would show along with the dialog, which does not
        // depend on the dialog being on screen yet.
        return w->isEnabled() && w->isVisibleTo(this);
    });
    // Has to run before the buttons are appended: push_back may reallocate the vector and
    // invalidate the iterator.
    if (first != order.end()) open_on_field(*first);
    if (buttons_)
        for (int i = 0; i < buttons_->layout()->count(); ++i)
            if (QWidget* button = buttons_->layout()->itemAt(i)->widget()) order.push_back(button);
    // Links neighbours pairwise: for A, B, C it sets A before B, then B before C.
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    QDialog::showEvent(event);
}

QLineEdit* CSmallDialog::make_field(int id, const std::u16string& text) {
    auto* edit = new QLineEdit(to_qstring(text), this);
    // The object name is the key field() searches by, so ids must be unique among the line edits
    // of one dialog.
    edit->setObjectName(QString::number(id));
    // Also cuts a longer starting text down to 31 characters.
    edit->setMaxLength(31);
    return edit;
}

QLineEdit* CSmallDialog::add_field(int id, const QString& label, const std::u16string& text) {
    QLineEdit* edit = make_field(id, text);
    form_->addRow(label, edit);
    return edit;
}

QLineEdit* CSmallDialog::make_number_field(int id, double value, int precision) {
    QLineEdit* edit = make_field(id, {});
    // The field is made empty first, so that text and exact value are set together in one place.
    show_number(edit, value, format_field(value, precision));
    return edit;
}

QLineEdit* CSmallDialog::add_number_field(int id, const QString& label, double value,
                                          int precision) {
    QLineEdit* edit = make_number_field(id, value, precision);
    form_->addRow(label, edit);
    return edit;
}

// Gives null when no line edit carries the id. Number and WholeNumber then fail without a box;
// callers that use the pointer directly must have created the field.
QLineEdit* CSmallDialog::field(int id) const { return findChild<QLineEdit*>(QString::number(id)); }

std::optional<double> CSmallDialog::Number(int id, NumberRange range, std::u16string_view example) {
    return read_number_in(field(id), range, example);
}

// Reads the text itself with no kept value, as whole numbers are shown in full. Both limits are
// inclusive.
std::optional<long long> CSmallDialog::WholeNumber(int id, bool is_signed, long long min,
                                                   long long max) {
    QLineEdit* f = field(id);
    if (!f) return std::nullopt;
    const std::u16string text = from_qstring(f->text());
    const std::optional<long long> n = read_integer_field(text, is_signed);
    if (n && *n >= min && *n <= max) return n;
    // The message takes the limits as unsigned 32-bit numbers, so a negative min would not be
    // shown as such.
    refuse_field(f, format_message(50111, text, static_cast<std::uint32_t>(min),
                                   static_cast<std::uint32_t>(max))
                        .value_or(text));
    return std::nullopt;
}

void CSmallDialog::accept() {
    // When Validate refuses, the base accept is not called, which is what keeps the dialog open.
    if (Validate()) QDialog::accept();
}

// ---- Modelling range

CVRangeDlg::CVRangeDlg(QWidget* parent, double vmin_, double vmax_, int points_, bool noise_)
    : CSmallDialog(QStringLiteral("Modeling"), parent),
      vmin(vmin_),
      vmax(vmax_),
      points(points_),
      noise(noise_) {
    add_number_field(10001, QStringLiteral("Vmin:"), vmin, 3);
    add_number_field(10002, QStringLiteral("Vmax:"), vmax, 3);
    add_field(10003, QStringLiteral("Points:"), from_utf8(fmt::format("{}", points)));
    noise_box_ = new QCheckBox(QStringLiteral("Noise"), this);
    noise_box_->setChecked(noise);
    form_->addRow(noise_box_);
}

bool CVRangeDlg::Validate() {
    const auto a = Number(10001);
    if (!a) return false;
    const auto b = Number(10002);
    if (!b) return false;
    // The limits also make the later cast to int lossless.
    const auto n = WholeNumber(10003, true, 32, 8192);
    if (!n) return false;
    // Equal ends are refused too: -10 and -10 leave no range. The focus goes to the lower end,
    // whichever of the two was mistyped.
    if (!(*a < *b)) return refuse_field(field(10001), message(50112));
    vmin = *a;
    vmax = *b;
    points = static_cast<int>(*n);
    noise = noise_box_->isChecked();
    return true;
}

// ---- Bounds

CBoundsDlg::CBoundsDlg(double lower_, double upper_, QWidget* parent)
    : CSmallDialog(QStringLiteral("Variable bounds"), parent), lower(lower_), upper(upper_) {
    add_field(10001, QStringLiteral("Min:"), format_bound(lower));
    add_field(10002, QStringLiteral("Max:"), format_bound(upper));
}

// A bound field, refused with a box when it does not read.
std::optional<double> CBoundsDlg::Bound(int id) {
    QLineEdit* f = field(id);
    const std::u16string text = from_qstring(f->text());
    const std::optional<double> v = read_bound_field(text);
    if (!v) refuse_field(f, format_message(50116, text).value_or(text));
    return v;
}

bool CBoundsDlg::Validate() {
    const auto a = Bound(10001);
    if (!a) return false;
    const auto b = Bound(10002);
    if (!b) return false;
    // Strictly greater, so "-inf" with "inf" passes, while "inf" in both fields is refused.
    if (!(*b > *a)) return refuse_field(field(10001), message(50117));
    lower = *a;
    upper = *b;
    return true;
}

// ---- Filter

CFilterDlg::CFilterDlg(std::uint32_t label_message, double width_, QWidget* parent)
    : CSmallDialog(QStringLiteral("Filter parameters"), parent), width(width_) {
    // One significant digit is shown: a width of 0.27 appears as "0.3", yet OK on the untouched
    // field returns 0.27.
    add_number_field(10501, to_qstring(english_message(label_message)), width, 1);
}

bool CFilterDlg::Validate() {
    // 0, the width it opens with, filters nothing.
    const auto w = Number(10501, NumberRange::non_negative, u"0.5");
    if (!w) return false;
    width = *w;
    return true;
}

// ---- Data point

CYValDlg::CYValDlg(double value_, QWidget* parent)
    : CSmallDialog(QStringLiteral("Data point"), parent), value(value_) {
    add_number_field(11702, QStringLiteral("Value:"), value, 10);
}

bool CYValDlg::Validate() {
    const auto v = Number(11702);
    if (!v) return false;
    value = *v;
    return true;
}

std::optional<double> CYValDlg::Run(QWidget* parent, double value) {
    CYValDlg dialog(value, parent);
    // Run through the service instead of calling exec here, so a replaced service can answer for
    // the user. Anything but Accepted gives nothing, and the caller keeps its old value.
    if (dialog_service().run(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.value;
}

// ---- Link coefficient

CLinkCDlg::CLinkCDlg(std::u16string_view before, std::u16string_view after, double coefficient_,
                     QWidget* parent)
    : CSmallDialog(QStringLiteral("Link coefficient"), parent), coefficient(coefficient_) {
    auto* row = new QHBoxLayout;
    auto* label_before = new QLabel(to_qstring(before), this);
    label_before->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Made without a form row of its own, because it sits between the two labels on one line. Its
    // parent is the dialog, so field() still finds it.
    QLineEdit* edit = make_number_field(10302, coefficient, 3);
    auto* label_after = new QLabel(to_qstring(after), this);
    row->addWidget(label_before);
    row->addWidget(edit);
    row->addWidget(label_after);
    form_->addRow(row);
}

bool CLinkCDlg::Validate() {
    const auto v = Number(10302);
    if (!v) return false;
    coefficient = *v;
    return true;
}

std::optional<double> CLinkCDlg::Run(QWidget* parent, std::u16string_view before,
                                     std::u16string_view after, double coefficient) {
    CLinkCDlg dialog(before, after, coefficient, parent);
    if (dialog_service().run(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.coefficient;
}

// ---- Fit settings

CFitSettingsDlg::CFitSettingsDlg(const FitSettings& s, QWidget* parent)
    : CSmallDialog(QStringLiteral("Fit Settings"), parent), settings(s) {
    // The number fields start empty and are filled by WriteFields at the end, the same path the
    // Defaults button takes.
    add_field(10101, QStringLiteral("Stop if max(grad(χ²)ᵢ) is less than:"), {});
    add_field(10102, QStringLiteral("Stop when step ║Δp║ is less than:"), {});
    add_field(10103, QStringLiteral("Stop when χ² is less than:"), {});
    add_field(10106, QStringLiteral("Maximum number of iterations:"), {});
    add_field(10107, QStringLiteral("Initial value of the Levenberg-Marquardt parameter:"), {});
    all_cores_ = new QCheckBox(this);
    // This switch is shared by the program and is not part of FitSettings, so Defaults leaves the
    // box as it is.
    all_cores_->setChecked(use_all_cpu_cores.load());
    form_->addRow(QStringLiteral("Use all CPU cores for computation:"), all_cores_);
    QPushButton* defaults =
        buttons_->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
    // Must come after all the fields are added, since WriteFields uses the pointers from field()
    // unchecked.
    WriteFields(settings);
}

void CFitSettingsDlg::WriteFields(const FitSettings& s) {
    // show_number replaces the kept value along with the text; setText alone would leave the
    // earlier value stored. A tolerance of 1.6e-8 shows as "2e-08" but is still read as 1.6e-8
    // while untouched.
    show_number(field(10101), s.gradient_tol, format_field(s.gradient_tol, 1));
    show_number(field(10102), s.step_tol, format_field(s.step_tol, 1));
    show_number(field(10103), s.chi2_tol, format_field(s.chi2_tol, 1));
    field(10106)->setText(QString::number(s.max_iterations));
    show_number(field(10107), s.lambda0, format_field(s.lambda0, 4));
}

// Changes only the fields. The settings member keeps its values until OK, so Cancel after Defaults
// changes nothing.
void CFitSettingsDlg::OnDefaults() { WriteFields(FitSettings{}); }

bool CFitSettingsDlg::Validate() {
    // A tolerance of 0 is accepted; negative ones are refused.
    const auto g = Number(10101, NumberRange::non_negative, u"1e-8");
    if (!g) return false;
    const auto st = Number(10102, NumberRange::non_negative, u"1e-8");
    if (!st) return false;
    const auto c = Number(10103, NumberRange::non_negative, u"1e-8");
    if (!c) return false;
    // At least one iteration is required, and the upper limit fits the 32-bit field it is stored
    // in.
    const auto n = WholeNumber(10106, false, 1, 10000);
    if (!n) return false;
    // A damping factor of 0 or below turns the steps into plain
    // Gauss-Newton steps or worse, which run far off.
    const auto l = Number(10107, NumberRange::positive, u"1e-5");
    if (!l) return false;
    settings.gradient_tol = *g;
    settings.step_tol = *st;
    settings.chi2_tol = *c;
    settings.max_iterations = static_cast<std::uint32_t>(*n);
    settings.lambda0 = *l;
    // Written straight to the shared switch, so it takes effect without the caller copying
    // settings. It waits until the last check has passed, like the other values.
    use_all_cpu_cores.store(all_cores_->isChecked());
    return true;
}

// ---- Deconvolution

CDeconvolutionDlg::CDeconvolutionDlg(double line_width_, double probability_, double fraction_,
                                     QWidget* parent)
    : CSmallDialog(QStringLiteral("Deconvolution"), parent),
      line_width(line_width_),
      probability(probability_),
      fraction(fraction_) {
    add_number_field(11651, QStringLiteral("Source line width (mm/s):"), line_width, 3);
    add_number_field(11652, QStringLiteral("Probability of effect in source:"), probability, 3);
    add_number_field(11653, QStringLiteral("Recoilless gamma rays fraction:"), fraction, 3);
}

bool CDeconvolutionDlg::Validate() {
    // The checks do not follow the form's order: with several bad fields, the probability is
    // refused first and the line width last. Both fractions refuse 0 and 1.2 but take 1.
    const auto p = Number(11652, NumberRange::fraction, u"0.5");
    if (!p) return false;
    const auto f = Number(11653, NumberRange::fraction, u"0.77");
    if (!f) return false;
    const auto w = Number(11651, NumberRange::positive, u"0.097");
    if (!w) return false;
    probability = *p;
    fraction = *f;
    line_width = *w;
    return true;
}

// ---- Log

CMultilineTextDlg::CMultilineTextDlg(std::string_view text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Log"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    edit_ = new QPlainTextEdit(this);
    edit_->setReadOnly(true);
    edit_->setPlainText(to_qstring(from_utf8(text)));
    layout->addWidget(edit_);
    resize(640, 420);
    setMinimumSize(640, 420);
    // Setting the text leaves the view at the top, so the jump to the end waits 50 ms for the
    // event loop to run. With edit_ as the context object, Qt drops the call if the edit is
    // destroyed first, and the captured pointer is not used after that.
    QTimer::singleShot(50, edit_, [e = edit_] {
        e->moveCursor(QTextCursor::End);
        e->ensureCursorVisible();
    });
}

// ---- Expression error

CExpressionSyntaxErrorDlg::CExpressionSyntaxErrorDlg(std::string_view error, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Error in expression"));
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(to_qstring(from_utf8(error)), this);
    QFont mono(QStringLiteral("Lucida console"));
    // If the named font is missing, the hint asks Qt for another fixed-width one, so that columns
    // still line up across lines.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(10);
    label_->setFont(mono);
    // Keeps Qt from taking the text for markup: an expression with "<" in it is shown as written.
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_);
    layout->addWidget(dialog_buttons(this, false));
}

void CExpressionSyntaxErrorDlg::Show(QWidget* parent, std::string_view error) {
    CExpressionSyntaxErrorDlg dialog(error, parent);
    // The result is ignored because there is nothing to choose; the dialog only informs.
    dialog_service().run(dialog);
}

// ---- About

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Ostrafel"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("10001"));
    icon->setPixmap(program_icon().pixmap(48, 48));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* description = new QLabel(to_qstring(read_file_description()), this);
    description->setObjectName(QStringLiteral("11753"));
    // The stretch gives spare width to the description, while the icon keeps its size at the top.
    row->addWidget(description, 1);
    layout->addLayout(row);
    layout->addWidget(dialog_buttons(this, false));
}

}  // namespace ost
