/*
 * Checks two kinds of table, each in a tab and a ";" form: a results table of one header and one
 * data row, and a graph table with a row per spectrum point. The fixture describes the shared
 * fitted example as a source; a test adjusts its own copy, composes the bytes, cuts them into
 * cells and compares these with the model, spectrum and fit. The example lives as long as the
 * suite, so a test that needs other spectrum values copies the spectrum first. The statistics list
 * is also tested alone, since its labels and texts reappear as table columns.
 */
#include "app/report/results_table.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/figures/plot_data.h"
#include "app/report/statistics_list.h"
#include "core/model/spectrum_model.h"
#include "core/subspec/param_desc.h"
#include "core/text/text_utils.h"
#include "tests/app/report/report_fixtures.h"

namespace ost {
namespace {

namespace fs = std::filesystem;

// The cells of one row of a tab-separated table (no quoting there).
std::vector<std::string> split(const std::string& row, char separator) {
    // Empty cells are kept: "a", two tabs and "b" give three cells, and an empty row gives one
    // empty cell.
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = row.find(separator, at);
        // For the last cell end is npos; the count end - at is then larger than what remains, and
        // substr stops at the end of the row.
        cells.push_back(row.substr(at, end - at));
        if (end == std::string::npos) return cells;
        at = end + 1;
    }
}

// The cells of a ";" row (or of another separator), quotes undone as a
// spreadsheet undoes them.
std::vector<std::string> split_csv(std::string_view row, char separator = ';') {
    // Begins with one cell, so that an empty row counts as one empty cell, just as in split().
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one; the extra step of i skips the second,
            // which would otherwise end the quoting.
            if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cells.back() += c;
            }
        } else if (c == '"') {
            // A quote opens quoting anywhere in a cell, not only at its start. A bare quote the
            // writer failed to protect would therefore swallow the separators after it and show up
            // as a wrong number of cells.
            quoted = true;
        } else if (c == separator) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// Each call of sources() gives a new description of the same fitted example, so a test may change
// paths, fit or covariance without affecting the next one.
struct ResultsTableTest : test::FittedExampleTest {
    static ResultsTableSources sources() {
        ResultsTableSources s{doc().model, doc().spectrum, doc().shown_values};
        s.covariance = covariance();
        s.spectrum_path = u"/data/run 1.spc";
        // A path with backslashes: the model cell must show "a.mdl" on a platform whose own
        // separator is the slash, too.
        s.model_path = u"C:\\models\\a.mdl";
        s.fit = FitChi2{fitted().chi2, fitted().reduced_chi2};
        return s;
    }
    // The two rows, without the byte-order mark and the CR LF ends.
    std::pair<std::string, std::string> rows(const std::string& bytes) {
        EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
        const std::size_t first = bytes.find("\r\n");
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
        // Counts only CR LF pairs. A lone LF inside a quoted cell is allowed and does not add a
        // row.
        EXPECT_EQ(test::count_of(bytes, "\r\n"), 2u);  // two rows only
        // Three bytes go for the mark and two for each row end. With one-letter rows "a" and "b"
        // there are 9 bytes and first is 4: the header is 4 - 3 = 1 byte long, the data row starts
        // at 6 and is 9 - 4 - 4 = 1 byte long.
        return {bytes.substr(3, first - 3), bytes.substr(first + 2, bytes.size() - first - 4)};
    }
    // The data cell of each column by its header, of the table as written
    // with ";" (csv) or tabs; "(none)" for a header the table lacks.
    std::map<std::string, std::string> cells_by_header(const ResultsTableSources& s, bool csv) {
        const auto [header, data] = rows(compose_results_table(s, csv));
        EXPECT_EQ(data.find("nan"), std::string::npos) << data;
        const auto h = csv ? split_csv(header) : split(header, '\t');
        const auto d = csv ? split_csv(data) : split(data, '\t');
        EXPECT_EQ(h.size(), d.size());
        std::map<std::string, std::string> cells;
        // The loop stops at the shorter row, so a mismatch is reported above without reading past
        // an end. If a header occurs twice, emplace keeps the cell of the first.
        for (std::size_t i = 0; i < h.size() && i < d.size(); ++i) cells.emplace(h[i], d[i]);
        return cells;
    }
    static std::string at(const std::map<std::string, std::string>& cells,
                          const std::string& header) {
        // Looks up with find, as the map is const. A missing header is a non-fatal failure,
        // because the ASSERT macros cannot be used in a function that returns a value.
        const auto i = cells.find(header);
        EXPECT_NE(i, cells.end()) << header;
        return i != cells.end() ? i->second : std::string("(none)");
    }
};

