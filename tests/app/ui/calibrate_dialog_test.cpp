// The calibration dialog offscreen on a simulated α-Fe spectrum: the
// velocity scale it was made with comes back, lines added and removed by
// hand, the choice it returns, and fits that cannot run.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cmath>
#include <cstdlib>

#include "app/ui/calibrate_dialog.h"
#include "app/ui/model_data_view.h"
#include "core/text/message_texts.h"
#include "tests/app/ui/plot_fixtures.h"

namespace ost {
namespace {

using namespace test;

constexpr std::size_t kChannels = 256;
constexpr double kTruePrice = 0.05;  // mm/s per channel the spectrum was made with
constexpr double kTrueZero = 130.25;
constexpr double kFilePrice = 0.045;  // what the file claims

std::u16string channel_text(double price, double zero, const std::vector<double>& counts) {
    std::u16string t = fmt::format(
        u"Sample: alpha-Fe\nChannelPrice(mm/s): {}\nZeroChannel: {}\n"
        u"FirstChannel: 1\nSpectrum:",
        price, zero);
    for (double c : counts) t += fmt::format(u" {}", std::round(c));
    return t + u"\n";
}

std::size_t param_index(const SubSpecPtr& s, std::u16string_view name) {
    for (std::size_t i = 0; i < s->paramCount(); ++i)
        if (s->paramDesc(i).name_view() == name) return i;
    ADD_FAILURE() << "no parameter " << to_utf8(name);
    return 0;
}

// An α-Fe absorption sextet (33 T) on 1e6 counts with the lines 12 % deep at
// most, on the true velocity scale; the counts go into a file that claims
// another price and zero channel.
void simulate_alpha_fe(ModelState& doc) {
    load_isotopes();
    ModelState sim;
    sim.spectrum.load_text(
        channel_text(kTruePrice, kTrueZero, std::vector<double>(kChannels, 1e6)));
    sim.reapply_estimate();
    const SpectrumEstimate& e = *sim.spectrum.estimate(false);
    sim.add_new_subspec(0, e, make(u"Baseline"), false);
    const SubSpecPtr sextet = make(u"PseudoVoigt sextet [simple]");
    sim.add_new_subspec(1, e, sextet, true);
    const std::size_t f = first_param(sim, 1);
    sim.values[f + param_index(sextet, u"δ")] = 0;
    sim.values[f + param_index(sextet, u"ε")] = 0;
    sim.values[f + param_index(sextet, u"Hn")] = 330;
    sim.values[f + param_index(sextet, u"Γ₁")] = 0.25;
    std::vector<double> y(kChannels);
    const std::span<const double> x = sim.spectrum.x().span();
    sim.model.calc(x, sim.values, y);
    const double base = y.front();
    const double deepest = *std::min_element(y.begin(), y.end());
    ASSERT_LT(deepest, base);
    sim.values[f + param_index(sextet, u"I")] *= 0.12 * base / (base - deepest);
    sim.model.calc(x, sim.values, y);
    doc.spectrum.load_text(channel_text(kFilePrice, 128, y));
    doc.reapply_estimate();
}

// A shown price: at least six significant digits, the price they round.
void expect_shows_price(const std::u16string& text, double price) {
    const std::string t = to_utf8(text);
    int digits = 0;
    bool leading = true;
    for (char c : t.substr(0, t.find_first_of("eE"))) {
        if (c < '0' || c > '9' || (leading && c == '0')) continue;
        leading = false;
        ++digits;
    }
    EXPECT_GE(digits, 6) << t;
    EXPECT_NEAR(std::strtod(t.c_str(), nullptr), price, 5e-6 * std::fabs(price)) << t;
}

class Calibration : public ::testing::Test {
protected:
    void SetUp() override { simulate_alpha_fe(doc); }
    ModelState doc;
};

TEST_F(Calibration, RecoversTheVelocityScale) {
    CCalibrateDlg dialog(nullptr, fe57(), doc.model, doc.spectrum, u"α-Fe");
    ASSERT_EQ(dialog.estimate().lines.size(), 6u) << to_utf8(dialog.StatusText());
    ASSERT_TRUE(dialog.fit_ok()) << to_utf8(dialog.StatusText());
    EXPECT_NEAR(dialog.channel_price(), kTruePrice, 1e-4);
    // The zero channel counts from the first channel (1).
    EXPECT_NEAR(dialog.zero_offset() + 1, kTrueZero, 0.02);
    EXPECT_EQ(dialog.ZeroText(), fmt::format(u"{:.5f}", dialog.zero_offset() + 1));
    expect_shows_price(dialog.PriceText(), dialog.channel_price());
    EXPECT_TRUE(dialog.ZeroShown());
    EXPECT_TRUE(dialog.PriceShown());
    EXPECT_TRUE(dialog.OkEnabled());
    EXPECT_TRUE(dialog.UseModelEnabled());
    EXPECT_EQ(dialog.StatusText().substr(0, 3), u"χ²:");
    // OST_DIALOG_PNG keeps a picture of the dialog for a person to look at.
    if (const char* path = std::getenv("OST_DIALOG_PNG")) {
        dialog.resize(760, 560);
        dialog.show();
        dialog.grab().save(path);
    }
    // The plot marks the fitted zero.
    EXPECT_NEAR(dialog.plot()->zero_marker_x, (kTrueZero - 128) * kFilePrice, 1e-3);

    // OK hands out the values; applying them to a document calibrates it.
    const CalibrationChoice choice = dialog.TakeChoice(QDialog::Accepted);
    const auto* v = std::get_if<CalibrationValues>(&choice);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->channel_price, dialog.channel_price());
    EXPECT_EQ(v->zero_offset, dialog.zero_offset());
}

// The same counts on a falling axis (the sextet is symmetric): the zero
// channel still counts from the first channel, the price comes out
// negative and is shown as it is applied, and applying them keeps every
// channel's count.
TEST_F(Calibration, NegativeChannelPrice) {
    const std::vector<double> counts = doc.spectrum.counts;
    doc.spectrum.load_text(channel_text(-kFilePrice, 128, counts));
    doc.reapply_estimate();
    CCalibrateDlg dialog(nullptr, fe57(), doc.model, doc.spectrum, u"α-Fe");
    ASSERT_TRUE(dialog.fit_ok()) << to_utf8(dialog.StatusText());
    EXPECT_NEAR(dialog.channel_price(), -kTruePrice, 1e-4);
    EXPECT_NEAR(dialog.zero_offset() + 1, kTrueZero, 0.02);
    EXPECT_TRUE(dialog.ZeroShown());
    EXPECT_TRUE(dialog.PriceShown());
    const std::u16string shown = dialog.PriceText();
    EXPECT_EQ(apply_calibration_result(doc, fe57(), dialog.TakeChoice(QDialog::Accepted)), 0u);
    double applied = 0;
    ASSERT_TRUE(kw_get_double(doc.spectrum.document, u"ChannelPrice(mm/s)", &applied));
    expect_shows_price(shown, applied);
    EXPECT_EQ(doc.spectrum.by_channel(doc.spectrum.counts), counts);
    const std::vector<double> x = doc.spectrum.by_channel(doc.spectrum.x_values);
    EXPECT_NEAR(x[130], -(131 - kTrueZero) * kTruePrice, 2e-3);
}

TEST_F(Calibration, UseModelHandsOutTheFittedModel) {
    CCalibrateDlg dialog(nullptr, fe57(), doc.model, doc.spectrum, u"α-Fe");
    ASSERT_TRUE(dialog.UseModelEnabled());
    const std::vector<double> fitted = dialog.fitted_values();
    CalibrationChoice choice = dialog.TakeChoice(calibrate_id::use_model);
    auto* m = std::get_if<CalibrationUseModel>(&choice);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->model.subspecs.size(), 2u);
    EXPECT_EQ(m->values, fitted);
    EXPECT_EQ(m->flags.size(), fitted.size());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dialog.TakeChoice(QDialog::Rejected)));
}

