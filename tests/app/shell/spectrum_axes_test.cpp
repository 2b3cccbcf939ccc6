// Spectra of any channel price whose axis stays within the axis limit open
// in the window: the plot's model curve is built on a bounded grid, over
// the data where they can be drawn, and a paint draws no point that has no
// place. A price beyond it is refused with a box that names the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QString>
#include <QtGlobal>

#include <unistd.h>

#include "app/shell/main_frame.h"
#include "app/ui/model_data_view.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost::spectrum_axes_tests {
namespace {

namespace fs = std::filesystem;

// The warnings Qt gives while it paints.
std::vector<QString> qt_warnings;
void keep_warning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) qt_warnings.push_back(text);
}

// The fixtures' spectrum of 128 channels at another channel price.
fs::path spectrum_at(const std::string& price) {
    std::string text = to_utf8(test::spectrum_text(128));
    const std::string key = "ChannelPrice(mm/s): 0.1";
    text.replace(text.find(key), key.size(), "ChannelPrice(mm/s): " + price);
    const fs::path p = fs::temp_directory_path() /
                       ("ost_axes_" + std::to_string(::getpid()) + "_" + price + ".spc");
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

TEST(SpectrumAxes, PricesWithinTheLimitOpenWithABoundedModelCurve) {
    test::load_isotopes();
    ScriptedBoxes boxes;
    // The channels lie from -63 to 64 prices: 1.5e10 puts the last at 9.6e11.
    for (const std::string price : {"0.1", "1.5e10", "-1.5e10", "1e-300"}) {
        SCOPED_TRACE(price);
        CMainFrame frame;
        frame.OnCreate();
        frame.resize(900, 700);
        frame.show();
        frame.OnCommand(23201, 0);  // a demo model with lines
        const fs::path file = spectrum_at(price);
        frame.OpenSpectrumFile(file.u16string(), 0);
        fs::remove(file);
        const std::vector<double>& x = frame.document().spectrum.x_values;
        ASSERT_EQ(x.size(), 128u);
        ASSERT_EQ(frame.spectrum_name, file.u16string());
        // As shown (normalised where the baseline allows), then as counts.
        CModelDataView2& plot = *frame.main_plot();
        for (const bool normalized : {true, false}) {
            if (!normalized) frame.OnCommand(307, 0);
            ASSERT_EQ((plot.flags & plot_flag::Normalize) != 0, normalized);
            plot.PrepareGeometry();
            qt_warnings.clear();
            const QtMessageHandler previous = qInstallMessageHandler(keep_warning);
            plot.grab();
            qInstallMessageHandler(previous);
            EXPECT_TRUE(qt_warnings.empty()) << qt_warnings.front().toStdString();
            const std::vector<double>& g = plot.plot().model_x;
            ASSERT_FALSE(g.empty());
            EXPECT_LE(g.size(), x.size() + 1003);
            if (!normalized) {
                EXPECT_LE(g.front(), x.front());
                EXPECT_GE(g.back(), x.back());
            }
        }
    }
}

// Prices from which the plots failed (squares beyond the doubles from
// about 1e154, channels at infinity from 1e307) do not open: the box names
// the file and the calibration, and the window keeps what it showed.
TEST(SpectrumAxes, PricesBeyondTheLimitAreRefused) {
    test::load_isotopes();
    ScriptedBoxes boxes;
    CMainFrame frame;
    frame.OnCreate();
    frame.OnCommand(23102, 0);
    const std::vector<double> shown = frame.document().spectrum.x_values;
    const std::u16string name = frame.spectrum_name;
    for (const std::string price : {"1.6e10", "1e154", "1e200", "-1e307", "1e308"}) {
        SCOPED_TRACE(price);
        const fs::path file = spectrum_at(price);
        boxes.texts.clear();
        frame.OpenSpectrumFile(file.u16string(), 0);
        fs::remove(file);
        const double x = -63 * std::stod(price);  // channel 1, the first end
        const std::u16string why =
            format_message(50141, u"ChannelPrice(mm/s)", from_utf8(price), u"ZeroChannel", u"64",
                           u"1", format_shortest_w(x), u"1e+12")
                .value();
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{
                                   format_message(50130, file.u16string(), why).value()});
        EXPECT_EQ(frame.document().spectrum.x_values, shown);
        EXPECT_EQ(frame.spectrum_name, name);
    }
}

}  // namespace
}  // namespace ost::spectrum_axes_tests
