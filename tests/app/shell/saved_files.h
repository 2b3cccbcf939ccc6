// What the saved files of the results state of the fit, read back: the
// report, the results table, the graph table and a distribution saved as a
// spectrum, against what holds in the window.
#pragma once

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

// Qt's keyword `emit` would take the name of a member there.
#pragma push_macro("emit")
#undef emit
#include "core/expr/compiled_expr.h"
#pragma pop_macro("emit")

#include "app/report/html_report.h"
#include "app/shell/main_frame.h"
#include "core/text/keyword_document.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "tests/app/document/document_fixtures.h"

namespace ost::test {

// What holds of the fit, and so what the files may state.
struct FitHolds {
    bool results = false;        // its χ² (status line, caption, Χ²)
    bool errors = false;         // its ± values and error cells
    bool model_changed = false;  // the line that the model changed since
};

// No "nan" as a word of its own (as in a path or a number).
inline void expect_no_nan(const std::string& bytes) {
    std::smatch m;
    EXPECT_FALSE(std::regex_search(bytes, m, std::regex("(^|[^A-Za-z])nan([^A-Za-z]|$)")))
        << bytes.substr(static_cast<std::size_t>(std::max<std::ptrdiff_t>(m.position(0) - 80, 0)),
                        160);
}

// "a|b|c" of the first "χ² = a (b±c)" the pattern finds; empty for none.
inline std::string chi2_figures(const std::string& text, const char* pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return {};
    return m[1].str() + "|" + m[2].str() + "|" + m[3].str();
}

// The report: the fit's status line and the main figure's caption give one
// χ² (that of the fit, as the window has it) while its results hold, and
// the status line is absent otherwise; the "±" of its errors (besides the
// status line's) only while they hold; the line that the model changed
// since the fit only then.
inline void expect_report(const std::string& html, const CMainFrame& frame, const FitHolds& holds) {
    expect_no_nan(html);
    const std::string status = chi2_figures(html, "<p>χ² = ([^ ]+) \\(([^±]+)±([^)]+)\\),");
    const std::string caption =
        chi2_figures(html, "&#967;&#178; = ([^ ]+) \\(([^&]+)&#177;([^)]+)\\);");
    EXPECT_FALSE(caption.empty());
    if (holds.results) {
        EXPECT_EQ(status, caption);
        EXPECT_EQ(status.substr(0, status.find('|')),
                  fmt::format("{:.2f}", shown(frame.fit_chi2(), chi2_place)));
    } else {
        EXPECT_EQ(status, "") << "the χ² of no fit that holds";
    }
    std::string rest = html;
    if (const std::size_t at = rest.find("<p>χ² = "); at != std::string::npos)
        rest.erase(at, rest.find("</p>", at) - at);
    const bool errors = rest.find("±") != std::string::npos;
    EXPECT_EQ(errors, holds.errors);
    const bool changed = html.find(to_utf8(message(50170))) != std::string::npos;
    EXPECT_EQ(changed, holds.model_changed);
}

// Every link the report states holds for the values it states.
inline void expect_stated_links_hold(const ReportSources& s) {
    const std::vector<ValueWithError> expressions = s.model.expression_values(s.values);
    for (const SubModelPtr& sub : s.model.subspecs) {
        for (std::size_t k = 0; k < sub->param_count; ++k) {
            const ParamLink& link = sub->links[k];
            const double v = s.values[sub->first_param + k];
            SCOPED_TRACE(to_utf8(s.model.param_ref_text(*sub, k)));
            if (const ParamRef* p = link.param_source()) {
                const SubModel& from = *s.model.subspecs.at(p->position);
                EXPECT_DOUBLE_EQ(v, link.factor * s.values[from.first_param + p->param]);
            } else if (const std::size_t* e = link.expression_source()) {
                EXPECT_NEAR(v, link.factor * expressions.at(*e).value,
                            1e-12 * std::max(1.0, std::abs(v)));
            }
        }
    }
}

// The cells of a table row: tab- or ";"-separated, quotes taken off.
inline std::vector<std::string> row_cells(const std::string& row, char separator) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            cells.back() += c;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// The cells of a table's first row after its heading; none without one.
inline std::vector<std::string> first_data_row(const std::string& table, char separator) {
    const std::size_t first = table.find("\r\n");
    if (first == std::string::npos) return {};
    return row_cells(table.substr(first + 2, table.find("\r\n", first + 2) - first - 2), separator);
}

// The line of the HTML that begins at `at`, up to its line break.
inline std::string line_at(const std::string& html, std::size_t at) {
    return html.substr(at, html.find('\n', at) - at);
}

// The results table: Χ² is the fit's χ²/ν (the number the report's status
// line gives) while its results hold, and "—" otherwise; its error cells
// are filled only while the errors hold.
inline void expect_results_table(const std::string& bytes, char separator, const CMainFrame& frame,
                                 const FitHolds& holds) {
    expect_no_nan(bytes);
    const std::size_t first = bytes.find("\r\n");
    ASSERT_NE(first, std::string::npos);
    const std::size_t second = bytes.find("\r\n", first + 2);
    ASSERT_NE(second, std::string::npos);
    const std::vector<std::string> h = row_cells(bytes.substr(3, first - 3), separator);
    const std::vector<std::string> d =
        row_cells(bytes.substr(first + 2, second - first - 2), separator);
    ASSERT_EQ(h.size(), d.size());
    ASSERT_GT(h.size(), 4u);
    ASSERT_EQ(h[3], "Χ²");
    if (holds.results) {
        EXPECT_EQ(std::strtod(d[3].c_str(), nullptr), frame.fit_reduced_chi2()) << d[3];
        EXPECT_NE(d[4], to_utf8(no_number));
    } else {
        EXPECT_EQ(d[3], to_utf8(no_number));
        EXPECT_EQ(d[4], to_utf8(no_number));
    }
    int errors = 0;
    for (std::size_t k = 5; k < h.size(); ++k)
        if ((h[k].starts_with("Δ") || h[k].starts_with("†Δ")) && !d[k].empty()) ++errors;
    EXPECT_EQ(errors > 0, holds.errors) << errors;
}

// The report's heading of the model: "<h2>Model…</h2>".
inline std::string model_heading(const std::string& html) {
    const std::size_t at = html.find("<h2>" + to_utf8(message(50093)));
    if (at == std::string::npos) return {};
    return line_at(html, at);
}

// The model file that the report and the results table name: `file` with
// its own time, or none when it is empty. A file that holds the model as
// edited since the fit the report names as such and the table not at all.
inline void expect_model_file_named(const std::string& html, const std::string& table,
                                    char separator, const std::filesystem::path& file,
                                    bool edited) {
    std::string heading = "<h2>" + to_utf8(message(50093));
    if (!file.empty()) {
        const auto written = std::filesystem::last_write_time(file);
        const std::time_t t =
            std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
        std::tm tm{};
        localtime_r(&t, &tm);
        heading += fmt::format(": {} ({}-{:02d}-{:02d} {:02d}:{:02d}:{:02d})", file.string(),
                               tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               tm.tm_sec);
        if (edited) heading += " — " + to_utf8(message(50191));
    }
    EXPECT_EQ(model_heading(html), heading + "</h2>");
    const std::vector<std::string> d = first_data_row(table, separator);
    ASSERT_GT(d.size(), 1u);
    EXPECT_EQ(d[1], file.empty() || edited ? "" : file.filename().string());
}

// The spectrum file that the report and the results table name: `file`,
// or none when it is empty. A file that holds the spectrum without the
// changes made since the report names as such and the table not at all.
inline void expect_spectrum_file_named(const std::string& html, const std::string& table,
                                       const std::filesystem::path& file, bool edited) {
    const std::string heading = "<h2>" + to_utf8(message(50094));
    const std::size_t at = html.find(heading);
    if (file.empty()) {
        EXPECT_EQ(at, std::string::npos);
    } else {
        ASSERT_NE(at, std::string::npos);
        std::string expected = heading + ": " + file.string();
        if (edited) expected += " — " + to_utf8(message(50192));
        EXPECT_EQ(line_at(html, at), expected + "</h2>");
    }
    const std::vector<std::string> d = first_data_row(table, '\t');
    ASSERT_GT(d.size(), 0u);
    EXPECT_EQ(d[0], file.empty() || edited ? "" : file.filename().string());
}

// The graph table: a row a data point, no "nan".
inline void expect_graph_table(const std::string& bytes, std::size_t points) {
    expect_no_nan(bytes);
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBFX", 0), 0u);
    std::size_t rows = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
         at = bytes.find("\r\n", at + 2))
        ++rows;
    EXPECT_EQ(rows, points + 1);
}

// A distribution saved as a spectrum: its points with deviations only while
// the fit's errors hold, without them otherwise; never "nan".
inline void expect_distribution_file(const std::filesystem::path& path, const FitHolds& holds) {
    expect_no_nan(read_bytes(path));
    KWList list;
    kwfile_load(path, list);
    EXPECT_EQ(kw_has(list, u"VelocitySpectrumStdDev"), holds.errors);
    EXPECT_EQ(kw_has(list, u"VelocitySpectrum"), !holds.errors);
}

}  // namespace ost::test
