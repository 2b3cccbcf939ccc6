// The spectrum data commands: generate, decimate, filter, clear,
// deconvolve, calibrate, transform, edit a point, copy the image, fit the
// areas and view the results.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/document/change_records.h"
#include "app/figures/plot_data.h"
#include "app/platform/launcher.h"
#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/platform/tab_container.h"
#include "app/report/html_report.h"
#include "app/report/svg_figures.h"
#include "app/report/temp_reports.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/small_dialogs.h"
#include "core/base/evaluation_limits.h"
#include "core/expr/ref_scanner.h"
#include "core/fit/fit_model.h"
#include "core/model/spectrum_transforms.h"
#include "core/numeric/dense_matrix.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/data_files.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace fs = std::filesystem;

namespace {

void error_box(QWidget* owner, std::u16string_view text) {
    message_box(owner, text, message(50000), MessageIcon::error);
}

}  // namespace

std::optional<std::u16string> transform_value_refusal(const KWEntry& variable) {
    if (read_number_field(variable.second.value)) return std::nullopt;
    return format_message(50121, variable.first, variable.second.value)
        .value_or(variable.second.value);
}

bool CMainFrame::RunShowingError(const std::function<void()>& run, std::uint32_t caption) {
    try {
        run();
        return true;
    } catch (const EvaluationLimitError&) {
        throw;
    } catch (const SpectrumRefused&) {
        // Shown by the command's guard, naming the command.
        throw;
    } catch (const std::exception& e) {
        ErrorBox(e.what(), message(caption));
        return false;
    }
}

bool CMainFrame::ChangeSpectrum(const std::function<bool()>& change, bool clears) {
    bool recorded = false;
    RunShowingError([&] { recorded = doc_.change_spectrum(change, clears); });
    return recorded;
}

void CMainFrame::OnGenerateSpectrum() {
    double from = -3, to = 3;
    const auto& x = doc_.spectrum.x_values;
    if (x.size() < 2) {
        const auto [lo, hi] = doc_.model.range(doc_.values);
        if (lo < hi) from = lo, to = hi;
    } else {
        from = x.front();
        to = x.back();
    }
    int count = 1024;
    bool noise = true;
    auto& dialog = command_dialogs().modeling;
    if (!dialog || !dialog(this, from, to, count, noise) || !(to > from) || count < 2) return;
    bool generated = false;
    RunShowingError([&] {
        generated = doc_.generate_spectrum(static_cast<std::size_t>(count), from, to, noise,
                                           {spectrum_name, spectrum_path});
    });
    if (generated) {
        // Simulated counts belong to no file and have no name: saving them
        // asks for a name instead of overwriting the measured one. Their
        // record gives the name back when it is undone.
        spectrum_name.clear();
        spectrum_path.clear();
        RunShowingError([&] {
            doc_.reset_baseline_from_data();
            NormalizeAreas();
        });
    }
    RefreshAfterChange(0);
    UpdateUIState();
}

void CMainFrame::NormalizeAreas() {
    double c = doc_.model.total_area(doc_.values);
    if (c != -1) c *= std::abs(doc_.model.scale);
    if (c == 0) return;
    const SpectrumEstimate& e = *doc_.spectrum.estimate(doc_.model.scale >= 0);
    const double area = doc_.model.scale >= 0 ? e.em_area : e.area;
    std::vector<double> next = doc_.values;
    for (std::size_t i : doc_.model.aa_params()) next[i] *= area / c;
    doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordA0>(doc_, std::move(next)));
}

void CMainFrame::OnDecimate() {
    if (ChangeSpectrum([&] { return decimate(doc_.spectrum); }))
        RunShowingError([&] { doc_.reset_baseline_from_data(); });
    RefreshAfterChange(0);
    UpdateUIState();
}

