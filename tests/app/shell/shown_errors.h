// What the window shows and writes of a fit's errors, and the values
// "Fit results" shows.
#pragma once

#include <QColor>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/report/html_report.h"
#include "app/shell/main_frame.h"
#include "app/ui/corr_grid.h"
#include "app/ui/dist_view.h"
#include "app/ui/extra_graph_panel.h"
#include "app/ui/model_grid.h"
#include "core/text/text_utils.h"

namespace ost::test {

// The cells of "Fit results" with a "±" and those marked undetermined, the
// rows of the correlations and of the singular vectors, the distribution
// plots with error bars, the "±" of the report (without the status line,
// whose reduced χ² has one) and the filled error cells of the results table.
struct ShownErrors {
    int cells = 0;
    int undetermined = 0;
    int correlation_rows = 0;
    int singular_rows = 0;
    int plots_with_bars = 0;
    std::size_t in_report = 0;
    int in_table = 0;

    friend bool operator==(const ShownErrors&, const ShownErrors&) = default;
};

inline void PrintTo(const ShownErrors& e, std::ostream* os) {
    *os << "{cells " << e.cells << ", undetermined " << e.undetermined << ", correlation rows "
        << e.correlation_rows << ", singular rows " << e.singular_rows << ", plots with bars "
        << e.plots_with_bars << ", in report " << e.in_report << ", in table " << e.in_table << "}";
}

// `table` is a scratch file for the results table.
inline ShownErrors shown_errors(CMainFrame& frame, const std::filesystem::path& table) {
    ShownErrors e;
    CModelGrid& g = *frame.results_grid();
    for (int r = 0; r < g.GetItemCount(); ++r) {
        for (int c = 0; c < g.GetColumnCount(); ++c) {
            if (g.GetCellText(r, c).value_or(u"").find(u'±') != std::u16string::npos) ++e.cells;
            QColor color;
            g.GetCellBackColor(r, c, color);
            if (color == QColor(255, 255, 0)) ++e.undetermined;
        }
    }
    e.correlation_rows = frame.corr_grid()->GetItemCount();
    e.singular_rows = frame.nullspace_grid()->GetItemCount();
    // A plot's value path has one element a point; error bars add more.
    const CExtraGraphPanel& panel = *frame.extra_panel();
    for (int pane = 0; pane < panel.PaneCount(); ++pane) {
        CModelDistView* view = panel.DistView(static_cast<std::size_t>(pane));
        if (!view) continue;
        view->PrepareLayout();
        const DistPlotLayout& l = view->layout();
        if (static_cast<std::size_t>(l.value_path.elementCount()) > l.values.size())
            ++e.plots_with_bars;
    }
    ReportSources report = frame.ReportOfDocument();
    report.status_text = {};
    report.flags &= ~static_cast<unsigned>(MainFigure);
    const std::string html = compose_html_report(report);
    for (std::size_t at = html.find("±"); at != std::string::npos; at = html.find("±", at + 1))
        ++e.in_report;
    EXPECT_TRUE(frame.WriteResultsTable(0, table.u16string()));
    std::ifstream in(table, std::ios::binary);
    std::string header, data;
    std::getline(in, header);
    std::getline(in, data);
    in.close();
    std::filesystem::remove(table);
    auto cells = [](const std::string& row) {
        std::vector<std::string> out(1);
        for (char ch : row) {
            if (ch == '\t')
                out.emplace_back();
            else if (ch != '\r')
                out.back() += ch;
        }
        return out;
    };
    const std::vector<std::string> h = cells(header), d = cells(data);
    EXPECT_EQ(h.size(), d.size());
    for (std::size_t k = 0; k < h.size() && k < d.size(); ++k)
        if ((h[k].starts_with("Δ") || h[k].starts_with("†Δ")) && h[k] != "ΔΧ²" && !d[k].empty())
            ++e.in_table;
    return e;
}

// Every cell of a model grid that shows a value of a sub-spectrum's own
// parameter or of an expression, one a line.
inline std::string value_cells(CModelGrid& g, const SpectrumModel& m) {
    std::string out;
    for (int row = 0; row < g.GetItemCount(); ++row) {
        const auto r = static_cast<std::size_t>(row);
        for (int column = r < m.subspecs.size() ? 3 : 2; column < g.GetColumnCount(); ++column) {
            const auto k = static_cast<std::size_t>(column - 3);
            if (r < m.subspecs.size() && k < m.subspecs[r]->links.size() &&
                !m.subspecs[r]->links[k].is_free())
                continue;
            out += to_utf8(g.GetCellText(row, column).value_or(u"")) + "\n";
        }
    }
    return out;
}

// "Fit results" states the model's values as they are: each value as
// "Initial parameters" shows it.
inline void expect_page_shows_the_model(CMainFrame& f) {
    const SpectrumModel& m = f.document().model;
    EXPECT_EQ(value_cells(*f.results_grid(), m), value_cells(*f.initial_grid(), m));
}

}  // namespace ost::test
