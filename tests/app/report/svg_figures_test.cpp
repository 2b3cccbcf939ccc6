#include "app/report/svg_figures.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/report/report_fixtures.h"

namespace ost {
namespace {

using test::count_of;
using test::spectrum_across;
using test::well_formed_svg;

struct SvgFiguresTest : test::FittedExampleTest {
    static PlotSources sources() {
        PlotSources s;
        s.set_model(&doc().model);
        s.data = &doc().spectrum;
        s.lock = &doc();
        s.values = &doc().shown_values;
        return s;
    }

    // The main figure of s, from a PlotData built of it.
    static std::string main_svg(const PlotSources& s) {
        PlotData p;
        p.build(s);
        std::string svg;
        write_main_svg(svg, s, p);
        return svg;
    }
};

TEST_F(SvgFiguresTest, MainFigureOfAFittedSpectrum) {
    const PlotSources s = sources();
    const std::string svg = main_svg(s);
    ASSERT_TRUE(well_formed_svg(svg));
    for (const char* part :
         {"viewBox='0 0 2000 1000'", "<g id='xranges'>", "<g class='grid'>", "<path id='data'",
          "<path id='datadev'", "<path id='detectedLines' class='hidden'", "<g id='subspec'>",
          "class='baseline'", "class='sm1'", "class='sm4'", "class='model'", "<g id='diff'>",
          "<path id='zero'", "<path id='sigma3'", "<g id='info'>",
          "&#967;&#178; = ", "<rect id='border' x='1' y='1' width='1998' height='998' />"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    // The baseline is drawn as the baseline, not as a component.
    EXPECT_EQ(svg.find("class='sm0'"), std::string::npos);
    // Two excluded ranges; the fit summary at the bottom of the upper pane.
    const std::string ranges = svg.substr(svg.find("<g id='xranges'>"));
    EXPECT_EQ(count_of(ranges.substr(0, ranges.find("</g>")), "<rect "), 2u);
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

TEST_F(SvgFiguresTest, SpectrumAloneForTheClipboard) {
    PlotSources s;
    s.data = &doc().spectrum;
    const std::string svg = main_svg(s);
    ASSERT_TRUE(well_formed_svg(svg));
    for (const char* absent :
         {"id='subspec'", "class='model'", "id='info'", "id='diff'", "<rect x="})
        EXPECT_EQ(svg.find(absent), std::string::npos) << absent;
    for (const char* present : {"id='data'", "class='grid'", "id='border'"})
        EXPECT_NE(svg.find(present), std::string::npos) << present;
}

TEST_F(SvgFiguresTest, LastXLabelIsLeftOutWhereTheEdgeWouldCutIt) {
    // Ticks every 2 mm/s. From −10.05 the tick 10 lies 5 of 2000 units
    // before the right edge, too close for its label; from −11 it has room.
    for (const auto& [half, has_ten] : {std::pair{10.05, false}, std::pair{11.0, true}}) {
        SCOPED_TRACE(half);
        SpectrumData data;
        data.load_text(spectrum_across(half));
        PlotSources s;
        s.data = &data;
        const std::string svg = main_svg(s);
        ASSERT_TRUE(well_formed_svg(svg));
        // x labels are written without the blank that starts a y label.
        for (const char* label : {">-10</text>", ">-2</text>", ">0</text>", ">8</text>"})
            EXPECT_NE(svg.find(label), std::string::npos) << label;
        EXPECT_EQ(svg.find(">10</text>") != std::string::npos, has_ten);
    }
}

// Counts near the top of the doubles: every y label in the exponent form,
// none of them wider than the labels of ordinary counts.
TEST_F(SvgFiguresTest, TickLabelsOfHugeCountsTakeTheExponentForm) {
    std::u16string text = u"ChannelPrice(mm/s): 0.1\nZeroChannel: 32\nSpectrum: ";
    for (int i = 0; i < 64; ++i) text += i % 2 ? u"1e300 " : u"6e299 ";
    SpectrumData data;
    data.load_text(text + u"\n");
    PlotSources s;
    s.data = &data;
    const std::string svg = main_svg(s);
    ASSERT_TRUE(well_formed_svg(svg));
    std::size_t y_labels = 0;
    for (std::size_t at = svg.find("<text "); at != std::string::npos;
         at = svg.find("<text ", at + 1)) {
        const std::size_t from = svg.find('>', at) + 1;
        std::string label = svg.substr(from, svg.find("</text>", from) - from);
        if (label.rfind("&#160;", 0) != 0) continue;  // y labels start with a blank
        label.erase(0, 6);
        ++y_labels;
        EXPECT_LE(label.size(), 12u) << label;
        EXPECT_NE(label.find("e+"), std::string::npos) << label;
    }
    EXPECT_GE(y_labels, 2u);
}

// A point without a place (a count normalised by a baseline beyond the
// doubles) is left out of the points and their bars; the rest are drawn.
TEST_F(SvgFiguresTest, PointsWithoutAPlaceAreLeftOut) {
    PlotSources s;
    s.data = &doc().spectrum;
    PlotData p;
    p.build(s);
    ASSERT_GT(p.data_y.size(), 3u);
    const auto path_of = [](const std::string& svg, const char* id) {
        const size_t from = svg.find(std::string("<path id='") + id + "' d='");
        return svg.substr(from, svg.find("/>", from) - from);
    };
    std::string whole;
    write_main_svg(whole, s, p);
    p.data_y[1] = std::numeric_limits<double>::quiet_NaN();
    p.data_y[2] = std::numeric_limits<double>::infinity();
    std::string svg;
    write_main_svg(svg, s, p);
    ASSERT_TRUE(well_formed_svg(svg));
    // A point is one vertex of the points' path, two of the bars'.
    for (const auto& [id, vertices] : {std::pair{"data", 1u}, std::pair{"datadev", 2u}}) {
        SCOPED_TRACE(id);
        const std::string path = path_of(svg, id);
        EXPECT_EQ(path.find("nan"), std::string::npos);
        EXPECT_EQ(path.find("inf"), std::string::npos);
        EXPECT_EQ(count_of(path, ","), count_of(path_of(whole, id), ",") - 2 * vertices);
    }
}

// A curve breaks where its values have no place (not finite, or beyond the
// plot's limit): each run of the rest is a subpath of its own, and no
// coordinate is "nan" or "inf".
TEST_F(SvgFiguresTest, CurvesBreakWhereValuesHaveNoPlace) {
    const PlotSources s = sources();
    PlotData p;
    p.build(s);
    ASSERT_GT(p.model_y.size(), 10u);
    ASSERT_GT(p.difference.size(), 10u);
    // The first path after `after` that starts with `start`.
    const auto path_of = [](const std::string& svg, const std::string& after,
                            const std::string& start) {
        const size_t from = svg.find(start, svg.find(after));
        return svg.substr(from, svg.find("/>", from) - from);
    };
    std::string whole;
    write_main_svg(whole, s, p);
    p.model_y[3] = std::numeric_limits<double>::quiet_NaN();
    p.model_y[4] = -std::numeric_limits<double>::infinity();
    p.model_y[7] = std::numeric_limits<double>::max();
    p.difference[5] = std::numeric_limits<double>::infinity();
    std::string svg;
    write_main_svg(svg, s, p);
    ASSERT_TRUE(well_formed_svg(svg));
    const struct {
        std::string after, start;
        std::size_t runs, left_out;
    } cases[] = {{"<g id='subspec'>", "<path class='model' d='", 3, 3},
                 {"<g id='diff'>", "<path d='", 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const std::string path = path_of(svg, c.after, c.start);
        const std::string before = path_of(whole, c.after, c.start);
        EXPECT_EQ(count_of(path, "M"), c.runs);
        EXPECT_EQ(count_of(path, ","), count_of(before, ",") - c.left_out);
        EXPECT_EQ(path.find("nan"), std::string::npos);
        EXPECT_EQ(path.find("inf"), std::string::npos);
    }
}

// The fit caption shows "—" for a χ² that does not exist and the exponent
// form for one, or a Q, too wide for its place.
TEST_F(SvgFiguresTest, FitCaptionOfChiSquaresWithoutAPlainForm) {
    const PlotSources s = sources();
    PlotData p;
    p.build(s);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double chi2, reduced, sigma, quality;
        const char* caption;
    } cases[] = {
        {-nan, nan, 0.059, 50, "&#967;&#178; = — (—&#177;0.059); Q = 50<"},
        {1e150, 1.7e147, 0.059, 7.05e149,
         "&#967;&#178; = 1.00e+150 (1.700e+147&#177;0.059); Q = 7.05e+149<"},
        {123456789.5, 1234.5, 0.059, 123456789.5,
         "&#967;&#178; = 123456789.50 (1234.500&#177;0.059); Q = 123456790<"},
    };
    for (const auto& c : cases) {
        p.chi2 = c.chi2;
        p.chi2_reduced = c.reduced;
        p.chi2_sigma = c.sigma;
        p.quality = c.quality;
        std::string svg;
        write_main_svg(svg, s, p);
        ASSERT_TRUE(well_formed_svg(svg));
        EXPECT_NE(svg.find(c.caption), std::string::npos) << c.caption;
    }
}

TEST_F(SvgFiguresTest, EmptyPlotWritesABareElement) {
    PlotSources s;
    const std::string svg = main_svg(s);
    EXPECT_EQ(svg,
              "<svg version='1.1' preserveAspectRatio='none' "
              "xmlns='http://www.w3.org/2000/svg' />");
    EXPECT_TRUE(well_formed_svg(svg));
}

TEST_F(SvgFiguresTest, DistributionFigures) {
    PlotSources s = sources();
    for (std::size_t n : {0u, 1u}) {
        std::string svg;
        write_distribution_svg(svg, s, covariance(), n);
        ASSERT_TRUE(well_formed_svg(svg)) << n;
        EXPECT_NE(svg.find("viewBox='0 0 1000 500'"), std::string::npos);
        // The point axis first, labelled n at its first tick.
        EXPECT_NE(svg.find("<g class='grid hidden hscale' data-label='n'>"), std::string::npos);
        EXPECT_NE(svg.find("y='3'>&#160;n</text>"), std::string::npos);
        EXPECT_NE(svg.find("<text id='elabel' class='elabel'"), std::string::npos);
        EXPECT_NE(svg.find("<path id='distribution' d='M"), std::string::npos);
        EXPECT_NE(svg.find("<path id='weight' d='M"), std::string::npos);
        EXPECT_NE(svg.find("%</text>"), std::string::npos);  // the percent grid
    }
    // Without the spectrum no smoothness label; without a fit no error bars.
    s.data = nullptr;
    std::string svg;
    write_distribution_svg(svg, s, span2d{}, 0);
    ASSERT_TRUE(well_formed_svg(svg));
    EXPECT_EQ(svg.find("id='elabel'"), std::string::npos);
    EXPECT_EQ(svg.find("id='datadev'"), std::string::npos);
    // Past the last distribution, or with no values: nothing.
    svg.clear();
    write_distribution_svg(svg, sources(), covariance(), 2);
    EXPECT_EQ(svg, "");
    s.values = nullptr;
    write_distribution_svg(svg, s, covariance(), 0);
    EXPECT_EQ(svg, "");
}

// A model of one sub-spectrum with three extra graphs.
class GraphModel : public test::StubModel, public IModelWithEG {
public:
    std::vector<std::vector<double>> xs{{0, 1, 2}, {0, 1}, {-1, 3}};
    std::u16string title2 = u"third";

    std::size_t graph_count(std::size_t) const override { return 3; }
    std::u16string graph_note(std::size_t, std::span<const double>) const override {
        return u"T < 5 K & 5%";
    }
    void graph_with_errors(std::size_t k, std::size_t i, std::span<const double> p, span2d,
                           std::vector<double>& x, std::vector<double>& y,
                           std::vector<double>& err) const override {
        graph(k, i, p, x, y);
        err.assign(x.size(), 0.5);
    }
    void graph(std::size_t, std::size_t i, std::span<const double>, std::vector<double>& x,
               std::vector<double>& y) const override {
        x = xs[i];
        y.assign(x.size(), 1.0);
    }
    void graph_titles(std::size_t, std::size_t i, std::u16string& axis,
                      std::u16string& title) const override {
        axis = u"v";
        title = i == 0 ? u"a<b" : i == 1 ? u"" : title2;
    }
};

TEST(SvgExtraGraphs, CurvesTitlesGridAndNote) {
    GraphModel m;
    const std::vector<double> values{1};
    PlotSources s;
    s.set_model(&m);
    s.values = &values;
    std::string svg;
    write_extra_graph_svg(svg, s, span2d{}, 0);
    ASSERT_TRUE(well_formed_svg(svg));
    EXPECT_NE(svg.find("<text class='elabel egraph03' x='510' y='45' >a&#60;b</text>"),
              std::string::npos);
    EXPECT_EQ(svg.find("elabel egraph13"), std::string::npos);  // no title
    EXPECT_NE(svg.find("<text class='elabel egraph23' x='150' y='495' >third</text>"),
              std::string::npos);
    EXPECT_NE(svg.find("<g class='grid egraph23'>"), std::string::npos);
    EXPECT_NE(svg.find(">T &#60; 5 K &#38; 5&#37;</text>"), std::string::npos);
    EXPECT_EQ(count_of(svg, "<path class='egraph egraph"), 3u);

    // The third graph empty: the titles and the border only.
    m.xs[2].clear();
    svg.clear();
    write_extra_graph_svg(svg, s, span2d{}, 0);
    ASSERT_TRUE(well_formed_svg(svg));
    EXPECT_EQ(svg.find("<path class='egraph"), std::string::npos);
    EXPECT_EQ(svg.find("<g class='grid"), std::string::npos);
    EXPECT_NE(svg.find("egraph03"), std::string::npos);
    EXPECT_NE(svg.find("id='border'"), std::string::npos);
}

}  // namespace
}  // namespace ost
