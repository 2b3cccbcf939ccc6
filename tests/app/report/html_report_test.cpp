#include "app/report/html_report.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "app/report/svg_figures.h"
#include "app/report/temp_reports.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "tests/app/report/report_fixtures.h"

namespace ost {
namespace {

namespace fs = std::filesystem;
using test::count_of;

constexpr unsigned kAll = MainFigure | SubspecSections | LineLists | Expressions;

struct HtmlReportTest : test::FittedExampleTest {
    static ReportSources sources(unsigned flags = kAll) {
        ReportSources s{doc().model, doc().spectrum, doc().shown_values};
        s.lock = &doc();
        s.covariance = covariance();
        s.spectrum_path = u"/data/a<b & 5%.spc";
        s.model_path = u"/no/such/model.mdl";
        s.status_text = u"χ² = 1.02";
        s.fit = FitChi2{fitted().chi2, fitted().reduced_chi2};
        s.flags = flags;
        return s;
    }
};

TEST_F(HtmlReportTest, WholeReportIsWellFormed) {
    for (unsigned flags : {kAll, kAll | NormalizedFigure | RoundToErrors, 0u}) {
        SCOPED_TRACE(flags);
        const std::string html = compose_html_report(sources(flags));
        ASSERT_TRUE(test::well_formed_html(html));
        for (const std::string& svg : test::svg_elements(html))
            ASSERT_TRUE(test::well_formed_svg(svg));
        EXPECT_EQ(html.compare(0, report_head_text.size(), report_head_text), 0);
        EXPECT_EQ(html.substr(html.size() - 18), "  </body>\n</html>\n");
    }
}

TEST_F(HtmlReportTest, PartsInOrder) {
    const std::string html = compose_html_report(sources());
    std::size_t at = 0;
    for (const char* part : {
             "<header>\n<p>",
             "<h2>Spectrum data: /data/a&#60;b &#38; 5&#37;.spc</h2>\n<dl class='kw'>\n",
             "<dt>Sample<dd>test\n",
             "<h2>Spectrum statistics:</h2>\n<dl class='kw'>\n",
             // A missing model file: the path, no time.
             "<h2>Model: /no/such/model.mdl</h2>\n",
             "<p>Excluded ranges: [-6.000, -5.500]; [5.000, 5.500]</p>\n",
             "<h2>Fit results</h2>\n<p>χ² = 1.02</p>\n",
             "<figure><svg version='1.1' class='main'",
             "<label><input type='checkbox' name='datadev' checked>",
             "<button type='button' onclick='copy(event)'>",
             "</form>\n</figure>\n<dl class='params'>\n<dt class=' nl'>I<dd>",
             "<h3>0. Baseline",
             "<dt class=' nl'>N∞(v)<dd>",
             "<h3>1. Lorentz singlet",
             "<line class='smsample sm1' x1='20%' y1='50%' x2='100%' y2='50%' />",
             "<h3>3. ",
             "<figure class='small distribution'><svg",
             "<input type='checkbox' name='weight' checked>",
             "<dt class='nl hr'><hr>\n",  // ranges, when the distribution has information ranges
             "<h3>Expressions</h3>\n<dl class='expr'>\n<dt>twice<dd>",
             "<dt>split<dd>",
             "  </body>\n</html>\n",
         }) {
        const std::size_t found = html.find(part, at);
        if (std::string_view(part) == "<dt class='nl hr'><hr>\n" && found == std::string::npos)
            continue;
        ASSERT_NE(found, std::string::npos) << part;
        at = found;
    }
    // The baseline's heading has no sample line.
    const std::string h0 = html.substr(html.find("<h3>0. "));
    EXPECT_EQ(h0.substr(0, h0.find("</h3>")).find("smsample"), std::string::npos);
    // No-break spaces around the level.
    EXPECT_NE(html.find("\u00A0=\u00A0"), std::string::npos);
    // Line lists: three terms per line, superscript line numbers.
    EXPECT_NE(html.find("<dt class=' nl'>I⁽¹⁾<dd>"), std::string::npos);
    EXPECT_NE(html.find("<dt>Γ⁽¹⁾<dd>"), std::string::npos);
}

TEST_F(HtmlReportTest, FlagsLeaveOutTheirParts) {
    ReportSources s = sources(0);
    s.spectrum_path = u"";
    s.status_text = u"";
    const std::string html = compose_html_report(s);
    for (const char* absent : {"Spectrum data", "Spectrum statistics", "<figure", "<h3>",
                               "Expressions", "<h2>Fit results</h2>\n<p>"})
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    EXPECT_NE(html.find("<h2>Model: "), std::string::npos);
    EXPECT_NE(html.find("<h2>Fit results</h2>\n<dl class='params'>"), std::string::npos);

    // Sub-spectrum sections without line lists.
    const std::string no_lines = compose_html_report(sources(SubspecSections));
    EXPECT_NE(no_lines.find("<h3>1. "), std::string::npos);
    EXPECT_EQ(no_lines.find("I⁽¹⁾"), std::string::npos);
}

// Without the fit's covariance no value carries an error: no "±" in the
// parameters, areas, lines, distribution statistics or expressions.
TEST_F(HtmlReportTest, NoErrorWithoutACovariance) {
    ReportSources s = sources();
    s.spectrum_path = u"";  // the spectrum statistics have errors of their own
    s.status_text = u"";
    EXPECT_GT(count_of(compose_html_report(s), "±"), 10u);
    s.covariance = {};
    EXPECT_EQ(count_of(compose_html_report(s), "±"), 0u);
}

TEST_F(HtmlReportTest, ModelFileTimeWhenItExists) {
    const fs::path p = test::temp_file("model.mdl");
    std::ofstream(p) << "x";
    const std::u16string path = p.u16string();
    ReportSources s = sources();
    s.model_path = path;
    const std::string html = compose_html_report(s);
    const std::string h = html.substr(html.find("<h2>Model: "));
    EXPECT_NE(h.substr(0, h.find('\n')).find(".mdl ("), std::string::npos) << h.substr(0, 80);

    // A file that holds the model as edited since the fit is named as such.
    s.model_file_edited = true;
    const std::string edited = compose_html_report(s);
    const std::string e = edited.substr(edited.find("<h2>Model: "));
    const std::string line = e.substr(0, e.find('\n'));
    EXPECT_NE(line.find(".mdl ("), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(") — " + to_utf8(message(50191)) + "</h2>")) << line;
    fs::remove(p);

    // Without a file there is nothing to say of it.
    s.model_path = {};
    const std::string none = compose_html_report(s);
    EXPECT_NE(none.find("<h2>Model</h2>\n"), std::string::npos);
    EXPECT_EQ(none.find(to_utf8(message(50191))), std::string::npos);
}

// The fit's status line only with a fit whose results hold, and then the
// figure's caption gives the fit's own χ², χ²/ν and spread; without one,
// those of the curve drawn. The line that the model has changed since the
// fit only when it has.
TEST_F(HtmlReportTest, StatesAFitOnlyWhileItsResultsHold) {
    ReportSources s = sources(MainFigure);
    const FitChi2 fit{123.456, 1.5};
    s.fit = fit;
    const std::string with = compose_html_report(s);
    EXPECT_NE(with.find("<h2>Fit results</h2>\n<p>χ² = 1.02</p>\n"), std::string::npos);
    EXPECT_NE(with.find("&#967;&#178; = 123.46 (1.500&#177;0.156);"), std::string::npos);
    const std::string changed = "<p>" + to_utf8(message(50170)) + "</p>\n";
    EXPECT_EQ(with.find(changed), std::string::npos);

    s.fit.reset();
    const std::string without = compose_html_report(s);
    EXPECT_EQ(without.find("χ² = 1.02"), std::string::npos);
    EXPECT_EQ(without.find("123.46"), std::string::npos);
    EXPECT_NE(without.find("&#967;&#178; = "), std::string::npos);

    s.fit = fit;
    s.model_changed = true;
    EXPECT_NE(compose_html_report(s).find("<p>χ² = 1.02</p>\n" + changed), std::string::npos);
}

// A spectrum with a point that has no value and noisy wings (a negative
// dispersion): the report shows "—" for what does not exist and never
// writes "nan".
TEST_F(HtmlReportTest, ValuesThatDoNotExistAreDashes) {
    SpectrumData spectrum = doc().spectrum;
    spectrum.counts[3] = std::nan("");
    for (SpectrumEstimate* e : {&spectrum.absorption_estimate, &spectrum.emission_estimate}) {
        e->second_moment = -2;
        e->second_moment_error = 11;
    }
    ReportSources s = sources();
    ReportSources r{s.model, spectrum, s.values};
    r.lock = s.lock;
    r.covariance = s.covariance;
    r.spectrum_path = s.spectrum_path;
    r.flags = s.flags;
    const std::string html = compose_html_report(r);
    ASSERT_TRUE(test::well_formed_html(html));
    EXPECT_NE(html.find("<dt>Dispersion (mm²/s²)<dd>-2±11\n"), std::string::npos);
    EXPECT_NE(html.find("<dt>StdDev (mm/s)<dd>—\n"), std::string::npos);
    // Nor in the figure's paths, where "nan" would end a path.
    std::smatch nan;
    EXPECT_FALSE(std::regex_search(html, nan, std::regex("[^A-Za-z]nan")))
        << html.substr(static_cast<std::size_t>(nan.position(0)) - 100, 200);
}

TEST_F(HtmlReportTest, WrittenInOnePieceOrNotAtAll) {
    const fs::path p = test::temp_file("report.html");
    write_html_report(p, sources());
    EXPECT_EQ(test::read_bytes(p).substr(0, 3), "\xEF\xBB\xBF");
    const std::string before = test::read_bytes(p);

    // Values that do not fit the model: nothing written, the old file kept.
    std::vector<double> short_values(3, 1.0);
    ReportSources bad{doc().model, doc().spectrum, short_values};
    EXPECT_THROW(write_html_report(p, bad), std::runtime_error);
    EXPECT_EQ(test::read_bytes(p), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.parent_path()))
        if (e.path().filename().string().find(p.filename().string()) != std::string::npos) ++files;
    EXPECT_EQ(files, 1u);  // no temporary left
    fs::remove(p);

