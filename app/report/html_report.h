// The fit report: one self-contained HTML file (UTF-8, "\n" line ends)
// with the spectrum, its statistics, the model, the fit results with an
// inline SVG figure, a section per sub-spectrum (parameters, extra graphs,
// distributions, line lists) and the named expressions. Its check boxes,
// x-scale buttons and Copy buttons work through the style sheet and script
// of the fixed head text.
//
// The report is composed in memory and written in one piece: a failure
// leaves no partial file, and a file it replaces stays as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/report/report_numbers.h"
#include "core/numeric/span2d.h"
#include "core/text/keyword_document.h"

namespace ost {

class ILockInfo;
class SpectrumModel;
class SpectrumData;

// Which parts a report holds.
enum ReportFlags : unsigned {
    // Values rounded to their errors only; when clear, the display formats
    // may keep more digits.
    RoundToErrors = 0x01,
    MainFigure = 0x02,
    SubspecSections = 0x08,
    LineLists = 0x10,  // inside each sub-spectrum section
    Expressions = 0x20,
    NormalizedFigure = 0x40,  // the main figure normalised to the baseline
};

// The report's inputs. The covariance is a square matrix over all model
// parameters (a smaller or empty one counts as zeros); lock tells the
// fitted parameters (null: all); the paths and the status line may be
// empty.
//
// `fit` is the fit whose results hold, if any: only then does the report
// give the fit's status line, and the main figure's caption then gives the
// fit's χ², χ²/ν and spread, so that each is one number in the report.
// Without it the caption gives those of the curve drawn.
struct ReportSources {
    ReportSources(const SpectrumModel& m, const SpectrumData& s, const std::vector<double>& v)
        : model(m), spectrum(s), values(v) {}

    const SpectrumModel& model;
    const SpectrumData& spectrum;
    const std::vector<double>& values;  // one per model parameter
    const ILockInfo* lock = nullptr;
    span2d covariance;
    std::u16string_view spectrum_path;
    std::u16string_view model_path;
    std::u16string_view status_text;
    std::optional<FitChi2> fit;
    // The links, free marks or followed expressions have changed since the
    // fit, and `model` and `lock` are those the fit was made under: one
    // line says so.
    bool model_changed = false;
    // The model file holds the model as edited since the fit, not `model`:
    // the model's heading says so after the file's name.
    bool model_file_edited = false;
    // The spectrum file holds the spectrum without the changes made since
    // it was read or saved: the spectrum's heading says so.
    bool spectrum_file_edited = false;
    // The model's entries as its file holds them (the "Spectrum" entry
    // naming the spectrum the report states); the model's own without.
    std::optional<KWList> model_entries;
    unsigned flags = 0;
};

// The fixed opening of every report: byte-order mark, head with style sheet
// and script, the opening body tag and a newline.
extern const std::string_view report_head_text;

// The whole report as bytes. Throws std::runtime_error when the values do
// not fit the model; exceptions of the model pass through.
std::string compose_html_report(const ReportSources& sources);
// Composes the report and writes it to path (see write_file_replacing).
void write_html_report(const std::filesystem::path& path, const ReportSources& sources);

// One term of a definition list: kind 1 starts a row. A name beginning
// with 'X' is drawn with an overline (the 'X' dropped); a trailing FWHM,
// CHM, max, L or R becomes a subscript.
void write_term(std::string& out, int kind, std::u16string_view name, std::u16string_view text);
// The entries of a keyword list that are not hidden, as a "kw" list.
void write_keyword_list(std::string& out, const KWList& list);

}  // namespace ost
