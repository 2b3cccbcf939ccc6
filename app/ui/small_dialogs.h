// The small modal dialogs of the main window: the log, the modelling
// range, the bounds of a parameter, the filter width, one data value, a
// link coefficient, the fit settings, the deconvolution settings, an
// expression error and the About box. Each validates its fields on OK: the
// first field that does not read, or reads outside what it can take, is
// refused with a box that says what is wrong and gets the focus, and the
// dialog stays open. Values are copied back only after OK.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/evaluation_limits.h"
#include "core/fit/fit_types.h"

class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace ost {

// A number typed into a dialog field, read whole by parse_typed_number as a grid cell or a setting
// is (blanks around it, a decimal comma as the point, no hexadecimal, nothing after it; "-0",
// ".0" and "+0" are 0, and so is an underflow such as "1e-400"). Infinities, an overflow and NaN
// are refused.
std::optional<double> read_number_field(std::u16string_view text);
// An integer field: a number read as read_number_field reads it that is whole and within a
// 32-bit integer's range (0 and above unless signed).
std::optional<long long> read_integer_field(std::u16string_view text, bool is_signed);
// "%.*g" at a precision; no_number for a value that is not finite.
std::u16string format_field(double value, int precision);
// A bound: "-inf" / "inf" in any case, else a number field.
std::optional<double> read_bound_field(std::u16string_view text);
std::u16string format_bound(double value);

// What a number field can take.
enum class NumberRange {
    any,
    positive,
    non_negative,
    fraction,  // above 0, at most 1
};
// Reads a number field (see kept_number); one that does not read, or
// reads outside `range`, is refused with a box that names the text and
// what the field takes, with `example` as a number it would take.
std::optional<double> read_number_in(QLineEdit* field, NumberRange range = NumberRange::any,
                                     std::u16string_view example = {});

// A number shown in a field, kept exactly: kept_number answers that value
// while the field still holds the text it was shown with, else `read` (what
// the text reads as, nothing when it does not read).
void show_number(QLineEdit* field, double value, const std::u16string& text);
std::optional<double> kept_number(const QLineEdit* field, std::optional<double> read);

// Refuses a field: a box with the text, captioned with the program's
// name, then the focus on the field; always false.
bool refuse_field(QWidget* field, const std::u16string& text);
// OK (and Cancel) under a dialog, wired to accept and reject; their texts
// are English, as the dialogs' labels are, in every language.
QDialogButtonBox* dialog_buttons(QDialog* dialog, bool cancel);
QDialogButtonBox* ok_cancel_buttons(QDialog* dialog);
// Gives a dialog's field the focus the dialog opens with, the text of a
// line edit selected so that typing replaces it.
void open_on_field(QWidget* field);
// Makes a dialog at least as wide as its title needs to show whole in the
// title bar.
void keep_title_whole(QWidget* dialog);

// The common frame: a form of fields over OK and Cancel. It opens with the
// focus on the first field, its text selected so that typing replaces it;
// Tab goes through the fields in the order they were added, then to the
// buttons; Return presses OK.
class CSmallDialog : public QDialog {
    Q_OBJECT
public:
    void accept() override;
    QLineEdit* field(int id) const;

protected:
    CSmallDialog(const QString& caption, QWidget* parent, bool buttons = true);
    void showEvent(QShowEvent* event) override;
    // A field named by its id, at most 31 characters; add_field puts one
    // in the form under a label.
    QLineEdit* make_field(int id, const std::u16string& text);
    QLineEdit* add_field(int id, const QString& label, const std::u16string& text);
    // A number field: "%.*g" of the value, kept exactly while untouched.
    QLineEdit* make_number_field(int id, double value, int precision);
    QLineEdit* add_number_field(int id, const QString& label, double value, int precision);
    // Reads the fields into the values; false after refusing one.
    virtual bool Validate() = 0;
    // A number field in a range (read_number_in).
    std::optional<double> Number(int id, NumberRange range = NumberRange::any,
                                 std::u16string_view example = {});
    // An integer field from `min` to `max`.
    std::optional<long long> WholeNumber(int id, bool is_signed, long long min, long long max);

    QFormLayout* form_;
    QDialogButtonBox* buttons_ = nullptr;
};

class CVRangeDlg : public CSmallDialog {
    Q_OBJECT
public:
    explicit CVRangeDlg(QWidget* parent = nullptr, double vmin = -10, double vmax = 10,
                        int points = 512, bool noise = false);
    double vmin, vmax;
    int points;
    bool noise;

protected:
    bool Validate() override;

private:
    QCheckBox* noise_box_;
};

class CBoundsDlg : public CSmallDialog {
    Q_OBJECT
public:
    CBoundsDlg(double lower, double upper, QWidget* parent = nullptr);
    double lower, upper;

protected:
    bool Validate() override;

private:
    std::optional<double> Bound(int id);
};

class CFilterDlg : public CSmallDialog {
    Q_OBJECT
public:
    // label_message: the number of the message shown before the field.
    CFilterDlg(std::uint32_t label_message, double width, QWidget* parent = nullptr);
    double width;

protected:
    bool Validate() override;
};

class CYValDlg : public CSmallDialog {
    Q_OBJECT
public:
    CYValDlg(double value, QWidget* parent = nullptr);
    static std::optional<double> Run(QWidget* parent, double value);
    double value;

protected:
    bool Validate() override;
};

class CLinkCDlg : public CSmallDialog {
    Q_OBJECT
public:
    CLinkCDlg(std::u16string_view before, std::u16string_view after, double coefficient,
              QWidget* parent = nullptr);
    static std::optional<double> Run(QWidget* parent, std::u16string_view before,
                                     std::u16string_view after, double coefficient);
    double coefficient;

protected:
    bool Validate() override;
};

class CFitSettingsDlg : public CSmallDialog {
    Q_OBJECT
public:
    CFitSettingsDlg(const FitSettings& settings, QWidget* parent = nullptr);
    FitSettings settings;
    QCheckBox* all_cores() const { return all_cores_; }
    // Writes the default values into the fields.
    void OnDefaults();

protected:
    bool Validate() override;

private:
    void WriteFields(const FitSettings& s);
    QCheckBox* all_cores_;
};

class CDeconvolutionDlg : public CSmallDialog {
    Q_OBJECT
public:
    CDeconvolutionDlg(double line_width, double probability, double fraction,
                      QWidget* parent = nullptr);
    double line_width, probability, fraction;

protected:
    bool Validate() override;
};

class CMultilineTextDlg : public QDialog {
    Q_OBJECT
public:
    // text: UTF-8.
    CMultilineTextDlg(std::string_view text, QWidget* parent = nullptr);
    QPlainTextEdit* edit() const { return edit_; }

private:
    QPlainTextEdit* edit_;
};

class CExpressionSyntaxErrorDlg : public QDialog {
    Q_OBJECT
public:
    CExpressionSyntaxErrorDlg(std::string_view error, QWidget* parent = nullptr);
    static void Show(QWidget* parent, std::string_view error);
    QLabel* text_label() const { return label_; }

private:
    QLabel* label_;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Runs a dialog modally through the dialog service (tests replace it).
class DialogService {
public:
    virtual ~DialogService() = default;
    // QDialog::Accepted or Rejected. The user's time in the dialog is no
    // evaluation's (UserWait).
    int run(QDialog& dialog) {
        const UserWait user;
        return show_modal(dialog);
    }

private:
    virtual int show_modal(QDialog& dialog) = 0;
};
DialogService& dialog_service();
// Installs a service (not owned); null restores the default (exec()).
DialogService* replace_dialog_service(DialogService* service);

}  // namespace ost
