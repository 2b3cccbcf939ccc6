// The main window's plot draws the data whatever the model gives: a line
// of an intensity beyond the doubles' reach, and a spectrum of one level,
// each with its points, tick labels and caption; no text the window, the
// report or the graph table shows holds "inf" or "nan".
#include <gtest/gtest.h>

#include <QImage>
#include <QtGlobal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/shell/main_frame.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/ui/plot_fixtures.h"

namespace ost::drawn_data_tests {
namespace {

namespace fs = std::filesystem;
using namespace plot_flag;

// The warnings Qt gives while it paints (a path point that is no number).
std::vector<QString> qt_warnings;
void keep_warning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) qt_warnings.push_back(text);
}

fs::path write_temp(const std::string& name, const std::string& text) {
    const fs::path p =
        fs::temp_directory_path() / ("ost_drawn_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// The spectrum file of 512 channels of one count.
std::string one_level_spectrum() {
    std::string text = "ChannelPrice(mm/s): 0.05\nZeroChannel: 256.5\nFirstChannel: 1\nSpectrum:";
    for (int i = 0; i < 512; ++i) text += " 100000";
    return text + "\n";
}

// "inf", "nan" or "infinity" written as a word, as a number would be.
bool shows_no_number_word(const std::string& text) {
    static const std::regex word("(^|[^A-Za-z])[-+]?(inf(inity)?|nan)($|[^A-Za-z])",
                                 std::regex::icase);
    return std::regex_search(text, word);
}

// Every cell text of a grid, one per line.
std::string cell_texts(CGrid& grid) {
    std::string out;
    for (int row = 0; row < grid.GetItemCount(); ++row)
        for (int column = 0; column < grid.GetColumnCount(); ++column)
            out += to_utf8(grid.GetCellText(row, column).value_or(u"")) + "\n";
    return out;
}

// Whether a pixel near p (within two pixels) is ink of a data point:
// magenta, or mostly so where it is antialiased.
bool data_ink_near(const QImage& image, QPointF p) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint q(qRound(p.x()) + dx, qRound(p.y()) + dy);
            if (!image.rect().contains(q)) continue;
            const QColor c = image.pixelColor(q);
            if (c.red() > 150 && c.blue() > 150 && c.green() < 60) return true;
        }
    return false;
}

// Tick label ink (cyan) in the rows of the plot's lower edge and in the
// columns of its left edge.
bool tick_labels_drawn(const QImage& image, int plot_height) {
    const auto label = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.green() > 150 && c.red() < 30;
    };
    bool x_labels = false, y_labels = false;
    for (int y = plot_height - 16; y < plot_height && !x_labels; ++y)
        for (int x = 60; x < image.width() - 60 && !x_labels; ++x) x_labels = label(x, y);
    for (int y = 20; y < plot_height - 20 && !y_labels; ++y)
        for (int x = 0; x < 30 && !y_labels; ++x) y_labels = label(x, y);
    return x_labels && y_labels;
}

// What one paint of the plot shows, with the warnings Qt gave.
struct Paint {
    QImage image;
    std::vector<QString> warnings;
};

Paint paint(CModelDataView2& plot) {
    plot.PrepareGeometry();
    qt_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep_warning);
    Paint p{plot.RenderToImage(plot.size()), {}};
    qInstallMessageHandler(previous);
    p.warnings = qt_warnings;
    return p;
}

// Whether every point of a path is a number within the plots' limit.
bool placed_path(const QPainterPath& path) {
    for (int i = 0; i < path.elementCount(); ++i)
        if (!has_place(path.elementAt(i).x) || !has_place(path.elementAt(i).y)) return false;
    return true;
}

// Every curve the plot builds holds only points that have a place on it.
void expect_curves_placed(const CModelDataView2& plot) {
    const PlotGeometry& g = plot.geometry();
    EXPECT_TRUE(placed_path(g.model_path));
    EXPECT_TRUE(placed_path(g.baseline_path));
    EXPECT_TRUE(placed_path(g.difference_path));
    for (const auto& f : g.fills) EXPECT_TRUE(placed_path(f.path)) << f.subspec;
}

// Every data point is drawn where the plot maps it, in the data's colour;
// so are tick labels, and Qt warned of nothing, in a paint of everything
// the plot shows. The points are looked for in a paint of the data and the
// grid alone, where no curve covers them.
void expect_data_drawn(CModelDataView2& plot, std::span<const double> x) {
    const Paint all = paint(plot);
    ASSERT_TRUE(plot.plot().bounds.valid());
    EXPECT_TRUE(all.warnings.empty()) << all.warnings.front().toStdString();
    const std::uint32_t shown_flags = plot.flags;
    plot.flags = (shown_flags & (Normalize | ShowDifference)) | ShowData | ShowGrid;
    plot.Refresh(false);
    const Paint p = paint(plot);
    plot.flags = shown_flags;
    plot.Refresh(false);
    const QSizeF size(plot.size());
    const bool difference = (plot.flags & plot.available() & ShowDifference) != 0;
    const QTransform T = plot.DataToPixel(size, difference);
    const std::vector<double>& y = plot.plot().data_y;
    ASSERT_EQ(y.size(), x.size());
    const QRectF area(QPointF(3, 3), QSizeF(plot.PlotAreaSize()) - QSizeF(6, 6));
    std::size_t looked_at = 0, missing = 0;
    for (std::size_t i = 0; i < y.size(); i += 7) {
        const QPointF at = T.map(QPointF(x[i], y[i]));
        if (!area.contains(at)) continue;  // zoomed out of view
        ++looked_at;
        if (!data_ink_near(p.image, at)) ++missing;
    }
    EXPECT_GT(looked_at, 5u);
    EXPECT_EQ(missing, 0u) << "of " << looked_at << " points";
    EXPECT_TRUE(tick_labels_drawn(p.image, plot.PlotAreaSize().height()));
}

