/*
 * Calibrates the velocity axis of a spectrum: it finds lines with a filter, picks the isotope's
 * calibration entry that fits their number, fits that entry's model and derives the zero offset
 * and channel price. A changed filter width, a removal of the lines or a Ctrl+click in the plot
 * runs Recalculate again, which collects the lines and then fits. The plot is given pointers to
 * the dialog's own model, values and estimate, so it has to get them anew or be detached when
 * these are replaced. The dialog's exit code decides whether the caller receives the two numbers,
 * the fitted model or nothing.
 */
#include "app/ui/calibrate_dialog.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/ui/model_data_view.h"
#include "app/ui/small_dialogs.h"
#include "core/fit/fit_model.h"
#include "core/model/model_file.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// Appends the start values, flags and bounds of a new sub-spectrum.
void append_defaults(const SubSpecPtr& s, const SpectrumEstimate& e, std::vector<double>& values,
                     std::vector<std::uint8_t>& flags, std::vector<double>& lower,
                     std::vector<double>& upper) {
    // All four arrays grow together, so one index means the same parameter in each of them.
    const ParamSet p = default_subspec_params(*s, e);
    values.insert(values.end(), p.values.begin(), p.values.end());
    flags.insert(flags.end(), p.flags.begin(), p.flags.end());
    lower.insert(lower.end(), p.lower.begin(), p.lower.end());
    upper.insert(upper.end(), p.upper.begin(), p.upper.end());
}

}  // namespace