    // A folder that does not exist, and an empty path.
    EXPECT_THROW(write_html_report(p / "sub" / "r.html", sources()), std::runtime_error);
    try {
        write_html_report(fs::path(), sources());
        ADD_FAILURE() << "an empty path was written";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No file name");
    }
}

TEST(HtmlReport, SubSpectrumWithExtraGraphs) {
    ModelState doc;
    const SpectrumEstimate& e = test::load_example_spectrum(doc);
    doc.add_new_subspec(0, e, test::make(u"Baseline"), false);
    doc.add_new_subspec(1, e, test::make(u"Anharmonic spin modulation"), true);
    doc.shown_values = doc.values;
    ASSERT_GT(doc.model.graph_count(1), 0u);
    ReportSources s{doc.model, doc.spectrum, doc.shown_values};
    s.lock = &doc;
    s.flags = kAll;
    const std::string html = compose_html_report(s);
    ASSERT_TRUE(test::well_formed_html(html));
    for (const std::string& svg : test::svg_elements(html)) ASSERT_TRUE(test::well_formed_svg(svg));
    const std::size_t figure = html.find("<figure class='small'><svg");
    ASSERT_NE(figure, std::string::npos);
    EXPECT_NE(html.find("<path class='egraph egraph", figure), std::string::npos);
    EXPECT_NE(html.find("<input type='checkbox' name='egraph", figure), std::string::npos);
}

TEST(TempReports, PrivateFolderAndRemovalAtExit) {
    const fs::path a = new_temp_report_path();
    const fs::path b = new_temp_report_path();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.parent_path(), b.parent_path());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.extension(), ".html");
    EXPECT_EQ(a.stem().string().size(), 36u);  // a UUID
    struct stat st;
    ASSERT_EQ(::stat(a.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    add_temp_report(a);
    add_temp_report(b);
    fs::remove(b);  // deleted by the user: no complaint
    remove_temp_reports_at_exit();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(a.parent_path()));
    remove_temp_reports_at_exit();  // again: nothing to do
    // A new folder after the old one went.
    const fs::path c = new_temp_report_path();
    ASSERT_FALSE(c.empty());
    EXPECT_TRUE(fs::is_directory(c.parent_path()));
    remove_temp_reports_at_exit();
}

}  // namespace
}  // namespace ost