void CMainFrame::OnFilter() {
    double width = 0;
    auto& dialog = command_dialogs().filter;
    if (!dialog || !dialog(this, width) || !(width > 0)) return;
    try {
        doc_.filter_spectrum(width);
    } catch (const std::exception& e) {
        error_box(this, format_message(50017, from_utf8(e.what())).value_or(from_utf8(e.what())));
        return;
    }
    // A width that filters nothing changes nothing.
    RefreshAfterChange(0);
    UpdateUIState();
}

void CMainFrame::OnClearSpectrum() {
    if (!AskSaveSpectrum()) return;
    bool cleared = false;
    RunShowingError([&] { cleared = doc_.clear_spectrum({spectrum_name, spectrum_path}); });
    if (cleared) {
        // No points a file could hold: the record names the file again
        // when it is undone.
        spectrum_name.clear();
        spectrum_path.clear();
    }
    RefreshAfterChange(refresh::data_changed);
    UpdateUIState();
}

void CMainFrame::OnDeconvolution() {
    double fs = 0.77, chi = 0.5, gamma_s = 0;
    const double nonresonant = spectrum_number(doc_.spectrum.document, nonresonant_key).value_or(0);
    if (nonresonant > 0) chi = 1 - nonresonant;
    if (const Isotope* iso = CurrentIsotope()) gamma_s = iso->natural_width;
    auto& dialog = command_dialogs().deconvolution;
    if (!dialog) return;
    while (dialog(this, fs, chi, gamma_s)) {
        if (!(fs > 0) || !(chi > 0) || !(gamma_s > 0)) {
            error_box(this, message(50071));
            continue;
        }
        double maximum = 0, gamma = 0;
        int r = 0;
        if (!RunShowingError([&] {
                r = doc_.apply_deconvolution(results_valid(), fs, chi, gamma_s, maximum, gamma);
            }))
            break;
        if (r == 0) {
            RefreshAfterChange(0);
            break;
        }
        if (r == -1) {
            error_box(this, message(50068));
            break;
        }
        if (r == -2)
            error_box(this, format_message(
                                50069, from_utf8(fmt::format("{:.3f}", shown(gamma, number_place))))
                                .value_or(u""));
        else if (r == -3)
            error_box(this, format_message(50070, from_utf8(fmt::format(
                                                      "{:.3f}", shown(maximum, number_place))))
                                .value_or(u""));
    }
    UpdateUIState();
}

void CMainFrame::OnCopySpectrumImage() {
    try {
        PlotSources sources;
        sources.data = &doc_.spectrum;
        PlotData plot;
        plot.build(sources);
        std::string svg;
        write_main_svg(svg, sources, plot);
        auto* mime = new QMimeData();
        mime->setData(QStringLiteral("image/svg+xml"), QByteArray(svg.data(), svg.size()) + '\0');
        QApplication::clipboard()->setMimeData(mime);
    } catch (const std::exception&) {
        // The clipboard stays as it was.
    }
}

void CMainFrame::OnCalibrate(std::uint32_t id) {
    const Isotope* iso = CurrentIsotope();
    if (!iso) return;
    QAction* item = action(id);
    if (!item) return;
    const SpectrumEstimate& e = *doc_.spectrum.estimate(doc_.model.scale >= 0);
    if (!e.valid) {
        error_box(this, message(50039));
        return;
    }
    auto& dialog = command_dialogs().calibrate;
    if (!dialog) return;
    try {
        CalibrationChoice choice =
            dialog(this, iso, doc_.model, doc_.spectrum, from_qstring(item->text()));
        if (auto flags = apply_calibration_result(doc_, iso, std::move(choice)))
            RefreshAfterChange(*flags);
    } catch (const SpectrumRefused&) {
        throw;
    } catch (const std::exception& ex) {
        ErrorBox(ex.what(), message(50000));
    }
    UpdateUIState();
}

