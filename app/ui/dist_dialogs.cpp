/*
 * Four modal dialogs for parameter distributions: which parameters to distribute and over how many
 * points, a value or weight for a range of points, a plain range, and the statistics of chosen
 * ranges. Each has a static Run that shows the dialog through dialog_service() and returns nothing
 * unless it was accepted. The accept overrides check the fields first; on bad input they report it
 * and return without closing, so a result is stored only when it is complete. Ranges are one-based
 * in the fields and zero-based in the code.
 */
#include "app/ui/dist_dialogs.h"

#include <fmt/format.h>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/document/model_state.h"
#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/platform/ui_helpers.h"
#include "app/ui/prop_page_dlg.h"
#include "app/ui/small_dialogs.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution_statistics.h"

namespace ost {

namespace {

// Zero-based ends become one-based text: 0 and 9 give "1-10", a single point 4 gives "5-5".
std::u16string range_text(std::size_t first, std::size_t last) {
    return from_utf8(fmt::format("{}-{}", first + 1, last + 1));
}

// The one-based range of a field, single points allowed; the field is
// refused when it does not read.
std::optional<std::pair<std::size_t, std::size_t>> read_range(QLineEdit* field, std::size_t count) {
    const std::u16string text = from_qstring(field->text());
    // The ends come back zero-based, the reverse of range_text. If the message cannot be
    // formatted, the typed text itself is shown.
    const auto r = parse_index_range(text, count, true);
    if (!r)
        refuse_field(field,
                     format_message(50118, text, static_cast<std::uint32_t>(count)).value_or(text));
    return r;
}

// These are only suggestions; accept takes any whole number from 2 to 1000.
constexpr int point_counts[] = {2, 5, 10, 25, 50, 75, 100, 150, 200, 250, 300, 400, 500, 1000};

}  // namespace

// ---- Distribution parameters

CDSParamsDlg::CDSParamsDlg(ModelState& doc, SubSpecPtr line, std::size_t points,
                           const std::vector<std::int64_t>& distributed, QWidget* parent)
    : QDialog(parent), doc_(doc), line_(std::move(line)) {
    setWindowTitle(QStringLiteral("Distribution parameters"));
    keep_title_whole(this);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    layout->addWidget(list_);
    // A line without this interface gets an empty list, and accept then refuses because nothing is
    // ticked.
    if (auto* types = side_interface<IDistVarTypes>(line_)) {
        AreaParamList area;
        // Area parameters are left out of the list. A line without IAAParam has none to leave out.
        if (auto* aa = side_interface<IAAParam>(line_)) area = aa->areaParams();
        const auto vt = types->distVarTypes();
        for (std::size_t i = 0; i < line_->paramCount(); ++i) {
            if (std::find(area.begin(), area.end(), static_cast<std::int64_t>(i)) != area.end())
                continue;
            const ParamDesc& d = line_->paramDesc(i);
            const auto t = std::find_if(vt.begin(), vt.end(), [&](const IDistVarTypes::vtype& v) {
                return v.kind == d.kind;
            });
            // A parameter is offered only if the line names its kind among the types that can be
            // distributed.
            if (t == vt.end()) continue;
            auto* item = new QListWidgetItem(to_qstring(d.name_view()), list_);
            // Skipped parameters make list rows differ from parameter indices, so the item carries
            // the index: if parameter 0 is skipped, row 0 may hold parameter 1. accept reads it
            // back from here.
            item->setData(Qt::UserRole, static_cast<qulonglong>(i));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // points == 0 means a new distribution, which starts with the defaults of each type;
            // otherwise the parameters already distributed are ticked.
            const bool ticked = points == 0
                                    ? !t->offByDefault
                                    : std::find(distributed.begin(), distributed.end(),
                                                static_cast<std::int64_t>(i)) != distributed.end();
            item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        }
    }
    // For an existing distribution only the number of points can change. The ticks stay readable
    // in the disabled list, so accept still returns them.
    if (points != 0) list_->setEnabled(false);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Points:"), this));
    count_ = new QComboBox(this);
    count_->setEditable(true);
    // What the user types stays as typed: no completion from the list
    // ("40" is not "400"), and nothing typed joins the list.
    count_->setCompleter(nullptr);
    count_->setInsertPolicy(QComboBox::NoInsert);
    for (int n : point_counts) count_->addItem(QString::number(n));
    const int present = points == 0 ? 100 : static_cast<int>(points);
    const int index = count_->findText(QString::number(present));
    if (index >= 0) count_->setCurrentIndex(index);
    // The text is set separately because the present number may not be in the list: for 120,
    // findText gives -1, yet the field must show 120.
    count_->setEditText(QString::number(points == 0 ? 100 : points));
    row->addWidget(count_, 1);
    properties_ = new QPushButton(QStringLiteral("Properties..."), this);
    properties_->setVisible(side_interface<ISubSpecProperties>(line_) != nullptr);
    connect(properties_, &QPushButton::clicked, this, [this] { OnProperties(); });
    row->addWidget(properties_);
    layout->addLayout(row);
    layout->addWidget(ok_cancel_buttons(this));
}

void CDSParamsDlg::OnProperties() {
    auto* props = side_interface<ISubSpecProperties>(line_);
    if (!props) return;
    // The edit goes through the document while this dialog stays open, and is not part of the
    // choice that OK returns. The rules are copied into the callback.
    doc_.edit_subspec_properties(*props, [this, rules = setting_rules_of(line_)](KWList& list) {
        return edit_keywords_dialog(this, list, rules);
    });
}

void CDSParamsDlg::accept() {
    std::vector<std::uint64_t> chosen;
    for (int r = 0; r < list_->count(); ++r) {
        const QListWidgetItem* item = list_->item(r);
        if (item->checkState() == Qt::Checked)
            chosen.push_back(item->data(Qt::UserRole).toULongLong());
    }
    // At least one parameter has to be ticked; this is checked before the number of points.
    if (chosen.empty()) {
        message_box(this, message(50062), message(50000), MessageIcon::error);
        return;
    }
    // The box is editable, so this is the text as typed, whether or not it is in the list.
    const std::u16string text = from_qstring(count_->currentText());
    const auto n = read_integer_field(text, false);
    // Both limits are included: 2 and 1000 pass, 1 and 1001 are refused.
    if (!n || *n < 2 || *n > 1000) {
        refuse_field(count_, format_message(50111, text, 2u, 1000u).value_or(text));
        return;
    }
    choice = {std::move(chosen), static_cast<std::size_t>(*n)};
    QDialog::accept();
}

std::optional<DistParamsChoice> CDSParamsDlg::Run(QWidget* parent, ModelState& doc, SubSpecPtr line,
                                                  std::size_t points,
                                                  const std::vector<std::int64_t>& distributed) {
    CDSParamsDlg dialog(doc, std::move(line), points, distributed, parent);
    if (dialog_service().run(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.choice;
}

// ---- Point weights and values

CDistWeightDlg::CDistWeightDlg(bool value_mode, std::size_t first, std::size_t last,
                               std::size_t count, double value, QWidget* parent)
    : QDialog(parent), value_mode_(value_mode), count_(count) {
    // The mode changes only the wording, here and in accept's error message; both modes return the
    // same kind of choice.
    setWindowTitle(value_mode ? to_qstring(english_message(50063))
                              : QStringLiteral("Distribution point weights"));
    keep_title_whole(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    range_ = new QLineEdit(to_qstring(range_text(first, last)), this);
    value_ = new QLineEdit(this);
    // The field's text has five significant digits, while show_number is also given the full
    // value. accept reads the field through kept_number.
    show_number(value_, value, from_utf8(fmt::format("{:.5g}", shown(value))));
    form->addRow(QStringLiteral("Points:"), range_);
    form->addRow(value_mode ? to_qstring(english_message(50066)) : QStringLiteral("Weight:"),
                 value_);
    layout->addLayout(form);
    layout->addWidget(ok_cancel_buttons(this));
    open_on_field(range_);
}

void CDistWeightDlg::accept() {
    const auto r = read_range(range_, count_);
    if (!r) return;
    // number below is a view into this string, so the string must outlive it. It also keeps the
    // "*" for the error message.
    const std::u16string text = from_qstring(value_->text());
    std::u16string_view number = trim_view(text);
    // A leading "*" marks the number as relative: "*0.5" gives relative = true and 0.5, while
    // "0.5" gives false and 0.5. The trim comes first, so blanks before the star do not hide it.
    const bool relative = !number.empty() && number[0] == u'*';
    if (relative) number.remove_prefix(1);
    const auto v = kept_number(value_, read_number_field(number));
    if (!v) {
        refuse_field(value_,
                     (value_mode_ ? format_message(50107, text) : format_message(50120, text))
                         .value_or(text));
        return;
    }
    // The choice carries the flag and the number as entered; nothing is applied to the points
    // here.
    choice = {relative, *v, r->first, r->second};
    QDialog::accept();
}

std::optional<PointValueChoice> CDistWeightDlg::Run(QWidget* parent, bool value_mode,
                                                    std::size_t first, std::size_t last,
                                                    std::size_t count, double value) {
    CDistWeightDlg dialog(value_mode, first, last, count, value, parent);
    if (dialog_service().run(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.choice;
}

// ---- Points

CDistPointsDlg::CDistPointsDlg(std::size_t first, std::size_t last, std::size_t count,
                               QWidget* parent)
    : QDialog(parent), count_(count) {
    setWindowTitle(QStringLiteral("Distribution points"));
    keep_title_whole(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    range_ = new QLineEdit(to_qstring(range_text(first, last)), this);
    form->addRow(QStringLiteral("Points:"), range_);
    layout->addLayout(form);
    layout->addWidget(ok_cancel_buttons(this));
    open_on_field(range_);
}

void CDistPointsDlg::accept() {
    const auto r = read_range(range_, count_);
    if (!r) return;
    // range is set only from a field that reads, so Run never returns a refused one.
    range = *r;
    QDialog::accept();
}

std::optional<std::pair<std::size_t, std::size_t>> CDistPointsDlg::Run(QWidget* parent,
                                                                       std::size_t first,
                                                                       std::size_t last,
                                                                       std::size_t count) {
    CDistPointsDlg dialog(first, last, count, parent);
    if (dialog_service().run(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.range;
}

// ---- Statistics

std::optional<PointRanges> parse_point_ranges(std::u16string_view text, std::size_t count) {
    // Splits at blanks and commas. "1-3, 5-8" gives the pieces "1-3", "" and "5-8", and so the
    // ranges 0 to 2 and 4 to 7. One unreadable piece rejects the whole text, while empty text is
    // valid and gives an empty list. Order and overlaps stay as typed.
    PointRanges out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = text.find_first_of(u" ,", i);
        const std::u16string_view piece =
            text.substr(i, end == std::u16string_view::npos ? std::u16string_view::npos : end - i);
        // A comma followed by a blank leaves an empty piece between them, which is skipped.
        if (!piece.empty()) {
            const auto r = parse_index_range(piece, count, false);
            if (!r) return std::nullopt;
            out.emplace_back(r->first, r->second);
        }
        if (end == std::u16string_view::npos) break;
        i = end + 1;
    }
    return out;
}

// ranges_ is copied from request_, not from the parameter, which has been moved from by then. This
// needs request_ to be declared before ranges_ in the class.
CDistStatsDlg::CDistStatsDlg(DistInfoRequest request, const ModelState& doc, std::size_t ordinal,
                             std::size_t count, QWidget* parent)
    : QDialog(parent),
      request_(std::move(request)),
      doc_(doc),
      ordinal_(ordinal),
      count_(count),
      ranges_(request_.ranges) {
    setWindowTitle(QStringLiteral("Distribution info"));
    setSizeGripEnabled(true);
    setMinimumSize(400, 350);
    auto* layout = new QVBoxLayout(this);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font;
    create_ui_font(font, UiFont::message, get_dpi_for_window(this), 120);
    text_->setFont(font);
    // Tab stops in dialog units (a quarter of the average character width).
    const double unit = QFontMetricsF(font).averageCharWidth() / 4.0;
    // The option is a copy, so it must be set on the document again after the change. The ten
    // stops form five pairs, a name and then its "= value", matching the two tabs StatisticsText
    // writes per entry. With an average character width of 8 pixels a unit is 2 pixels, and the
    // first stops lie at 2, 60 and 240.
    QTextOption option = text_->document()->defaultTextOption();
    QList<QTextOption::Tab> tabs;
    for (int dlu : {1, 30, 120, 155, 245, 290, 380, 425, 515, 560})
        tabs.append(QTextOption::Tab(dlu * unit, QTextOption::LeftTab));
    option.setTabs(tabs);
    text_->document()->setDefaultTextOption(option);
    layout->addWidget(text_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Points:"), this));
    // Written in the form parse_point_ranges reads back: 0 to 9 and 10 to 19 become "1-10,11-20".
    std::u16string offered;
    for (const auto& r : ranges_) {
        if (!offered.empty()) offered += u",";
        offered += range_text(r.first, r.second);
    }
    ranges_edit_ = new QLineEdit(to_qstring(offered), this);
    row->addWidget(ranges_edit_, 1);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    save->setDefault(true);
    // accept is virtual, so Save runs this class's override with its check of the ranges.
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(save);
    row->addWidget(close);
    layout->addLayout(row);
    // The text has to be in place before WidthForText measures it below. The width is taken once;
    // later changes of the ranges do not resize the window.
    text_->setPlainText(to_qstring(StatisticsText()));
    connect(ranges_edit_, &QLineEdit::textChanged, this, [this] { OnRangesChanged(); });
    resize(std::max(640, WidthForText()), 420);
}

int CDistStatsDlg::WidthForText() {
    // The widest line as the text box lays it out: its font and tab stops.
    QTextOption option = text_->document()->defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    double widest = 0;
    // Lays out each text block as a single line and keeps the greatest natural width.
    for (QTextBlock b = text_->document()->begin(); b.isValid(); b = b.next()) {
        QTextLayout line_layout(b.text(), text_->font());
        line_layout.setTextOption(option);
        line_layout.beginLayout();
        QTextLine line = line_layout.createLine();
        if (line.isValid()) {
            // A width far beyond any real line, so that it does not limit the measurement.
            line.setLineWidth(1e6);
            widest = std::max(widest, line.naturalTextWidth());
        }
        line_layout.endLayout();
    }
    // The box's frame, margins and vertical scroll bar, the dialog's margins,
    // and room for the cursor.
    const QMargins m = layout()->contentsMargins();
    const double around = 2 * text_->frameWidth() + 2 * text_->document()->documentMargin() +
                          text_->verticalScrollBar()->sizeHint().width() + m.left() + m.right() + 4;
    // Rounded up so that a fraction of a pixel does not cut the widest line, then limited to the
    // usable width of the screen.
    int width = static_cast<int>(std::ceil(widest + around));
    if (const QScreen* s = screen()) width = std::min(width, s->availableGeometry().width());
    return width;
}

std::u16string CDistStatsDlg::StatisticsText() const {
    std::u16string out;
    PointRanges all = ranges_;
    // The whole distribution is always listed last, after the chosen ranges. The test keeps count_
    // - 1 from wrapping when there are no points.
    if (count_ > 0) all.emplace_back(0, count_ - 1);
    // Without covariance rows the statistics are given an empty span.
    const span2d cov = request_.covariance.rows > 0 ? to_span2d(&request_.covariance) : span2d{};
    for (const auto& [a, b] : all) {
        const std::vector<DistStat> stats =
            distribution_statistics(doc_.model, ordinal_, a, b, request_.values, cov);
        for (const DistStat& s : stats) {
            // Entries of a group share one line, and only a group start breaks it. This comes
            // before the NaN test, so a group whose first entry is skipped still starts on a new
            // line.
            if (s.group_start && !out.empty()) out += u"\r\n";
            // A skipped entry writes no tabs, so the next one moves up into its columns.
            if (std::isnan(s.value)) continue;
            // A leading X is replaced by angle brackets around the rest: "Xab" is shown as "<ab>".
            const bool bracket = !s.name.empty() && s.name[0] == u'X';
            out += u"\t";
            if (bracket)
                out += u"<" + s.name.substr(1) + u">";
            else
                out += s.name;
            out +=
                u"\t= " + format_value_error(s.value, s.stddev, s.format, !request_.round_results);
        }
        // Ends the last line of the range. If the next range opens with a group start, the second
        // break leaves a blank line between them.
        out += u"\r\n";
    }
    return out;
}

void CDistStatsDlg::OnRangesChanged() {
    const auto r = parse_point_ranges(from_qstring(ranges_edit_->text()), count_);
    // While the text does not read, the last good statistics stay and no message appears; accept
    // reports the error. Equal ranges, such as after an added blank, are not computed again.
    if (!r || *r == ranges_) return;
    ranges_ = *r;
    text_->setPlainText(to_qstring(StatisticsText()));
}

void CDistStatsDlg::accept() {
    const std::u16string text = from_qstring(ranges_edit_->text());
    // Parsed again because ranges_ may still hold the last readable text, and saving that would
    // return ranges the field no longer shows.
    const auto r = parse_point_ranges(text, count_);
    if (!r) {
        refuse_field(
            ranges_edit_,
            format_message(50119, text, static_cast<std::uint32_t>(count_)).value_or(text));
        return;
    }
    ranges_ = *r;
    QDialog::accept();
}

std::optional<PointRanges> CDistStatsDlg::Run(DistInfoRequest request, const ModelState& doc,
                                              std::size_t ordinal, std::size_t count,
                                              QWidget* parent) {
    // Read before request is moved into the dialog on the next line.
    const int mode = request.mode;
    CDistStatsDlg dialog(std::move(request), doc, ordinal, count, parent);
    if (dialog_service().run(dialog) != QDialog::Accepted) return std::nullopt;
    PointRanges out = dialog.ranges();
    // In mode 1 the ranges the model already has are added to the accepted ones; in other modes
    // the list is returned as typed.
    if (mode == 1) {
        const PointRanges present = doc.model.dist_point_ranges(ordinal);
        out.insert(out.end(), present.begin(), present.end());
        // unique removes only neighbouring duplicates, so the sort must come first. Accepted 0 to
        // 9 with present 0 to 9 and 10 to 19 gives two ranges; ranges that merely overlap both
        // stay.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
}

}  // namespace ost
