// The results of a fit as a table of two rows, a header and the values:
// file names, temperature, χ², the spectrum statistics, the total
// normalised area, per sub-spectrum its areas, parameters and distribution
// statistics, and the named expressions, each value with its error and,
// in the columns marked "†", the error times √(reduced χ²). Without a
// covariance the error cells of the fit stay empty; without a fit whose
// results hold, Χ², ΔΧ² and the "†" cells are "—".
//
// UTF-8 with a byte-order mark and CR LF line ends. A name ending in ".csv"
// (any letter case) gives ";"-separated cells, quoted where a cell holds a
// ";", a quotation mark or a line break; any other name gives
// tab-separated cells, in which line breaks become blanks and a cell
// holding a quotation mark is quoted. In both, tabs become blanks, other
// control characters U+FFFD, and a text cell that a spreadsheet would read
// as a formula ("=", "+", "-" or "@" first, not a plain number) starts
// with an apostrophe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/report/report_numbers.h"
#include "core/numeric/span2d.h"

namespace ost {

class SpectrumModel;
class SpectrumData;
struct PlotSources;

struct ResultsTableSources {
    ResultsTableSources(const SpectrumModel& m, const SpectrumData& s, const std::vector<double>& v)
        : model(m), spectrum(s), values(v) {}

    const SpectrumModel& model;
    const SpectrumData& spectrum;
    const std::vector<double>& values;  // shown values, one per model parameter
    span2d covariance;                  // a smaller or empty one: no errors
    std::u16string_view spectrum_path;
    std::u16string_view model_path;
    std::optional<FitChi2> fit;  // the fit whose results hold, if any
};

// True for a name of at least 5 characters ending in ".csv", any case.
bool results_table_is_csv(const std::filesystem::path& path);

// The table's bytes. Throws std::runtime_error when the values do not fit
// the model; exceptions of the model pass through.
std::string compose_results_table(const ResultsTableSources& sources, bool csv);
// Composes the table and writes it in one piece (see write_file_replacing).
void write_results_table(const ResultsTableSources& sources, const std::filesystem::path& path);

// The graph as a table in the same format: a header row, then one row per
// data point with x, the counts and their standard deviation and, with a
// model, the model, the baseline, the difference and one column per
// sub-spectrum drawn as a component ("k / name"). Everything is normalised
// to the baseline when the sources ask for it, as the plot shows it.
std::string compose_graph_table(const PlotSources& sources, bool csv);
void write_graph_table(const PlotSources& sources, const std::filesystem::path& path);

// A number in the shortest form that reads back exactly, laid out as printf's
// "%g" with that many significant digits: 100 → "1e+02", 1234.5 → "1234.5";
// a value that is not finite (NaN, ±inf) does not exist and is "—".
std::string format_table_number(double x);

}  // namespace ost
