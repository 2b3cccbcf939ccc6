/*
 * Writes two kinds of tables as UTF-8 text, separated by tabs or by ";" depending on the file
 * extension. The results table is one header row and one data row with the numbers of a fit; the
 * graph table has a row per data point with the curves of the main plot. Both collect cells in
 * streams that handle separators and quoting, and join header and data at the end. Since header
 * and data are filled separately, a branch that adds a header cell must add a data cell too, in
 * the same order.
 */
#include "app/report/results_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/figures/plot_data.h"
#include "app/report/report_numbers.h"
#include "app/report/statistics_list.h"
#include "core/expr/compiled_expr.h"
#include "core/model/distribution_access.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/spectrum_data.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/file_write.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution_statistics.h"

namespace ost {

namespace {

// True for a text that reads as one plain number, such as a statistic's
// value cut at its '±'.
bool reads_as_number(std::u16string_view text) {
    // Narrowed by hand because from_chars reads char. A character outside ASCII, such as a
    // typographic minus, means the text is no plain number.
    std::string narrow;
    for (char16_t c : text) {
        if (c > 0x7F) return false;
        narrow += static_cast<char>(c);
    }
    const char* first = narrow.data();
    const char* last = first + narrow.size();
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (first != last && *first == '+') ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // The whole text must be used up: "-12.5" passes, while "-12.5 mm" stops at the blank and
    // fails.
    return first != last && ec == std::errc() && end == last;
}

// A cell as it goes into the file, safe to open in a spreadsheet:
// control characters become U+FFFD, tabs blanks, and line breaks too in
// the tab-separated form, where they would end the cell; a text that a
// spreadsheet would take for a formula ("=", "+", "-" or "@" first) gets
// a leading apostrophe unless it is a plain number; a cell holding a
// quotation mark, and in the ";" form one holding ";" or a line break, is
// quoted with its quotation marks doubled.
std::u16string safe_cell(std::u16string_view cell, bool text, bool csv) {
    // In the ";" form the cell a;"b becomes "a;""b": the separator and the mark ask for quoting,
    // the inner mark is doubled, and the outer marks are added last.
    std::u16string out;
    // Room for an apostrophe and the two outer marks; doubled marks may make it grow.
    out.reserve(cell.size() + 3);
    if (text && !cell.empty() && std::u16string_view(u"=+-@").find(cell.front()) != cell.npos &&
        !reads_as_number(cell))
        out += u'\'';
    bool quote = false;
    for (char16_t c : cell) {
        if (c == u'\t' || ((c == u'\r' || c == u'\n') && !csv))
            c = u' ';
        else if (c == u'\r' || c == u'\n' || c == u'"' || (c == u';' && csv))
            quote = true;
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            c = u'\uFFFD';
        if (c == u'"') out += c;
        out += c;
    }
    if (quote) {
        // Inserted before everything else, so an apostrophe added above ends up inside the
        // quotation marks.
        out.insert(out.begin(), u'"');
        out += u'"';
    }
    return out;
}

// The writer's cells: text and numbers collected per row, joined at the end.
class ResultsTableStream {
public:
    explicit ResultsTableStream(bool csv) : csv_(csv) {}

    // Starts a new cell and thereby finishes the one before. An empty text still counts as a cell,
    // since pending_ and not the content marks it.
    void text(std::u16string_view t) {
        flush_cell();
        pending_ = true;
        text_cell_ = true;
        cell_ += t;
    }
    // Marked as no text, so a negative number gets no apostrophe.
    void number(double x) {
        flush_cell();
        pending_ = true;
        text_cell_ = false;
        cell_ = from_utf8(format_table_number(x));
    }
    void empty() { text(u""); }
    // Finishes the last cell before the line end and resets first_, so the next row starts without
    // a separator.
    void end_row() {
        flush_cell();
        out_ += "\r\n";
        first_ = true;
    }
    // Returns finished cells only, so end the row first. The stream is spent afterwards.
    std::string take() { return std::move(out_); }

private:
    // The separator is written before a cell, not after it, which leaves none at the end of a row.
    // Without a pending cell nothing happens.
    void flush_cell() {
        if (!pending_) return;
        const bool was_first = first_;
        pending_ = false;
        first_ = false;
        if (!was_first) out_ += csv_ ? ';' : '\t';
        out_ += to_utf8(safe_cell(cell_, text_cell_, csv_));
        cell_.clear();
    }

