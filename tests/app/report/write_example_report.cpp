// Writes the HTML report of the report tests' fitted example to the path
// given, for viewing in a browser (scripts/check-report.sh).
#include <cstdio>
#include <exception>

#include "app/report/html_report.h"
#include "core/text/keyword_document.h"
#include "models/register_models.h"
#include "tests/app/report/report_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s report.html\n", argv[0]);
        return 2;
    }
    try {
        ost::register_models();
        ost::test::FittedExample fitted;
        // A long sentence and a long path without blanks: both must wrap
        // inside the page.
        std::u16string comment = u"The absorber";
        while (comment.size() < 399)
            comment +=
                u" was kept at room temperature while the source moved with constant "
                u"acceleration, and";
        comment.resize(399);
        comment += u".";
        std::u16string sample = u"C:\\Measurements";
        while (sample.size() < 200) sample += u"\\alpha-Fe_calibration_foil_25um";
        sample.resize(200);
        ost::kw_set_string(fitted.doc.spectrum.document, u"Comment", comment);
        ost::kw_set_string(fitted.doc.spectrum.document, u"Sample", sample);
        ost::ReportSources s{fitted.doc.model, fitted.doc.spectrum, fitted.doc.shown_values};
        s.lock = &fitted.doc;
        s.covariance = ost::to_span2d(&fitted.doc.covariance);
        s.spectrum_path = u"example.spc";
        s.status_text = u"Example fit";
        s.fit = ost::FitChi2{fitted.chi2, fitted.reduced_chi2};
        s.flags = ost::MainFigure | ost::SubspecSections | ost::LineLists | ost::Expressions;
        ost::write_html_report(argv[1], s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