class DrawnData : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        frame.OnCreate();
        frame.resize(900, 700);
        frame.show();
        plot_ = frame.main_plot();
    }
    void TearDown() override {
        frame.StopFit();
        for (const fs::path& p : files) fs::remove(p);
    }
    void open_spectrum(const std::string& text) {
        files.push_back(write_temp("spectrum.spc", text));
        frame.OpenSpectrumFile(files.back().u16string(), 0);
    }
    void open_model(const std::string& text) {
        files.push_back(write_temp("model.mdl", text));
        frame.OpenModelFile(files.back().u16string(), 0, false);
    }
    CModelDataView2& plot() { return *plot_; }
    ScriptedBoxes boxes;
    CMainFrame frame;
    CModelDataView2* plot_ = nullptr;
    std::vector<fs::path> files;
};

// A Lorentz line of the largest intensity: its curve has no place on the
// plot, the data keep theirs, normalised or not; χ² and every other value
// beyond the doubles show "—", in the window, the fit's refusal, the report
// and the graph table.
TEST_F(DrawnData, ALineOfTheLargestIntensity) {
    open_spectrum(to_utf8(test::spectrum_text(128)));
    open_model(
        "Direction:-1\r\n"
        "Component = 01-Baseline:N\xE2\x88\x9E=1e6 c=0F v\xE2\x82\x80=0F\r\n"
        "Component = 02-Lorentz singlet:I=1.7976931348623157e308 \xCE\xB4=0 \xCE\x93=0.3\r\n");
    ASSERT_EQ(frame.document().model.subspecs.size(), 2u);
    ASSERT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    for (const bool normalized : {true, false}) {
        SCOPED_TRACE(normalized ? "normalised" : "counts");
        if (!normalized) frame.OnCommand(307, 0);
        ASSERT_EQ((plot().flags & Normalize) != 0, normalized);
        expect_data_drawn(plot(), frame.document().spectrum.x_values);
        expect_curves_placed(plot());
        const std::u16string caption = plot().FitCaption();
        EXPECT_EQ(caption.rfind(u"χ² = — (—±", 0), 0u) << to_utf8(caption);
        EXPECT_FALSE(shows_no_number_word(to_utf8(caption))) << to_utf8(caption);
    }
    EXPECT_FALSE(shows_no_number_word(cell_texts(*frame.initial_grid())))
        << cell_texts(*frame.initial_grid());
    EXPECT_FALSE(shows_no_number_word(cell_texts(*frame.results_grid())));

    // A fit refuses to start, naming the point without "inf".
    frame.OnCommand(351, 0);
    ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }));
    EXPECT_NE(boxes.texts[0].find(u"has the weighted residual —"), std::u16string::npos)
        << to_utf8(boxes.texts[0]);
    EXPECT_FALSE(shows_no_number_word(to_utf8(boxes.texts[0])));

    const fs::path report = write_temp("report.html", "");
    const fs::path graph = write_temp("graph.csv", "");
    files.insert(files.end(), {report, graph});
    ASSERT_TRUE(frame.WriteReport(0, report.u16string()));
    ASSERT_TRUE(frame.WriteGraphTable(0, graph.u16string()));
    for (const fs::path& p : {report, graph}) {
        const std::string text = test::read_bytes(p);
        ASSERT_FALSE(text.empty()) << p;
        EXPECT_FALSE(shows_no_number_word(text)) << p;
    }
}

// 512 channels of one count: the flat range gets a height, and the points
// are drawn alone, with a baseline, normalised to it and zoomed.
TEST_F(DrawnData, ASpectrumOfOneLevel) {
    open_spectrum(one_level_spectrum());
    ASSERT_EQ(frame.document().spectrum.counts.size(), 512u);
    expect_data_drawn(plot(), frame.document().spectrum.x_values);
    const PlotRect& b = plot().plot().bounds;
    const double level = plot().plot().data_y[0];
    EXPECT_LT(b.y0, level);
    EXPECT_GT(b.y1, level);

    open_model(
        "Direction:-1\r\n"
        "Component = 01-Baseline:N\xE2\x88\x9E=1e5 c=0F v\xE2\x82\x80=0F\r\n");
    for (const bool normalized : {true, false}) {
        SCOPED_TRACE(normalized ? "normalised" : "counts");
        if (!normalized) frame.OnCommand(307, 0);
        ASSERT_EQ((plot().flags & Normalize) != 0, normalized);
        expect_data_drawn(plot(), frame.document().spectrum.x_values);
        EXPECT_FALSE(shows_no_number_word(to_utf8(plot().FitCaption())));
    }
    // A zoom about the level's middle.
    frame.OnCommand(403, 0);
    const int h = plot().PlotAreaSize().height();
    test::drag(plot(), {200, h / 4}, {700, 3 * h / 4});
    ASSERT_FALSE(plot().zoom().identity());
    expect_data_drawn(plot(), frame.document().spectrum.x_values);
}

}  // namespace
}  // namespace ost::drawn_data_tests