void CMainFrame::OnTransform(std::uint32_t id) {
    const auto& presets = find_expression_presets(u"Transform");
    const std::size_t n = id - 1001;
    if (n >= presets.size()) return;
    const ExpressionPreset& preset = presets[n];
    KWList list;
    for (RefScanner s(preset.expression); !s.empty(); s.pop_front()) {
        const RefScanner::Token t = s.front();
        if (t.kind == RefScanner::plain) continue;
        const std::u16string name(ref_parameter_name(t.text));
        if (name == u"v" || name == u"I" || kw_has(list, name)) continue;
        std::u16string value = u"0";
        kw_get_string(transform_keywords, name, &value);
        kw_set_string(list, name, value);
    }
    auto& dialog = command_dialogs().transform_values;
    if (!dialog || !dialog(this, english_message(50086) + u": " + preset.name, list)) return;
    for (const KWEntry& e : list) kw_set_string(transform_keywords, e.first, e.second.value);
    std::vector<std::u16string> names;
    std::vector<double> values;
    for (const KWEntry& e : list) {
        const std::optional<double> v = read_number_field(e.second.value);
        if (!v) return error_box(this, *transform_value_refusal(e));
        names.push_back(e.first);
        values.push_back(*v);
    }
    names.push_back(u"v");
    names.push_back(u"I");
    const auto compiled = SpectrumModel::compile_expression(preset.expression, &names);
    if (!compiled) {
        if (command_dialogs().syntax_error)
            command_dialogs().syntax_error(this, preset.expression, from_utf8(compiled.message()),
                                           -1);
        else
            ErrorBox(compiled.message(), message(50000));
        return;
    }
    try {
        doc_.transform_data(preset.name, *compiled.value(), values);
    } catch (const SpectrumRefused&) {
        throw;
    } catch (const std::exception& e) {
        ErrorBox(e.what(), message(50000));
    }
    RefreshAfterChange(0);
    UpdateUIState();
}

void CMainFrame::OnDataPointClick(int index) {
    if (!InitialPageVisible()) return;
    if (index < 0 || static_cast<std::size_t>(index) >= doc_.spectrum.counts.size()) return;
    // Its first step, as for the commands that stop the fit first
    // (CommandRoutes).
    StopFit();
    double value = doc_.spectrum.counts[static_cast<std::size_t>(index)];
    auto& dialog = command_dialogs().data_point;
    if (!dialog || !dialog(this, value)) return;
    NameNotification(format_message(50182, fmt::format(u"{}", index + 1)).value_or(u""));
    RunShowingError([&] { doc_.set_data_point(index, value); });
    RefreshAfterChange(0);
    UpdateUIState();
}

void CMainFrame::FitArea() {
    const std::vector<std::size_t> areas = doc_.model.aa_params();
    if (areas.empty()) return;
    std::vector<bool> free(doc_.values.size(), false);
    for (std::size_t i : areas) free[i] = true;
    std::vector<double> fitted;
    DenseMatrix covariance, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    std::string detail;
    bool negative = false;
    // A fit that cannot start (χ² not finite at the start values) says why.
    if (!RunShowingError([&] {
            fit_model(doc_.model, doc_.spectrum, doc_.values, free, doc_.lower_bounds,
                      doc_.upper_bounds, fit_settings_, fitted, covariance, vectors, chi2, reduced,
                      iterations, code, nullptr, &detail, &negative);
        }))
        return;
    // Only a converged fit changes the areas; a fit that could not run
    // (too many or no variables, a zero deviation, named) or did not
    // converge leaves them as they were and says why.
    if (code != FitExitCode::gradient_small && code != FitExitCode::step_small &&
        code != FitExitCode::chi2_small) {
        message_box(this, fit_exit_text(code, detail, negative), message(50000),
                    MessageIcon::warning);
        return;
    }
    doc_.model_undo.push(std::make_shared<ModelState::ChangeRecordA0>(doc_, std::move(fitted),
                                                                      FitEffect::ends_results));
    RefreshAfterChange(0);
    tabs_->ShowPageOf(initial_grid_);
    UpdateUIState();
}