// The sign of the document's scale selects emission or absorption for the line search; a scale of
// 0 counts as emission.
CCalibrateDlg::CCalibrateDlg(QWidget* parent, const Isotope* isotope, const SpectrumModel& model,
                             const SpectrumData& data, std::u16string calibration)
    : QDialog(parent),
      isotope_(isotope),
      doc_model_(model),
      data_(data),
      calibration_(std::move(calibration)),
      emission_(!(model.scale < 0)) {
    setWindowTitle(QStringLiteral("Calibration results"));
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Filter width (channels):")));
    filter_ = new QLineEdit;
    filter_->setObjectName(QStringLiteral("10501"));
    top->addWidget(filter_);
    top->addStretch();

    plot_ = new CModelDataView2(calibrate_id::plot, *this);
    plot_->setToolTip(QStringLiteral("Ctrl+click to add lines manually"));
    plot_->setMinimumSize(480, 280);

    auto* results = new QGroupBox(QStringLiteral("Results"));
    auto* grid = new QGridLayout(results);
    zero_label_ = new QLabel(QStringLiteral("Zero Channel:"));
    zero_value_ = new QLabel;
    price_label_ = new QLabel(QStringLiteral("Channel Price (mm/s):"));
    price_value_ = new QLabel;
    zero_value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    price_value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(zero_label_, 0, 0);
    grid->addWidget(zero_value_, 0, 1);
    grid->addWidget(price_label_, 1, 0);
    grid->addWidget(price_value_, 1, 1);
    status_ = new QLabel;
    status_->setWordWrap(true);
    grid->addWidget(status_, 2, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    remove_ = new QPushButton(QStringLiteral("Remove all lines"));
    use_model_ = new QPushButton(QStringLiteral("Use model"));
    ok_ = new QPushButton(QStringLiteral("OK"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    ok_->setDefault(true);
    buttons->addWidget(remove_);
    buttons->addStretch();
    buttons->addWidget(use_model_);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(plot_, 1);
    layout->addWidget(results);
    layout->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Closes with a code of its own, which TakeChoice tells apart from Accepted.
    connect(use_model_, &QPushButton::clicked, this, [this] { done(calibrate_id::use_model); });
    connect(remove_, &QPushButton::clicked, this, [this] { RemoveAllLines(); });
    connect(filter_, &QLineEdit::textChanged, this, [this] { Restart(false); });

    // The plot shows the calibration model, the spectrum and the lines found.
    plot_->flags = 0x2001;
    plot_->SetSources(&model_, &data_, &values_, nullptr, &estimate_);
    plot_->SetMouseMode(CModelDataView2::mouse_zoom);
    // Comes last because setting the width starts the first calculation, through the textChanged
    // connection above, and that uses the plot, labels and buttons.
    SetFilterWidth(QString::number(data_.estimate(emission_)->half_width_points));
}

CCalibrateDlg::~CCalibrateDlg() = default;

void CCalibrateDlg::SetFilterWidth(const QString& text) {
    // Setting the same text raises no change: calculate all the same.
    if (filter_->text() == text)
        Restart(false);
    else
        filter_->setText(text);
}

void CCalibrateDlg::RemoveAllLines() { Restart(true); }

// Manual lines go in both cases. The drop flag stays set until the next restart, so after "Remove
// all lines" further clicks build a set of manual lines only, and a new filter width brings the
// found lines back.
void CCalibrateDlg::Restart(bool drop_found_lines) {
    manual_lines_.clear();
    drop_found_lines_ = drop_found_lines;
    Recalculate();
    plot_->Refresh(false);
}

std::intptr_t CCalibrateDlg::OnNotify(const Notify& n) {
    if (n.from != calibrate_id::plot || n.code != plot_code::ctrl_click || !n.record) return 0;
    // Adds to the lines already there: neither the drop flag nor earlier manual lines change. The
    // whole fit is repeated with the new line.
    manual_lines_.push_back(static_cast<const PlotNotify*>(n.record)->x);
    Recalculate();
    plot_->Refresh(false);
    return 1;
}

void CCalibrateDlg::SetStatus(const std::u16string& text) { status_->setText(to_qstring(text)); }

void CCalibrateDlg::ShowResults(bool zero, bool price) {
    zero_label_->setVisible(zero);
    zero_value_->setVisible(zero);
    price_label_->setVisible(price);
    price_value_->setVisible(price);
}

void CCalibrateDlg::SetPlotFlags(std::uint32_t flags) {
    plot_->flags = flags;
    plot_->Refresh(false);
}

// Begins by disabling both result buttons and hiding the results, so an early return or an
// exception leaves nothing to accept. Only a completed Calibrate enables them again.
void CCalibrateDlg::Recalculate() {
    ok_->setEnabled(false);
    use_model_->setEnabled(false);
    ShowResults(false, false);
    SetStatus({});
    fit_ok_ = false;

    estimate_.reset();
    model_ = SpectrumModel();
    model_.xranges = doc_model_.xranges;
    model_.normalize_xranges();
    values_.clear();
    // Done before the first early return, so that the plot shows the emptied model and values
    // instead of the previous result.
    plot_->SetSources(&model_, &data_, &values_, nullptr, &estimate_);

    const std::optional<long long> w = read_integer_field(from_qstring(filter_->text()), true);
    // A width must be a whole number of at least 2; other input ends here with a status text and
    // no lines.
    if (!w || *w <= 1) {
        SetStatus(english_message(50074));
        return;
    }
    estimate_.estimate(data_, static_cast<std::uint32_t>(*w));
    estimate_.apply(emission_);
    CollectLines();

    const std::size_t L = estimate_.lines.size();
    const IsotopeCalibration* chosen = nullptr;
    if (isotope_) {
        for (const IsotopeCalibration& c : isotope_->calibrations) {
            if (c.calibration != calibration_) continue;
            // A line count of 0 in the entry stands for one or two lines; otherwise the number
            // must match exactly. With 6 lines found, an entry for 6 is taken and one with 0 is
            // passed over. The first match wins.
            if (c.line_count != 0 ? c.line_count == L : (L == 1 || L == 2)) {
                chosen = &c;
                break;
            }
        }
    }
    if (!chosen) {
        SetStatus(format_english_message(50041, static_cast<std::uint32_t>(L)).value_or(u""));
        SetPlotFlags(0x2001);
        return;
    }
    SetPlotFlags(0xA01B);
    try {
        if (Calibrate(*chosen)) {
            // A price of any sign but 0 is what OK applies.
            ShowResults(true, channel_price_ != 0);
            // The model can be taken over even when its fit did not succeed, while OK also needs
            // fit_ok_. A price of 0 only hides the price row and does not disable OK.
            use_model_->setEnabled(true);
            ok_->setEnabled(fit_ok_);
        }
    } catch (const std::exception& e) {
        SetStatus(from_utf8(e.what()));
    }
    // Calibrate has rebuilt the model and replaced the values, so the plot is given its sources
    // again.
    plot_->SetSources(&model_, &data_, &values_, nullptr, &estimate_);
}

void CCalibrateDlg::CollectLines() {
    std::vector<DetectedLine>& lines = estimate_.lines;
    if (drop_found_lines_) lines.clear();
    // The document's x ranges are excluded, each including its start but not its end: a range from
    // 2 to 3 removes a line at 2 and keeps one at 3. Manual lines are added afterwards and so are
    // not filtered by these ranges.
    std::erase_if(lines, [&](const DetectedLine& l) {
        for (const XRange& r : doc_model_.xranges)
            if (r.from <= l.x && l.x < r.to) return true;
        return false;
    });
    const std::span<const double> x = data_.x().span();
    const std::span<const double> y = data_.y().span();
    for (double m : manual_lines_) {
        // The binary search needs x in ascending order. The line takes its height from the first
        // point at or right of the click: with x = 1, 2, 3 a click at 2.4 uses index 2, but the
        // line keeps 2.4 as its position. A click beyond the last point is skipped.
        const auto r =
            static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), m) - x.begin());
        if (r >= x.size() || r >= y.size()) continue;
        if (std::any_of(lines.begin(), lines.end(),
                        [&](const DetectedLine& l) { return l.x == m; }))
            continue;
        const DetectedLine line{m, y[r], static_cast<std::int64_t>(r)};
        // Inserting at the upper bound keeps the lines sorted by position.
        lines.insert(std::upper_bound(lines.begin(), lines.end(), m,
                                      [](double v, const DetectedLine& l) { return v < l.x; }),
                     line);
    }
}