TEST_F(Calibration, FilterWidthAndLineEdits) {
    CCalibrateDlg dialog(nullptr, fe57(), doc.model, doc.spectrum, u"α-Fe");
    // A width that is not an integer above 1.
    for (const char* bad : {"1", "x", "-3"}) {
        dialog.SetFilterWidth(QString::fromLatin1(bad));
        EXPECT_EQ(dialog.StatusText(), format_message(50074).value());
        EXPECT_FALSE(dialog.OkEnabled());
        EXPECT_FALSE(dialog.UseModelEnabled());
        EXPECT_FALSE(dialog.ZeroShown());
    }
    dialog.SetFilterWidth(QStringLiteral("3"));
    ASSERT_EQ(dialog.estimate().lines.size(), 6u);

    // "Remove all lines" leaves none: no calibration fits.
    dialog.RemoveAllLines();
    EXPECT_TRUE(dialog.estimate().lines.empty());
    EXPECT_EQ(dialog.StatusText(), format_message(50041, 0u).value());
    EXPECT_FALSE(dialog.OkEnabled());

    // Ctrl+clicks add lines; one beyond the last point is ignored.
    RecordingSink unused;
    const std::span<const double> x = doc.spectrum.x().span();
    auto ctrl_click = [&](double at) {
        PlotNotify r{QPoint(), at, 0};
        Notify n;
        n.from = calibrate_id::plot;
        n.code = plot_code::ctrl_click;
        n.record = &r;
        return dialog.OnNotify(n);
    };
    EXPECT_EQ(ctrl_click(x[40] + 0.001), 1);
    EXPECT_EQ(ctrl_click(x.back() + 1), 1);
    EXPECT_EQ(dialog.estimate().lines.size(), 1u);
    EXPECT_EQ(dialog.manual_lines().size(), 2u);
    // Changing the width brings the found lines back and drops the manual ones.
    dialog.SetFilterWidth(QStringLiteral("4"));
    EXPECT_TRUE(dialog.manual_lines().empty());
    EXPECT_EQ(dialog.estimate().lines.size(), 6u);
}

