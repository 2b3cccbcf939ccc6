// The spectrum commands through the window: a change that would leave a
// spectrum that does not open again is refused with a box and changes
// nothing; any other is recorded, and the saved file opens again to the
// same points.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document/change_records.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/model_data_view.h"
#include "core/text/data_files.h"
#include "core/text/text_utils.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost::spectrum_changes_tests {
namespace {

namespace fs = std::filesystem;

fs::path temp_folder() {
    static const fs::path p = test::temp_folder("ost_spectrum_changes");
    return p;
}

std::u16string spectrum_file(const std::string& name, const std::u16string& text) {
    return test::text_file(temp_folder(), name, text);
}

std::u16string repeated(std::u16string_view value, int n) {
    std::u16string text;
    for (int i = 0; i < n; ++i) (text += value) += u' ';
    return text;
}

// The example's 128 channels; pairs of points at x = 1, then 2 and 3;
// points 1e-12 apart at most; counts near the largest double.
const std::u16string example = test::spectrum_text(128);
const std::u16string pairs = u"VelocitySpectrum: 1 5 1 6 2 7 3 8\n";
const std::u16string narrow = u"VelocitySpectrum: 0 5 1e-12 6 1e-12 7 1e-12 8\n";
const std::u16string huge_counts =
    u"ChannelPrice(mm/s): 0.1\nZeroChannel: 8.5\nSpectrum: " + repeated(u"1.7e308", 16) + u"\n";

std::vector<std::uint64_t> bits(const std::vector<double>& v) { return test::bits(v); }

struct History {
    std::vector<ChangeRecordPtr> records;
    std::size_t position = 0;
    std::size_t saved_position = 0;
    friend bool operator==(const History&, const History&) = default;
};
History history_of(const UndoStack& s) { return {s.records, s.position, s.saved_position}; }

class SpectrumChanges : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        load_expression_presets();
    }
    void TearDown() override {
        if (frame) frame->StopFit();
        frame.reset();
    }
    // A new window with the example model and the spectrum opened from a
    // file.
    void open(const std::u16string& text) {
        frame.reset();
        frame = test::example_window(900, 700);
        frame->OpenSpectrumFile(spectrum_file("opened.spc", text), 0);
        ASSERT_FALSE(frame->document().spectrum.counts.empty());
        boxes.texts.clear();
    }
    ModelState& doc() { return frame->document(); }

    test::KeptDialogs saved;
    std::unique_ptr<CMainFrame> frame;
    ScriptedBoxes boxes;
    ScriptedFiles files;
};

void command(CMainFrame& f, std::uint32_t id) { f.OnCommand(id, 0); }

void set_ranges(CMainFrame& f, std::vector<XRange> ranges) {
    f.document().model_undo.push(
        std::make_shared<ModelState::ChangeRecordReplaceXR>(f.document(), std::move(ranges)));
}

void transform_by(std::u16string factor) {
    command_dialogs().transform_values = [factor](QWidget*, const std::u16string&, KWList& list) {
        kw_set_string(list, u"k", factor);
        return true;
    };
}

void calibrate_to(double zero_offset, double price) {
    command_dialogs().calibrate = [=](QWidget*, const Isotope*, const SpectrumModel&,
                                      const SpectrumData&, const std::u16string&) {
        return CalibrationChoice{CalibrationValues{zero_offset, price}};
    };
}

void edit_properties(std::u16string key, std::u16string value) {
    command_dialogs().properties = [=](QWidget*, const std::u16string&, KWList& list, bool,
                                       const SettingRuleOf&) {
        kw_set_string(list, key, value);
        return true;
    };
}

void generate(double from, double to, int count) {
    command_dialogs().modeling = [=](QWidget*, double& f, double& t, int& n, bool& noise) {
        f = from, t = to, n = count, noise = false;
        return true;
    };
}