// Builds baseline plus calibration model, fits them and stores results for display and TakeChoice.
// False means only that the model name is unknown; a failed fit still returns true and is told by
// fit_ok_.
bool CCalibrateDlg::Calibrate(const IsotopeCalibration& c) {
    // The old marker leaves the visible axis first, so none remains if no new zero is reached.
    plot_->zero_marker_x = std::numeric_limits<float>::infinity();
    plot_->update();

    // The document model's settings without its sub-spectra and expressions.
    model_ = SpectrumModel();
    model_.scale = doc_model_.scale;
    model_.N0 = doc_model_.N0;
    model_.xranges = doc_model_.xranges;
    model_.normalize_xranges();
    model_.kept_entries = doc_model_.kept_entries;
    model_.isotope = doc_model_.isotope;
    std::vector<double> values, lower, upper;
    std::vector<std::uint8_t> flags;
    const SubSpecFactory& factory = SubSpecFactory::instance();
    if (SubSpecPtr base = factory.create_baseline(isotope_, estimate_.baseline)) {
        append_defaults(base, estimate_, values, flags, lower, upper);
        model_.append_subspec(std::move(base));
    }

    SubSpecPtr sub = factory.create_by_name(c.model, isotope_);
    if (!sub) {
        SetStatus(format_english_message(50053, c.model).value_or(u""));
        return false;
    }
    model_.append_subspec(sub);
    // Taken before the loading adds this sub-spectrum's parameters, so it is the index of the
    // first of them, after those of the baseline.
    const std::size_t first = values.size(), n = sub->paramCount();
    std::vector<PendingLink> links;
    load_subspec_params(c.params, sub, values, flags, lower, upper, links, nullptr);
    // A view into values, not a copy: the guesses below write the start values in place, and
    // values must not grow while it is in use.
    const std::span<double> own = std::span<double>(values).subspan(first, n);
    sub->initialGuess(estimate_, own);
    // Runs after the general guess, so what a model derives from the peaks overrides it.
    if (const auto* init = side_interface<ICalibrationInit>(sub))
        init->initFromPeaks(estimate_, own);

    std::vector<bool> free(values.size());
    std::size_t F = 0;
    // Bit 0 of a flag marks a free parameter. The assignment inside the sum fills the mask and
    // counts at once: flags 1, 0, 3 give two free parameters.
    for (std::size_t i = 0; i < free.size(); ++i) F += (free[i] = (flags[i] & 1) != 0);
    std::vector<double> fitted;
    DenseMatrix covariance, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    bool negative = false;
    fit_model(model_, data_, values, free, lower, upper, calibration_fit_settings, fitted,
              covariance, vectors, chi2, reduced, iterations, code, nullptr, nullptr, &negative);
    exit_code_ = code;
    // Only a fit that ran to a proper end counts; a fit that could not start
    // (no free parameter, a zero deviation, too many parameters) keeps the
    // start values.
    switch (code) {
        case FitExitCode::iteration_limit:
        case FitExitCode::nu_too_large:
            fit_ok_ = false;
            break;
        case FitExitCode::too_many_variables:
        case FitExitCode::no_variables:
        case FitExitCode::stddev_zero:
            fit_ok_ = false;
            // The code below indexes fitted, so it must hold a full set of values here too.
            fitted = values;
            break;
        default:
            fit_ok_ = true;
    }

    const double P = static_cast<double>(data_.x().size());
    // The expected spread of a reduced chi-square with P - F degrees of freedom: 512 points and 12
    // free parameters give sqrt(2/500), about 0.063.
    const double s = std::sqrt(2 / (P - static_cast<double>(F)));

    double d = 0, o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The first parameter with this name gives the zero position. Without one, both position
        // and offset stay 0.
        if (sub->paramDesc(i).name_view() == u"δ") {
            d = fitted[first + i];
            // From the first channel, the last point of a falling axis.
            o = d - (data_.x_values.empty() ? 0.0 : data_.by_channel(data_.x_values).front());
            break;
        }
    }
    // The current price of a channel, 1 if the document has none; it relates axis units to
    // channels.
    const double p = spectrum_number(data_.document, channel_price_key).value_or(1);
    channel_price_ = 0;
    if (c.distance > 0) {
        if (const auto* ld = side_interface<ILineDistance>(sub)) {
            // The fitted distance is in current axis units, so the known distance over it rescales
            // the current price: p = 1, a distance of 10 and D = 200 give 0.05.
            const double D = ld->lineDistance(std::span<const double>(fitted).subspan(first, n));
            // A distance that is not positive gives no price.
            if (D > 0) channel_price_ = p * c.distance / D;
        }
    }
    // Division by the price turns the axis offset into channels. On a falling axis both are
    // negative: an offset of -10 with p = -0.05 gives channel offset 200.
    zero_offset_ = o / p;
    start_values_ = values;
    values_ = fitted;
    lower_ = lower;
    upper_ = upper;
    flags_ = flags;

    // Only the displayed text counts from the document's first channel number; the stored offset
    // stays relative to that channel. An offset of 200 with first channel 1 shows 201.
    const double first_channel = spectrum_number(data_.document, first_channel_key).value_or(1);
    zero_value_->setText(
        to_qstring(fmt::format(u"{:.5f}", shown(zero_offset_ + first_channel, number_place))));
    // Seven significant digits: a change of the price shows.
    price_value_->setText(to_qstring(fmt::format(u"{:.7g}", shown(channel_price_))));
    SetStatus(fmt::format(u"χ²: {:.3f}±{:.3f}, {}", shown(reduced, chi2_place), shown(s),
                          english_message(fit_exit_message_id(code, negative))));
    plot_->zero_marker_x = static_cast<float>(d);
    plot_->update();
    return true;
}