TEST_F(Calibration, FoundLinesInExclusionRangesAreDropped) {
    CCalibrateDlg probe(nullptr, fe57(), doc.model, doc.spectrum, u"α-Fe");
    ASSERT_EQ(probe.estimate().lines.size(), 6u);
    const double outer = probe.estimate().lines.front().x;
    doc.model_undo.push(
        std::make_shared<ModelState::ChangeRecordAddXR>(doc, outer - 0.1, outer + 0.1));
    CCalibrateDlg dialog(nullptr, fe57(), doc.model, doc.spectrum, u"α-Fe");
    EXPECT_EQ(dialog.estimate().lines.size(), 5u);
    EXPECT_EQ(dialog.StatusText(), format_message(50041, 5u).value());
}

TEST_F(Calibration, AFitThatCannotRunIsNoSuccess) {
    // Every deviation zero: the fit ends with code 10 before its first step.
    for (double& s : doc.spectrum.stddevs) s = 0;
    CCalibrateDlg dialog(nullptr, fe57(), doc.model, doc.spectrum, u"α-Fe");
    ASSERT_EQ(dialog.estimate().lines.size(), 6u);
    EXPECT_EQ(dialog.exit_code(), FitExitCode::stddev_zero);
    EXPECT_FALSE(dialog.fit_ok());
    EXPECT_FALSE(dialog.OkEnabled());
    EXPECT_TRUE(dialog.UseModelEnabled());
    const std::u16string text = dialog.StatusText();
    EXPECT_NE(text.find(format_message(50029).value()), std::u16string::npos) << to_utf8(text);
    // The model keeps its start values rather than zeros.
    double sum = 0;
    for (double v : dialog.fitted_values()) sum += std::fabs(v);
    EXPECT_GT(sum, 0);
}

TEST_F(Calibration, UnknownCalibrationNameFitsNothing) {
    CCalibrateDlg dialog(nullptr, fe57(), doc.model, doc.spectrum, u"no such calibration");
    EXPECT_EQ(dialog.StatusText(), format_message(50041, 6u).value());
    EXPECT_FALSE(dialog.UseModelEnabled());
    EXPECT_EQ(dialog.plot()->flags, 0x2001u);
}

}  // namespace
}  // namespace ost
