// Spectra of any calibration whose axis stays within the axis limit, its
// neighbouring channels apart enough to be told apart, open in the window:
// the plot's model curve is built on a bounded grid, over the data where
// they can be drawn, and a paint draws no point that has no place. Any
// other calibration is refused with a box that names the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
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

// A calibration of the fixtures' spectrum of 128 channels.
struct Calibration {
    std::string price;
    std::string zero = "64";
};

// The fixtures' spectrum under another calibration.
fs::path spectrum_at(const Calibration& c) {
    std::string text = to_utf8(test::spectrum_text(128));
    auto set = [&](const std::string& key, const std::string& from, const std::string& to) {
        text.replace(text.find(key + from), key.size() + from.size(), key + to);
    };
    set("ChannelPrice(mm/s): ", "0.1", c.price);
    set("ZeroChannel: ", "64", c.zero);
    const fs::path p = fs::temp_directory_path() / ("ost_axes_" + std::to_string(::getpid()) + "_" +
                                                    c.price + "_" + c.zero + ".spc");
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

TEST(SpectrumAxes, PricesWithinTheLimitOpenWithABoundedModelCurve) {
    test::load_isotopes();
    ScriptedBoxes boxes;
    // The channels lie from -63 to 64 prices: 1.5e10 puts the last at 9.6e11.
    // Neighbours just farther apart than 1e-12 of max(1, |x|): 1.1e-12
    // near zero, 0.11 about x = 1e11.
    const Calibration cases[] = {
        {"0.1"}, {"1.5e10"}, {"-1.5e10"}, {"1.1e-12"}, {"0.11", "-909090908990"}};
    for (const Calibration& c : cases) {
        SCOPED_TRACE(c.price + " " + c.zero);
        CMainFrame frame;
        frame.OnCreate();
        frame.resize(900, 700);
        frame.show();
        frame.OnCommand(23201, 0);  // a demo model with lines
        const fs::path file = spectrum_at(c);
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
// about 1e154, channels at infinity from 1e307), and neighbours too close
// to be told apart (subnormal or below 1e-12 steps, a few ulps at a large
// offset), do not open: the box names the file and the calibration, and
// the window keeps what it showed.
TEST(SpectrumAxes, AxesThatCannotBeDrawnAreRefused) {
    test::load_isotopes();
    ScriptedBoxes boxes;
    CMainFrame frame;
    frame.OnCreate();
    frame.OnCommand(23102, 0);
    const std::vector<double> shown = frame.document().spectrum.x_values;
    const std::u16string name = frame.spectrum_name;
    // Channel 1, the first end, at -63 prices.
    auto beyond = [](const std::string& price) {
        return format_message(50141, u"ChannelPrice(mm/s)", from_utf8(price), u"ZeroChannel", u"64",
                              u"1", fmt::format(u"{}", ost::shown(-63 * std::stod(price))),
                              u"1e+12");
    };
    auto beyond_numbers = [](const std::string& price) {
        return format_message(50152, u"ChannelPrice(mm/s)", from_utf8(price), u"ZeroChannel", u"64",
                              u"1", u"1e+12");
    };
    auto close = [](const Calibration& c, std::u16string_view a, std::u16string_view b) {
        return format_message(50143, u"ChannelPrice(mm/s)", from_utf8(c.price), u"ZeroChannel",
                              from_utf8(c.zero), u"1", u"2", a, b);
    };
    const Calibration tiny{"1e-300"}, step{"9e-13"}, offset{"1e-5", "-1e16"};
    const struct {
        Calibration calibration;
        std::optional<std::u16string> why;
    } cases[] = {
        {{"1.6e10"}, beyond("1.6e10")},
        {{"1e154"}, beyond("1e154")},
        {{"1e200"}, beyond("1e200")},
        {{"-1e307"}, beyond_numbers("-1e307")},
        {{"1e308"}, beyond_numbers("1e308")},
        {tiny, close(tiny, u"-6.3e-299", u"-6.2e-299")},
        {step, close(step, u"-5.67e-11", u"-5.58e-11")},
        {offset, close(offset, u"100000000000.00002", u"100000000000.00003")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calibration.price + " " + c.calibration.zero);
        const fs::path file = spectrum_at(c.calibration);
        boxes.texts.clear();
        frame.OpenSpectrumFile(file.u16string(), 0);
        fs::remove(file);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{
                                   format_message(50130, file.u16string(), c.why.value()).value()});
        EXPECT_EQ(frame.document().spectrum.x_values, shown);
        EXPECT_EQ(frame.spectrum_name, name);
    }
}

}  // namespace
}  // namespace ost::spectrum_axes_tests