CMainFrame::StatedResults CMainFrame::ResultsToState() const {
    StatedResults r;
    r.model = &doc_.model;
    r.lock = &doc_;
    if (results_valid()) {
        r.fit = FitChi2{stated_.chi2, stated_.reduced_chi2};
        // The errors while the covariance holds for the model: after an edit
        // of a link, a lock or a followed expression it is another model's.
        if (FitErrorsHold()) r.covariance = to_span2d(&doc_.covariance);
        // The fit's values follow its own links: they are stated with them.
        if (const FittedModel* fitted = stated_.fitted.get();
            !doc_.covariance_basis_holds() && fitted &&
            fitted->model.param_count() == doc_.shown_values.size()) {
            r.model = &fitted->model;
            r.lock = fitted;
            r.model_changed = true;
        }
    }
    r.model_file = ModelFileToName(r.model_changed);
    r.spectrum_file = SpectrumFileToName();
    return r;
}

CMainFrame::StatedFile CMainFrame::ModelFileToName(bool model_changed) const {
    if (model_path.empty() || doc_.model_undo.is_modified()) return {};
    // A demo model's title names no file.
    if (!model_path_is_title_) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::path(model_path), ec)) return {};
    }
    return {model_path, model_changed};
}

CMainFrame::StatedFile CMainFrame::SpectrumFileToName() const {
    // Without a file: a demo's title while the demo is as it came; the
    // name of the spectrum it was made from names none of changed counts.
    if (spectrum_path.empty())
        return doc_.spectrum_undo.is_modified() ? StatedFile{} : StatedFile{spectrum_name, false};
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(spectrum_path), ec)) return {};
    return {spectrum_path, doc_.spectrum_undo.is_modified()};
}

ReportSources CMainFrame::ReportOfDocument() const {
    const StatedResults r = ResultsToState();
    ReportSources s(*r.model, doc_.spectrum, doc_.displayed_values());
    s.lock = r.lock;
    s.covariance = r.covariance;
    s.fit = r.fit;
    s.model_changed = r.model_changed;
    s.spectrum_path = r.spectrum_file.path;
    s.spectrum_file_edited = r.spectrum_file.edited;
    s.model_path = r.model_file.path;
    s.model_file_edited = r.model_file.edited;
    // As the model file written now holds them: a name the model was saved
    // with is not the spectrum's.
    s.model_entries = r.model->kept_entries;
    NameSpectrumIn(*s.model_entries);
    s.status_text = stated_.status_text;
    // The main figure, sub-spectra, line lists and expressions; normalised
    // and rounded as the window shows them.
    s.flags =
        0x3Eu | (plot_->flags & plot_flag::Normalize ? 0x40u : 0u) | (round_results_ ? 0x01u : 0u);
    return s;
}

void CMainFrame::OnViewResults() {
    AfterFit([this] {
        const fs::path path = new_temp_report_path();
        try {
            write_html_report(path, ReportOfDocument());
        } catch (const std::exception& e) {
            std::error_code ec;
            fs::remove(path, ec);
            ErrorBox(e.what(), message(50015));
            return;
        }
        add_temp_report(path);
        OpenWithDesktop(path.u16string());
    });
}

// The fit is stopped by the caller.
void CMainFrame::OnUseDifference() {
    const double level = doc_.model.baseline_n0(doc_.values);
    ChangeSpectrum([&] {
        set_difference(doc_.spectrum, level, doc_.model, doc_.values);
        return true;
    });
}

void CMainFrame::OnDataProperties() {
    const SpectrumData::EditResult r =
        doc_.edit_data_properties(PropertiesEditor(spectrum_setting_rule));
    // A document that does not read, or a spectrum that would not open
    // again, is refused as any other spectrum change.
    if (const auto* error = std::get_if<std::runtime_error>(&r))
        throw SpectrumRefused(error->what());
    RefreshAfterChange(0);
    UpdateUIState();
}

}  // namespace ost