// Each spectrum command on a spectrum where it would leave one that does
// not open again (refused: the box's text, the document and both
// histories as they were) and where it leaves one that does (recorded: the
// saved file opens again to the same points; a cleared spectrum is the
// one state without points, which is not saved).
TEST_F(SpectrumChanges, RefusedUnlessTheSpectrumOpensAgain) {
    // Channels from 2e9 on with the zero channel there read; the example's
    // channel 1 would lie at -1.2e12.
    const std::u16string far_calibration =
        spectrum_file("far.spc",
                      u"FirstChannel: 2000000000\nZeroChannel: 2000000000\n"
                      u"ChannelPrice(mm/s): 600\nSpectrum: " +
                          repeated(u"1000", 128) + u"\n");
    const std::u16string calibration =
        spectrum_file("calibration.spc", u"ChannelPrice(mm/s): 0.05\nZeroChannel: 60\nSpectrum: " +
                                             repeated(u"1000", 128) + u"\n");
    const std::u16string huge_again = spectrum_file("huge.spc", huge_counts);
    const std::u16string example_again = spectrum_file("example.spc", example);
    const auto largest_intensity = [](CMainFrame& f) {
        f.document().set_param(test::first_param(f.document(), test::kL1), 1.7976931348623157e308);
    };
    // The first distribution's lines low enough to deconvolve.
    const auto weak_distribution = [](CMainFrame& f) {
        ModelState& d = f.document();
        std::vector<double> v = d.values;
        const SubModel& s = *d.model.subspecs[test::kDA];
        for (std::size_t k = 0; k < s.point_count(); ++k)
            v[s.first_param + s.shape_param_count + k] = 0.001;
        d.model_undo.push(std::make_shared<ModelState::ChangeRecordA0>(d, std::move(v)));
    };
    const auto with_file = [this](std::uint32_t id, std::u16string path) {
        return [this, id, path](CMainFrame& f) {
            files.answers = {path};
            command(f, id);
        };
    };
    const struct {
        const char* what;
        const std::u16string& spectrum;
        std::function<void(CMainFrame&)> setup;
        std::function<void(CMainFrame&)> run;
        std::optional<std::u16string> refusal;  // the box's text; nothing: recorded
    } cases[] = {
        {"delete points: pairs at one x left", pairs,
         [](CMainFrame& f) {
             set_ranges(f, {{1.5, 3.5}});
         },
         [](CMainFrame& f) { command(f, 216); },
         std::u16string(u"Points 1 to 2 all lie at x = 1, where a plot cannot tell them apart.")},
        {"delete points: none left", pairs,
         [](CMainFrame& f) {
             set_ranges(f, {{0, 4}});
         },
         [](CMainFrame& f) { command(f, 216); }, format_message(50154)},
        {"delete points: pairs and another left", pairs,
         [](CMainFrame& f) {
             set_ranges(f, {{2.5, 3.5}});
         },
         [](CMainFrame& f) { command(f, 216); }, std::nullopt},
        {"invert", example, nullptr, [](CMainFrame& f) { command(f, 217); }, std::nullopt},
        {"filter: counts beyond the doubles", huge_counts, nullptr,
         [](CMainFrame& f) {
             command_dialogs().filter = [](QWidget*, double& w) { return w = 0.5, true; };
             command(f, 211);
         },
         format_message(50017, u"Channel 1 holds a count that is not a finite number.")},
        {"filter", example, nullptr,
         [](CMainFrame& f) {
             command_dialogs().filter = [](QWidget*, double& w) { return w = 0.5, true; };
             command(f, 211);
         },
         std::nullopt},
        {"decimate: points too close together", narrow, nullptr,
         [](CMainFrame& f) { command(f, 207); },
         std::u16string(
             u"Points 1 to 2 lie between x = 5e-13 and 1e-12, too close together for a plot "
             u"to tell apart.")},
        {"decimate", example, nullptr, [](CMainFrame& f) { command(f, 207); }, std::nullopt},
        {"generate: an axis beyond the limit", example, nullptr,
         [](CMainFrame& f) {
             generate(-1e13, 1e13, 2);
             command(f, 204);
         },
         format_message(50141, u"ChannelPrice(mm/s)", u"2e+13", u"ZeroChannel", u"1.5", u"1",
                        u"-1e+13", u"1e+12")},
        {"generate", example, nullptr,
         [](CMainFrame& f) {
             generate(-6, 6, 300);
             command(f, 204);
         },
         std::nullopt},
        {"use the difference: a model beyond the doubles", example, largest_intensity,
         [](CMainFrame& f) { command(f, 205); },
         std::u16string(u"Channel 1 holds a count that is not a finite number.")},
        {"use the difference", example, nullptr, [](CMainFrame& f) { command(f, 205); },
         std::nullopt},
        {"transform: scale by 0", example, nullptr,
         [](CMainFrame& f) {
             transform_by(u"0");
             command(f, 1001);
         },
         format_message(50155, u"Scale")},
        {"transform: scale by -0", example, nullptr,
         [](CMainFrame& f) {
             transform_by(u"-0");
             command(f, 1001);
         },
         format_message(50155, u"Scale")},
        {"transform: counts beyond the doubles", example, nullptr,
         [](CMainFrame& f) {
             transform_by(u"1e308");
             command(f, 1001);
         },
         std::u16string(u"Channel 1 holds a count that is not a finite number.")},
        {"transform", example, nullptr,
         [](CMainFrame& f) {
             transform_by(u"2");
             command(f, 1001);
         },
         std::nullopt},
        {"add spectrum: counts beyond the doubles", huge_counts, nullptr,
         with_file(212, huge_again),
         std::u16string(u"Channel 1 holds a count that is not a finite number.")},
        {"add spectrum", example, nullptr, with_file(212, example_again), std::nullopt},
        {"calibrate: beyond the limit, the values tried named", example, nullptr,
         [](CMainFrame& f) {
             calibrate_to(4e13, 0.05);
             command(f, 231);
         },
         format_message(50141, u"ChannelPrice(mm/s)", u"0.05", u"ZeroChannel", u"40000000000001",
                        u"1", u"-2e+12", u"1e+12")},
        {"calibrate", example, nullptr,
         [](CMainFrame& f) {
             calibrate_to(60, 0.11);
             command(f, 231);
         },
         std::nullopt},
        {"load calibration data: beyond the limit", example, nullptr,
         with_file(208, far_calibration),
         format_message(50141, u"ChannelPrice(mm/s)", u"600", u"ZeroChannel", u"2e+09", u"1",
                        u"-1199999999400", u"1e+12")},
        {"load calibration data", example, nullptr, with_file(208, calibration), std::nullopt},
        {"properties: channels too close together", example, nullptr,
         [](CMainFrame& f) {
             edit_properties(u"ChannelPrice(mm/s)", u"1e-13");
             command(f, 206);
         },
         format_message(50143, u"ChannelPrice(mm/s)", u"1e-13", u"ZeroChannel", u"64", u"1", u"2",
                        u"-6.3e-12", u"-6.2e-12")},
        {"properties", example, nullptr,
         [](CMainFrame& f) {
             edit_properties(u"Comment", u"edited");
             command(f, 206);
         },
         std::nullopt},
        {"data point typed on the plot", example, nullptr,
         [](CMainFrame& f) {
             command_dialogs().data_point = [](QWidget*, double& v) { return v = 12345, true; };
             Notify n;
             n.from = control_id::main_plot;
             n.code = plot_code::point_click;
             n.item = 5;
             n.point = QPoint(40, 40);
             f.OnNotify(n);
         },
         std::nullopt},
        {"deconvolution", example, weak_distribution,
         [](CMainFrame& f) {
             int runs = 0;
             command_dialogs().deconvolution = [runs](QWidget*, double&, double&,
                                                      double& gamma_s) mutable {
                 gamma_s = 0.01;
                 return runs++ == 0;
             };
             command(f, 214);
         },
         std::nullopt},
        {"clear", example, nullptr, [](CMainFrame& f) { command(f, 213); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.spectrum);
        if (HasFatalFailure()) return;
        if (c.setup) c.setup(*frame);
        const test::Snapshot before = test::snapshot(doc());
        const SpectrumData spectrum = doc().spectrum;
        const History spectrum_history = history_of(doc().spectrum_undo);
        const History model_history = history_of(doc().model_undo);
        c.run(*frame);

        if (c.refusal) {
            EXPECT_EQ(boxes.texts, std::vector<std::u16string>{*c.refusal});
            EXPECT_TRUE(test::same(test::snapshot(doc()), before));
            EXPECT_EQ(bits(doc().spectrum.x_values), bits(spectrum.x_values));
            EXPECT_EQ(bits(doc().spectrum.counts), bits(spectrum.counts));
            EXPECT_EQ(bits(doc().spectrum.stddevs), bits(spectrum.stddevs));
            EXPECT_EQ(doc().spectrum.document, spectrum.document);
            EXPECT_TRUE(history_of(doc().spectrum_undo) == spectrum_history);
            EXPECT_TRUE(history_of(doc().model_undo) == model_history);
            continue;
        }
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
        EXPECT_EQ(doc().spectrum_undo.records.size(), spectrum_history.records.size() + 1);
        const fs::path saved_file = temp_folder() / "saved.spc";
        fs::remove(saved_file);
        frame->WriteSpectrumFile(0, saved_file.u16string());
        if (doc().spectrum.counts.empty()) {
            EXPECT_EQ(boxes.texts.size(), 1u);
            EXPECT_NE(boxes.texts.front().find(message(50153)), std::u16string::npos);
            EXPECT_FALSE(fs::exists(saved_file));
            continue;
        }
        ASSERT_EQ(boxes.texts, std::vector<std::u16string>{});
        const SpectrumData changed = doc().spectrum;
        frame->OpenSpectrumFile(saved_file.u16string(), 0);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
        EXPECT_EQ(bits(doc().spectrum.x_values), bits(changed.x_values));
        EXPECT_EQ(bits(doc().spectrum.counts), bits(changed.counts));
        EXPECT_EQ(bits(doc().spectrum.stddevs), bits(changed.stddevs));
    }
}

}  // namespace
}  // namespace ost::spectrum_changes_tests