    bool csv_;
    bool text_cell_ = false;
    bool pending_ = false;
    bool first_ = true;
    std::u16string cell_;
    std::string out_;
};

// Accepts both kinds of slash on any platform: "data/run1" gives "run1". A path without a slash is
// returned whole.
std::u16string last_component(std::u16string_view path) {
    const std::size_t slash = path.find_last_of(u"/\\");
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// Both rows are built in one pass so that their columns always match.
class TableBuilder {
public:
    // Keeps references to the sources and a view of the covariance, so both must outlive the
    // builder.
    TableBuilder(const ResultsTableSources& s, const CovarianceView& cov, bool csv)
        : s_(s),
          model_(s.model),
          values_(s.values),
          cov_(cov.view()),
          errors_(cov.computed()),
          header_(csv),
          data_(csv) {
        // The factor for the errors in the "†Δ" columns. A χ²/ν of 2.25 gives 1.5, which turns an
        // error of 0.04 into 0.06. Without a fit it stays NaN.
        if (s.fit) r_ = std::sqrt(s.fit->reduced_chi2);
        scale_ = std::fabs(model_.scale);
        f_ = nonresonant_factor(s.spectrum.document);
    }

    // Fills both rows from left to right and joins them behind a byte-order mark. Call it once, as
    // it empties the streams.
    std::string build() {
        header({u"Spectrum", u"Model", u"T", u"Χ²", u"ΔΧ²"});
        data_.text(last_component(s_.spectrum_path));
        data_.text(last_component(s_.model_path));
        data_.number(spectrum_number(s_.spectrum.document, temperature_key).value_or(0));
        data_.number(s_.fit ? s_.fit->reduced_chi2 : nan_);
        data_.number(s_.fit ? s_.fit->spread() : nan_);

        for (const KWEntry& e :
             spectrum_statistics_list(*s_.spectrum.estimate(model_.scale >= 0))) {
            // Two header cells, matched by the two that value_and_error() writes in each of its
            // branches.
            header({e.first, u"S_" + e.first});
            value_and_error(e.second.value);
        }

        header({u"In", u"ΔIn", u"†ΔIn"});
        const std::size_t whole = model_.subspecs.size();
        if (const IExpr* e = expr_at(model_.area_baseline_exprs, whole)) {
            const ValueWithError v = e->value_with_error(values_, cov_);
            value_errors(v.value * scale_ / f_, v.error * scale_ / f_);
        } else {
            data_.number(-1);
            data_.number(0);
            data_.number(0);
        }

        std::size_t dist = 0;
        for (std::size_t k = 0; k < model_.subspecs.size(); ++k) subspec_columns(k, dist);

        // Evaluated together: a chain of expressions runs each once.
        const std::vector<ValueWithError> values = model_.expression_values(values_, cov_);
        for (std::size_t k = 0; k < model_.expressions.size(); ++k) {
            const ModelExpression& e = model_.expressions[k];
            // Skips header and data together. k still runs over all expressions, because values
            // has an entry for each.
            if (!e.compiled) continue;
            header({e.name, u"Δ" + e.name, u"†Δ" + e.name});
            value_errors(values[k].value, values[k].error);
        }
        header_.end_row();
        data_.end_row();
        return "\xEF\xBB\xBF" + header_.take() + data_.take();
    }

private:
    void header(std::initializer_list<std::u16string> cells) {
        for (const std::u16string& c : cells) header_.text(c);
    }

    // An error of the fit; an empty cell when no covariance was computed.
    void error(double e) {
        // Writes exactly one cell either way, which keeps the columns in step.
        if (errors_)
            data_.number(e);
        else
            data_.empty();
    }

    // value, error, r · error
    void value_errors(double v, double e) {
        data_.number(v);
        error(e);
        error(r_ * e);
    }

    // Appends the columns of one sub-spectrum: areas, parameters, then statistics if it is a
    // distribution. The index in the titles keeps sub-spectra of the same name apart: for k = 2
    // and the name "A", the endings are "2A" and " / 2 / A".
    void subspec_columns(std::size_t k, std::size_t& dist) {
        const SubModel& sub = *model_.subspecs[k];
        const std::u16string N = sub.subspec->name();
        const std::u16string kN = fmt::format(u"{}", k) + N;
        const std::u16string kSN = fmt::format(u" / {} / ", k) + N;

        if (const IExpr* pe = expr_at(model_.area_percent_exprs, k)) {
            const ValueWithError p = pe->value_with_error(values_, cov_);
            // Without a valid percentage the whole block is missing from both rows. With one, the
            // five titles are matched by three cells from value_errors() and two from either
            // branch below.
            if (p.value >= 0) {
                header({u"I% / " + kN, u"ΔI% / " + kN, u"†ΔI% / " + kN, u"In / " + kN,
                        u"ΔIn / " + kN});
                value_errors(p.value, p.error);
                if (const IExpr* ne = expr_at(model_.area_baseline_exprs, k)) {
                    const ValueWithError n = ne->value_with_error(values_, cov_);
                    data_.number(n.value * scale_ / f_);
                    error(n.error * scale_ / f_);
                } else {
                    data_.number(-1);
                    data_.number(0);
                }
            }
        }

        const std::vector<std::size_t> aa = sub.aa_params();
        for (std::size_t p = 0; p < sub.param_count; ++p) {
            const std::size_t g = sub.first_param + p;
            // aa_params() lists model-wide indices, hence the comparison with g. The first of them
            // keeps its columns and the rest are dropped: of {4, 6, 7} only 4 is written. The size
            // test keeps begin() + 1 valid for an empty list.
            if (aa.size() > 1 && std::find(aa.begin() + 1, aa.end(), g) != aa.end()) continue;
            const std::u16string P(sub.subspec->paramDesc(p).name_view());
            header({P + kSN, u"Δ" + P + kSN, u"†Δ" + P + kSN});
            value_errors(values_[g], model_.param_stddev(sub, p, values_, cov_));
        }

        const IDistribution* d = as_distribution(sub.subspec.get());
        // Returns before dist is advanced, so it counts distributions and not sub-spectra.
        if (!d) return;
        for (const auto& [a, b] : statistics_ranges(*d))
            for (const DistStat& st : distribution_statistics(model_, dist, a, b, values_, cov_)) {
                header({st.name + kSN, u"Δ" + st.name + kSN});
                // The titles are already written, so a statistic without a value needs two blank
                // cells; leaving it out would shift the rest of the row.
                if (std::isnan(st.value)) {
                    data_.empty();
                    data_.empty();
                } else {
                    data_.number(st.value);
                    error(st.stddev);
                }
            }
        ++dist;
    }

    // A statistic's text as two cells, value and error: "v±e" cut at its
    // '±'; "(m±n)×10ᵏ" as the two numbers it stands for.
    void value_and_error(std::u16string_view v) {
        const std::size_t pm = v.find(u'±');
        if (pm == std::u16string_view::npos) {
            data_.text(v);
            data_.empty();
            return;
        }
        const std::size_t open = v.find(u'(');
        const std::size_t close = v.find(u')', pm);
        const std::size_t power = v.find(u"×10", pm);
        // If there is no "(", open is npos, the largest value, and the first test fails. For
        // "(1.50±0.02)×10³" the positions are open 0, ± 5, close 10 and power 11, so both numbers
        // get the ending "×10³" and come out as 1500 and 20.
        if (open < pm && close != std::u16string_view::npos && power == close + 1) {
            const std::u16string exponent(v.substr(power));
            const auto value =
                parse_display_number(std::u16string(v.substr(open + 1, pm - open - 1)) + exponent);
            const auto error =
                parse_display_number(std::u16string(v.substr(pm + 1, close - pm - 1)) + exponent);
            if (value && error) {
                data_.number(*value);
                data_.number(*error);
                return;
            }
        }
        // Also reached when one of the two numbers could not be parsed; the text is then cut at
        // the sign as it stands.
        data_.text(v.substr(0, pm));
        data_.text(v.substr(pm + 1));
    }

    const ResultsTableSources& s_;
    const SpectrumModel& model_;
    const std::vector<double>& values_;
    span2d cov_;
    bool errors_;
    // Separate buffers for the two rows, filled in parallel.
    ResultsTableStream header_, data_;
    static constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
    double r_ = nan_, scale_ = 1, f_ = 1;
};

}  // namespace

// Gives the shortest digits that read back as the same double, in the "g" style. to_chars finds
// how many are needed: 0.25 is 2.5e-01, two digits, and prints as "0.25"; 1500 also needs two and
// prints as "1.5e+03".
std::string format_table_number(double x) {
    // Tested first, because infinities and NaN have no digits to count.
    if (!std::isfinite(x)) return std::string(no_number_utf8);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    // d.ddde±XX: the significant digits are those before the 'e'.
    int digits = 0;
    for (const char* p = buf; p != r.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') ++digits;
    return fmt::format("{:.{}g}", x, digits);
}

bool results_table_is_csv(const std::filesystem::path& path) {
    const std::u16string name = path.u16string();
    // At least one character has to precede the extension, which also keeps the substr() below in
    // range.
    if (name.size() < 5) return false;
    std::u16string ext = name.substr(name.size() - 4);
    // Folds ASCII capitals only, enough for ".CSV" to match.
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return ext == u".csv";
}

std::string compose_results_table(const ResultsTableSources& s, bool csv) {
    check_values_fit(s.model, s.values);
    // Lives until build() has returned, as the builder only views it.
    const CovarianceView cov(s.covariance, s.model.param_count());
    return TableBuilder(s, cov, csv).build();
}

void write_results_table(const ResultsTableSources& s, const std::filesystem::path& path) {
    write_file_replacing(path, compose_results_table(s, results_table_is_csv(path)));
}

// Builds the plot and writes its curves as columns. Without data x stays empty, and the table is
// just the header with the three data columns.
std::string compose_graph_table(const PlotSources& s, bool csv) {
    PlotData p;
    p.build(s);
    std::span<const double> x;
    // Limited to the points the plot holds, so x and data_y can be indexed together.
    if (s.data) x = s.data->x().span().first(p.data_y.size());
    const bool with_model = s.has_model() && !x.empty();

    ResultsTableStream header(csv);
    for (std::u16string_view t : {u"X", u"Counts", u"ΔCounts"}) header.text(t);
    std::vector<std::vector<double>> columns;
    if (with_model) {
        for (std::u16string_view t : {u"Model", u"Baseline", u"Difference"}) header.text(t);
        // Names are available only if the model is a SpectrumModel; for another kind the title
        // keeps the index and an empty name.
        const auto* named = dynamic_cast<const SpectrumModel*>(s.model);
        for (std::size_t k : p.components) {
            std::u16string name;
            if (named && k < named->subspecs.size()) name = named->subspecs[k]->subspec->name();
            header.text(fmt::format(u"{} / {}", k, name));
        }
        // Zeros stand in when there is no baseline, so the column exists in any case.
        std::vector<double> baseline(x.size(), 0.0);
        if (s.baseline) s.baseline->calc_baseline(x, *s.values, baseline);
        columns.push_back(std::move(p.data_model));
        columns.push_back(std::move(baseline));
        for (std::vector<double>& y : p.data_components) columns.push_back(std::move(y));
        for (std::vector<double>& c : columns) s.normalize_to_baseline(x, c);
        // Put in after the loop, so the difference does not pass through the normalising here.
        // Position 2 places it behind model and baseline, as in the header.
        columns.insert(columns.begin() + 2, p.difference);
    }
    header.end_row();

    ResultsTableStream rows(csv);
    const bool normalizing = s.normalizing();
    for (std::size_t i = 0; i < x.size(); ++i) {
        rows.number(x[i]);
        rows.number(p.data_y[i]);
        // When normalising, the errors come from the plot; otherwise the data's own deviations are
        // written.
        rows.number(normalizing ? p.data_err[i] : s.data->stddev().span()[i]);
        for (const std::vector<double>& c : columns) rows.number(c[i]);
        rows.end_row();
    }
    return "\xEF\xBB\xBF" + header.take() + rows.take();
}

void write_graph_table(const PlotSources& s, const std::filesystem::path& path) {
    write_file_replacing(path, compose_graph_table(s, results_table_is_csv(path)));
}

}  // namespace ost