// Meant for one call after the dialog has closed, since the model branch moves the results out of
// the members.
CalibrationChoice CCalibrateDlg::TakeChoice(int code) {
    if (code == QDialog::Accepted) return CalibrationValues{zero_offset_, channel_price_};
    if (code == calibrate_id::use_model) {
        CalibrationUseModel m;
        m.model = std::move(model_);
        m.values = std::move(values_);
        m.lower = std::move(lower_);
        m.upper = std::move(upper_);
        m.flags = std::move(flags_);
        model_ = SpectrumModel();
        // Detaches the plot, whose sources were the members just emptied.
        plot_->SetSources(nullptr, nullptr, nullptr, nullptr, nullptr);
        return m;
    }
    return std::monostate{};
}

CalibrationChoice CCalibrateDlg::Run(QWidget* parent, const Isotope* isotope,
                                     const SpectrumModel& model, const SpectrumData& data,
                                     std::u16string calibration) {
    CCalibrateDlg dialog(parent, isotope, model, data, std::move(calibration));
    // The choice is taken while the dialog still exists; afterwards its members are gone.
    return dialog.TakeChoice(dialog_service().run(dialog));
}

std::u16string CCalibrateDlg::StatusText() const { return from_qstring(status_->text()); }
std::u16string CCalibrateDlg::ZeroText() const { return from_qstring(zero_value_->text()); }
std::u16string CCalibrateDlg::PriceText() const { return from_qstring(price_value_->text()); }
// Asks for the label's own hidden state, because isVisible would also be false while the dialog
// itself is not on screen.
bool CCalibrateDlg::ZeroShown() const { return !zero_value_->isHidden(); }
bool CCalibrateDlg::PriceShown() const { return !price_value_->isHidden(); }
bool CCalibrateDlg::OkEnabled() const { return ok_->isEnabled(); }
bool CCalibrateDlg::UseModelEnabled() const { return use_model_->isEnabled(); }

}  // namespace ost