TEST(ResultsTable, CsvByTheNameOnly) {
    EXPECT_TRUE(results_table_is_csv("Results.CSV"));
    EXPECT_TRUE(results_table_is_csv("/tmp/a.csv"));
    EXPECT_TRUE(results_table_is_csv("a.cSv"));
    // A name that consists of a leading dot and letters has no extension, which is also how
    // std::filesystem reads it.
    EXPECT_FALSE(results_table_is_csv(".csv"));
    EXPECT_FALSE(results_table_is_csv("table.txt"));
    EXPECT_FALSE(results_table_is_csv("a.csv.txt"));
}

TEST(ResultsTable, NumbersInTheShortestExactForm) {
    struct Case {
        double x;
        const char* text;
    };
    // 0.1 + 0.2 is not the double nearest to 0.3, so it takes 17 digits to read back unchanged.
    // NaN is tried with both signs because plain formatting can turn the negative one into "-nan".
    const Case cases[] = {
        {100, "1e+02"},
        {0.5, "0.5"},
        {1234.5, "1234.5"},
        {0.00001, "1e-05"},
        {0.0001, "0.0001"},
        {-1, "-1"},
        {0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {123456789, "123456789"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2014"},
        {-std::numeric_limits<double>::quiet_NaN(), "\u2014"},
        {std::numeric_limits<double>::infinity(), "\u2014"},
        {-std::numeric_limits<double>::infinity(), "\u2014"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_table_number(c.x), c.text) << c.x;
}

TEST_F(ResultsTableTest, HeaderAndDataRowsMatch) {
    for (bool csv : {false, true}) {
        SCOPED_TRACE(csv);
        const auto [header, data] = rows(compose_results_table(sources(), csv));
        const auto h = csv ? split_csv(header) : split(header, '\t');
        const auto d = csv ? split_csv(data) : split(data, '\t');
        ASSERT_EQ(h.size(), d.size());
        // The first seven columns have fixed places; the checks by index below rely on them. Later
        // columns depend on the model and are searched for by header.
        EXPECT_EQ(std::vector<std::string>(h.begin(), h.begin() + 7),
                  (std::vector<std::string>{"Spectrum", "Model", "T", "Χ²", "ΔΧ²", "N₀ (imp)",
                                            "S_N₀ (imp)"}));
        EXPECT_EQ(d[0], "run 1.spc");
        EXPECT_EQ(d[1], "a.mdl");
        EXPECT_EQ(d[2], "0");
        EXPECT_EQ(d[3], format_table_number(fitted().reduced_chi2));
        EXPECT_EQ(d[6], "");  // N₀ has no error
        // The area statistic splits at '±'.
        const auto area = std::find(h.begin(), h.end(), "Area (imp*mm/s)") - h.begin();
        // If the header is missing, area equals h.size(); stopping here keeps the reads of d[area]
        // inside the row.
        ASSERT_LT(static_cast<std::size_t>(area), h.size());
        EXPECT_FALSE(d[area].empty());
        EXPECT_EQ(d[area].find("±"), std::string::npos);
        // The total normalised area, then per sub-spectrum and expression.
        EXPECT_NE(std::find(h.begin(), h.end(), "†ΔIn"), h.end());
        EXPECT_NE(std::find(h.begin(), h.end(), "I% / 1Lorentz singlet"), h.end());
        EXPECT_NE(std::find(h.begin(), h.end(), "Γ / 1 / Lorentz singlet"), h.end());
        EXPECT_NE(std::find(h.begin(), h.end(), "†Δtwice"), h.end());
        // The error of the last expression closes the row, so no column may follow the
        // expressions.
        EXPECT_EQ(h.back(), "†Δsplit");
    }
}

// The errors of the fit come from its covariance: without one (none given,
// or one that does not cover the model) their cells stay empty, so that
// no value reads as exact; the values stay as they are.
TEST_F(ResultsTableTest, NoErrorCellsWithoutACovariance) {
    const std::size_t n = doc().model.param_count();
    // Keeps the data and stride of the full matrix and cuts only its size by one parameter. The
    // numbers are all still there, so a filled error cell would show that the size had not been
    // checked.
    const span2d part{covariance().data, covariance().stride, n - 1, n - 1};
    const auto table = [&](span2d cov) {
        ResultsTableSources s = sources();
        s.covariance = cov;
        const auto [header, data] = rows(compose_results_table(s, false));
        return std::pair{split(header, '\t'), split(data, '\t')};
    };
    const auto [h, with] = table(covariance());
    // The columns that must become empty. ΔΧ² is left out because it does not come from the
    // covariance: it falls into the group below whose cells must stay the same, along with the
    // "S_" errors of the spectrum statistics.
    std::vector<std::size_t> errors;
    for (std::size_t k = 0; k < h.size(); ++k)
        if ((h[k].starts_with("Δ") || h[k].starts_with("†Δ")) && h[k] != "ΔΧ²") errors.push_back(k);
    ASSERT_GT(errors.size(), 10u);
    std::size_t filled = 0;
    for (std::size_t k : errors)
        if (!with[k].empty()) ++filled;
    // Shows that the covariance does fill these cells; without this the empty cells below would
    // prove nothing. With 11 error columns at least 6 must be filled.
    EXPECT_GT(filled, errors.size() / 2);
    for (const span2d none : {span2d{}, part}) {
        const auto [h2, without] = table(none);
        // Missing errors empty their cells but remove no column, so the indices in errors hold for
        // this table as well.
        ASSERT_EQ(h2, h);
        for (std::size_t k = 0; k < h.size(); ++k) {
            if (std::find(errors.begin(), errors.end(), k) != errors.end())
                EXPECT_EQ(without[k], "") << h[k];
            else
                EXPECT_EQ(without[k], with[k]) << h[k];
        }
    }
}

TEST_F(ResultsTableTest, CellsThatWouldBreakARow) {
    ResultsTableSources s = sources();
    s.spectrum_path = u"/x/a;b \"c\".spc";
    s.model_path = u"/x/d,e\nf.mdl";
    {
        const auto [header, data] = rows(compose_results_table(s, true));
        // The T cell holds "0", so ";0;" marks the end of the first two cells. Both are quoted:
        // one holds the separator and quotes, which are doubled, the other a line break, which is
        // kept.
        EXPECT_EQ(data.substr(0, data.find(";0;")), "\"a;b \"\"c\"\".spc\";\"d,e\nf.mdl\"");
        const auto d = split_csv(data);
        EXPECT_EQ(d[0], "a;b \"c\".spc");
        EXPECT_EQ(d[1], "d,e\nf.mdl");
        EXPECT_EQ(d.size(), split_csv(header).size());
    }
    {
        s.spectrum_path = u"/x/a\tb.spc";
        const auto [header, data] = rows(compose_results_table(s, false));
        const auto d = split(data, '\t');
        // In the tab form a tab or line break inside a text turns into a space, so the row can be
        // cut at its tabs alone.
        EXPECT_EQ(d[0], "a b.spc");
        EXPECT_EQ(d[1], "d,e f.mdl");
        EXPECT_EQ(d.size(), split(header, '\t').size());
    }
    // Without a path the first cell is empty but still there, so the other columns keep their
    // places.
    s.spectrum_path = u"";
    const auto [header, data] = rows(compose_results_table(s, false));
    EXPECT_EQ(split(data, '\t')[0], "");
}

// One parameter; its name and the sub-spectrum's are the test's.
class NamedSubSpec final : public ISubSpec {
public:
    NamedSubSpec(std::u16string name, std::u16string param)
        : name_(std::move(name)), desc_(make_param_desc(param, u"%.3f", 0, -1e9, 1e9, true)) {}
    size_t paramCount() const override { return 1; }
    size_t shapeParamCount() const override { return 1; }
    // The out pointer carries no length: the caller has to provide room for x.size() values. The
    // curve is zero everywhere, as only the names matter to the test.
    void calc(std::span<const double> x, std::span<const double>, double* out) const override {
        std::fill(out, out + x.size(), 0.0);
    }
    void calcDerivs(std::span<const double>, std::span<const double>,
                    std::span<double> out) const override {
        std::fill(out.begin(), out.end(), 0.0);
    }
    void initialGuess(const SpectrumEstimate&, std::span<double>) const override {}
    const ParamDesc& paramDesc(size_t) const override { return desc_; }
    std::u16string name() const override { return name_; }
    std::vector<int64_t> paramGroups() const override { return {0}; }
    // Builds the copy from the two texts alone; the format and limits are constants in the
    // constructor, so nothing else has to be carried over.
    SubSpecPtr clone() const override {
        return SubSpecPtr(new NamedSubSpec(name_, std::u16string(desc_.name_view())));
    }

private:
    std::u16string name_;
    ParamDesc desc_;
};

// User texts reach the file names and, in the header, the sub-spectrum and
// parameter names. Read back as a spreadsheet reads them, every row keeps
// its cells under its headers, no text cell is a formula and no control
// character is left.
TEST_F(ResultsTableTest, HostileTextsAreSafeToOpen) {
    // The same expected cell serves the tab and the ";" form, and both file names.
    struct Case {
        std::u16string text;
        std::string cell;  // what a spreadsheet shows in the text's cell
    };
    // A text that starts like a formula gets an apostrophe in front, but "-12.5" does not, since
    // it reads as a number. Control characters become U+FFFD one for one, also U+0085, while a tab
    // becomes a space in both forms.
    const Case cases[] = {
        {u"=HYPERLINK(\"evil.example\",\"y\")", "'=HYPERLINK(\"evil.example\",\"y\")"},
        {u"+1+2", "'+1+2"},
        {u"-2+3", "'-2+3"},
        {u"@SUM(A1)", "'@SUM(A1)"},
        {u"\"quoted\" start", "\"quoted\" start"},
        {u"a\"b;c", "a\"b;c"},
        {u"esc\x1b[31m\x01\x7f\u0085end", "esc\uFFFD[31m\uFFFD\uFFFD\uFFFDend"},
        {u"tab\there", "tab here"},
        {u"-12.5", "-12.5"},  // a number is no formula
        {u"plain", "plain"},
    };
    for (const Case& c : cases) {
        SpectrumModel model;
        // The full text names the sub-spectrum and its first seven characters the parameter, so a
        // header cell can begin with a formula sign as well: "=HYPERL / 0 / =HYPERLINK(...".
        model.append_subspec(SubSpecPtr(new NamedSubSpec(c.text, c.text.substr(0, 7))));
        const std::vector<double> values{1};
        ResultsTableSources s{model, doc().spectrum, values};
        // None of the texts holds a slash or backslash, so the whole text is the file name in
        // either style of path.
        const std::u16string spectrum = u"/d/" + c.text, model_file = u"C:\\m\\" + c.text;
        s.spectrum_path = spectrum;
        s.model_path = model_file;
        for (const bool csv : {false, true}) {
            SCOPED_TRACE(to_utf8(c.text) + (csv ? " csv" : " tab"));
            const std::string bytes = compose_results_table(s, csv);
            for (const char ch : bytes.substr(3)) {
                // Where char is signed, the bytes of UTF-8 sequences are negative and would count
                // as below 0x20; as unsigned they are 0x80 or more and pass.
                const auto u = static_cast<unsigned char>(ch);
                EXPECT_FALSE((u < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') || u == 0x7F)
                    << "control character " << int(u);
            }
            // U+0085 takes two bytes in UTF-8, both above 0x7F, so the loop over single bytes
            // cannot see it.
            EXPECT_EQ(bytes.find("\xC2\x85"), std::string::npos);
            const auto [header, data] = rows(bytes);
            // The tab form is read with quotes undone as well: a text that begins with a quote
            // would lose its quotes here if the writer had left the cell bare.
            const auto h = split_csv(header, csv ? ';' : '\t');
            const auto d = split_csv(data, csv ? ';' : '\t');
            ASSERT_EQ(h.size(), d.size()) << header << "\n" << data;
            EXPECT_EQ(d[0], c.cell);
            EXPECT_EQ(d[1], c.cell);
            // The name inside the parameter's header cell, no apostrophe there.
            const std::string inside = c.cell.starts_with('\'') ? c.cell.substr(1) : c.cell;
            const std::string& param = h[h.size() - 3];
            ASSERT_GT(param.size(), inside.size());
            // The 7 is the length of " / 0 / ", which joins the parameter's name to the
            // sub-spectrum's with the index 0 between them.
            EXPECT_EQ(param.substr(param.size() - inside.size() - 7), " / 0 / " + inside);
            for (const std::string& cell : h)
                EXPECT_FALSE(cell.starts_with('=') || cell.starts_with('+') ||
                             cell.starts_with('-') || cell.starts_with('@'))
                    << cell;
        }
    }
}

TEST_F(ResultsTableTest, WrittenInOnePiece) {
    // The upper-case extension is enough to select the ";" form, which the comparison with the
    // composed table confirms.
    const fs::path p = test::temp_file("Results.CSV");
    write_results_table(sources(), p);
    const std::string bytes = test::read_bytes(p);
    EXPECT_EQ(bytes, compose_results_table(sources(), true));
    // Two values are too few for the model, so the write throws; the table written before must
    // then be unchanged to the byte.
    std::vector<double> short_values(2, 0.0);
    ResultsTableSources bad{doc().model, doc().spectrum, short_values};
    EXPECT_THROW(write_results_table(bad, p), std::runtime_error);
    EXPECT_EQ(test::read_bytes(p), bytes);
    fs::remove(p);
    EXPECT_THROW(write_results_table(sources(), fs::path()), std::runtime_error);
}

// The rows of a table without the byte-order mark, cut at CR LF.
std::vector<std::string> table_rows(const std::string& bytes) {
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // Drops the mark and the very last LF: of size - 3 bytes after the mark, size - 4 are taken.
    // Otherwise the cut would add an empty last row, on which back() below is not allowed. No cell
    // may hold an LF of its own here.
    std::vector<std::string> rows = split(bytes.substr(3, bytes.size() - 4), '\n');
    for (std::string& r : rows) {
        EXPECT_EQ(r.back(), '\r');
        r.pop_back();
    }
    return rows;
}

// An empty cell or a dash reads as 0, so this suits only cells that must hold a number; an index
// beyond the row throws.
double cell(const std::vector<std::string>& cells, std::size_t i) {
    return std::strtod(cells.at(i).c_str(), nullptr);
}

TEST_F(ResultsTableTest, GraphTableOneRowPerPointAsThePlotShowsIt) {
    PlotSources s;
    s.set_model(&doc().model);
    s.data = &doc().spectrum;
    s.values = &doc().shown_values;
    PlotData plot;
    // The plot built from the same sources supplies the expected differences and the order of the
    // component columns, so table and plot cannot drift apart unnoticed.
    plot.build(s);
    const std::vector<double>& x = doc().spectrum.x_values;
    std::vector<double> model(x.size());
    doc().model.calc(x, doc().shown_values, model);

    const std::vector<std::string> rows = table_rows(compose_graph_table(s, false));
    ASSERT_EQ(rows.size(), x.size() + 1);
    std::vector<std::string> header{"X", "Counts", "ΔCounts", "Model", "Baseline", "Difference"};
    for (std::size_t k : plot.components)
        header.push_back(
            fmt::format("{} / {}", k, to_utf8(doc().model.subspecs[k]->subspec->name())));
    // Six fixed columns and at least two components, so the component headers really are compared.
    ASSERT_GE(header.size(), 8u);
    EXPECT_EQ(split(rows[0], '\t'), header);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::vector<std::string> c = split(rows[i + 1], '\t');
        ASSERT_EQ(c.size(), header.size());
        // Exact comparison is right here: the table writes numbers in a form that reads back as
        // the same double.
        EXPECT_EQ(cell(c, 0), x[i]);
        EXPECT_EQ(cell(c, 1), doc().spectrum.counts[i]);
        EXPECT_EQ(cell(c, 2), doc().spectrum.stddevs[i]);
        EXPECT_EQ(cell(c, 3), model[i]);
        EXPECT_EQ(cell(c, 5), plot.difference[i]);
    }

    // ";" cells in the csv form; normalised, the flat baseline reads 100 %.
    s.normalize = true;
    ASSERT_TRUE(s.normalizing());
    const std::vector<std::string> normalised = table_rows(compose_graph_table(s, true));
    ASSERT_EQ(normalised.size(), rows.size());
    // Samples every 17th row. Row 0 is the header, so row i belongs to point i - 1.
    for (std::size_t i = 1; i < normalised.size(); i += 17) {
        const std::vector<std::string> c = split_csv(normalised[i]);
        ASSERT_EQ(c.size(), header.size());
        // The baseline in counts comes from the same row of the table written before normalising.
        const double level = cell(split(rows[i], '\t'), 4);
        const double n0 = doc().model.baseline_n0(doc().shown_values);
        EXPECT_NEAR(cell(c, 4), 100.0, 1e-9);
        // The counts are shifted so that the local baseline lies at n0, then given as a percentage
        // of n0. With counts 960, level 1010 and n0 1000 that is (960 - 1010 + 1000) * 100 / 1000
        // = 95.
        EXPECT_NEAR(cell(c, 1), (doc().spectrum.counts[i - 1] - level + n0) * 100 / n0, 1e-9);
    }

    // Without a model: the data columns alone.
    s.set_model(nullptr);
    const std::vector<std::string> data_only = table_rows(compose_graph_table(s, false));
    EXPECT_EQ(split(data_only[0], '\t'), (std::vector<std::string>{"X", "Counts", "ΔCounts"}));
    EXPECT_EQ(data_only.size(), rows.size());
}

// A statistic whose error takes the exponent form goes into the table as
// the two numbers it stands for, not cut inside its brackets.
TEST_F(ResultsTableTest, StatisticsInTheExponentFormAreTwoNumbers) {
    SpectrumData spectrum = doc().spectrum;
    // Both estimates get the same numbers, so the result does not depend on which of them the
    // table uses.
    for (SpectrumEstimate* e : {&spectrum.absorption_estimate, &spectrum.emission_estimate}) {
        e->centroid = 2.5e11;
        e->centroid_error = 1.7e11;
        e->area = 12345.6;
        e->area_error = 50;
    }
    ResultsTableSources s{doc().model, spectrum, doc().shown_values};
    s.covariance = covariance();
    s.fit = FitChi2{fitted().chi2, fitted().reduced_chi2};
    const KWList list = spectrum_statistics_list(spectrum.absorption_estimate);
    // Makes sure that the input does take the exponent form: (25±17)×10¹⁰ is 2.5e11 with error
    // 1.7e11, the two numbers the cells must show.
    ASSERT_EQ(list[6].second.value, u"(25\u00B117)\u00D710\u00B9\u2070");
    for (bool csv : {false, true}) {
        SCOPED_TRACE(csv);
        const auto cells = cells_by_header(s, csv);
        EXPECT_EQ(at(cells, "Center of mass (mm/s)"), "2.5e+11");
        EXPECT_EQ(at(cells, "S_Center of mass (mm/s)"), "1.7e+11");
        // "v±e" is cut at its '±' as before.
        EXPECT_EQ(at(cells, "Area (imp*mm/s)"), "12350");
        // The table takes the digits as displayed: 12345.6 with error 50 is rounded to the tens,
        // hence 12350 above and 50 here.
        EXPECT_EQ(at(cells, "S_Area (imp*mm/s)"), "50");
    }
}

// A table written without a fit, of a spectrum whose noisy wings give a
// negative dispersion: the values that do not exist, the fit's Χ² among
// them, are "—", never "nan" or 0.
TEST_F(ResultsTableTest, ValuesThatDoNotExistAreDashes) {
    SpectrumData spectrum = doc().spectrum;
    for (SpectrumEstimate* e : {&spectrum.absorption_estimate, &spectrum.emission_estimate}) {
        e->second_moment = -2;
        e->second_moment_error = 11;
        e->half_depth_span = std::nan("");
    }
    // Neither fit nor covariance is set, so Χ² and its error have no value to show.
    ResultsTableSources s{doc().model, spectrum, doc().shown_values};
    for (bool csv : {false, true}) {
        SCOPED_TRACE(csv);
        const auto cells = cells_by_header(s, csv);
        EXPECT_EQ(at(cells, "Χ²"), "\u2014");
        EXPECT_EQ(at(cells, "ΔΧ²"), "\u2014");
        EXPECT_EQ(at(cells, "Width at half height (mm/s)"), "\u2014");
        // A negative dispersion is still a number and keeps its error; only its square root, the
        // standard deviation, does not exist.
        EXPECT_EQ(at(cells, "Dispersion (mm²/s²)"), "-2");
        EXPECT_EQ(at(cells, "S_Dispersion (mm²/s²)"), "11");
        EXPECT_EQ(at(cells, "StdDev (mm/s)"), "\u2014");
        // The error of a statistic that does not exist is an empty cell, whereas ΔΧ² without a fit
        // is a dash.
        EXPECT_EQ(at(cells, "S_StdDev (mm/s)"), "");
    }
}

TEST(StatisticsList, NineEntriesAlways) {
    SpectrumEstimate e;
    e.baseline = 1e6;
    e.depth_snr = 57.4;
    e.half_depth_span = 0.3;
    e.area = 12345.6;
    e.area_error = 50;
    e.centroid = 0.1234;
    e.centroid_error = 0.5;
    e.second_moment = 4;
    e.second_moment_error = 0.4;
    e.moments = true;
    const KWList l = spectrum_statistics_list(e);
    ASSERT_EQ(l.size(), 9u);
    const std::u16string labels[] = {u"N₀ (imp)",
                                     u"Q",
                                     u"Width at half height (mm/s)",
                                     u"Center at half height (mm/s)",
                                     u"Velocity interval center (mm/s)",
                                     u"Area (imp*mm/s)",
                                     u"Center of mass (mm/s)",
                                     u"Dispersion (mm²/s²)",
                                     u"StdDev (mm/s)"};
    // The order matters as much as the wording: the checks below, and those on the results table,
    // pick entries by index.
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(l[i].first, labels[i]);
        EXPECT_EQ(l[i].second.flags, 0u);
    }
    EXPECT_EQ(l[0].second.value, u"1000000");
    EXPECT_EQ(l[1].second.value, u"57");
    EXPECT_EQ(l[2].second.value, u"0.300");
    EXPECT_NE(l[5].second.value.find(u'±'), std::u16string::npos);
    // The centre of mass keeps at least the display format's three decimals.
    EXPECT_EQ(l[6].second.value.substr(0, 5), u"0.123");
    // √4 = 2 with error 0.4 / (2·2).
    EXPECT_EQ(l[8].second.value, format_value_error(2, 0.1, u"%.3f", false));

    // A negative dispersion: no standard deviation.
    e.second_moment = -1;
    // The entry stays in the list without a value, so the indices and the number of entries do not
    // change.
    const KWList n = spectrum_statistics_list(e);
    ASSERT_EQ(n.size(), 9u);
    EXPECT_EQ(n[8].second.value, format_value_error(std::nan(""), std::nan(""), u"%.3f", false));
}

// What the estimate has no value for shows "—": the standard deviation of
// a negative dispersion, and every value of a spectrum without counts.
TEST(StatisticsList, ADashWhereThereIsNoValue) {
    SpectrumEstimate e;
    e.moments = true;
    e.second_moment = -2;
    e.second_moment_error = 11;
    KWList l = spectrum_statistics_list(e);
    EXPECT_EQ(l[7].second.value, u"-2\u00B111");
    EXPECT_EQ(l[8].second.value, u"\u2014");

    const double nan = std::nan("");
    // Every number becomes a NaN of negative sign while moments stays true, so the dashes must
    // come from the values themselves and not from the flag, and no "-nan" may slip through.
    for (double* v : {&e.baseline, &e.depth_snr, &e.half_depth_span, &e.half_depth_centre,
                      &e.axis_centre, &e.area, &e.area_error, &e.centroid, &e.centroid_error,
                      &e.second_moment, &e.second_moment_error})
        *v = -nan;
    l = spectrum_statistics_list(e);
    ASSERT_EQ(l.size(), 9u);
    for (const KWEntry& entry : l) EXPECT_EQ(entry.second.value, u"\u2014") << to_utf8(entry.first);
}

}  // namespace
}  // namespace ost
