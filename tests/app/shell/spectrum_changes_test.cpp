// The spectrum commands through the window: a change that would leave a
// spectrum that does not open again is refused with a box and changes
// nothing; any other is recorded, and the saved file opens again to the
// same points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/document/change_records.h"
#include "app/platform/tab_container.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/corr_grid.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "core/model/sub_spec_factory.h"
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

void same_points(const SpectrumData& a, const SpectrumData& b) {
    EXPECT_EQ(bits(a.x_values), bits(b.x_values));
    EXPECT_EQ(bits(a.counts), bits(b.counts));
    EXPECT_EQ(bits(a.stddevs), bits(b.stddevs));
}

using test::History;
using test::history_of;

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
    // The bytes of the spectrum, and of the model, saved as path.
    std::string spectrum_saved(const fs::path& path) {
        fs::remove(path);
        EXPECT_TRUE(frame->WriteSpectrumFile(0, path.u16string()));
        return test::read_bytes(path);
    }
    std::string model_saved(const fs::path& path) {
        fs::remove(path);
        EXPECT_TRUE(frame->WriteModelFile(0, path.u16string()));
        return test::read_bytes(path);
    }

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

// The box of a refused change: the command (its menu path) or the
// notification, then why.
// Types the value as point 5's count on the plot.
std::function<void(CMainFrame&)> point_typed(double value) {
    return [value](CMainFrame& f) {
        command_dialogs().data_point = [value](QWidget*, double& v) { return v = value, true; };
        Notify n;
        n.from = control_id::main_plot;
        n.code = plot_code::point_click;
        n.item = 5;
        n.point = QPoint(40, 40);
        f.OnNotify(n);
    };
}

// The first distribution's lines low enough to deconvolve.
void weak_distribution(CMainFrame& f) {
    ModelState& d = f.document();
    std::vector<double> v = d.values;
    const SubModel& s = *d.model.subspecs[test::kDA];
    for (std::size_t k = 0; k < s.point_count(); ++k)
        v[s.first_param + s.shape_param_count + k] = 0.001;
    d.model_undo.push(std::make_shared<ModelState::ChangeRecordA0>(d, std::move(v)));
}

void deconvolve(CMainFrame& f) {
    int runs = 0;
    command_dialogs().deconvolution = [runs](QWidget*, double&, double&, double& gamma_s) mutable {
        gamma_s = 0.01;
        return runs++ == 0;
    };
    command(f, 214);
}

std::u16string refused(std::u16string_view what, std::u16string_view why) {
    return *format_message(50181, what, why);
}

const std::u16string delete_points = u"Spectrum › Delete data points in ignored ranges";
const std::u16string scale = u"Spectrum › Transform › Scale";
const std::u16string calibrate = u"Spectrum › Calibrate › α-Fe";
const std::u16string not_finite = u"Channel 1 holds a count that is not a finite number.";
// Generate from −1e13 to 1e13 with 2 points, calibrate to 4e13 and 0.05,
// a channel price of 1e-13 in the properties.
std::u16string beyond_limit_generated() {
    return *format_message(50141, u"ChannelPrice(mm/s)", u"2e+13", u"ZeroChannel", u"1.5", u"1",
                           u"-1e+13", u"1e+12");
}
std::u16string beyond_limit_calibrated() {
    return *format_message(50141, u"ChannelPrice(mm/s)", u"0.05", u"ZeroChannel", u"40000000000001",
                           u"1", u"-2e+12", u"1e+12");
}
std::u16string channels_too_close() {
    return *format_message(50143, u"ChannelPrice(mm/s)", u"1e-13", u"ZeroChannel", u"64", u"1",
                           u"2", u"-6.3e-12", u"-6.2e-12");
}

// 128 channels from 2e9 on with the zero channel there read: as a
// calibration, the example's channel 1 would lie at -1.2e12.
std::u16string far_calibration_text() {
    return u"FirstChannel: 2000000000\nZeroChannel: 2000000000\nChannelPrice(mm/s): 600\n"
           u"Spectrum: " +
           repeated(u"1000", 128) + u"\n";
}

// Each spectrum command on a spectrum where it would leave one that does
// not open again (refused: the box's text, the document and both
// histories as they were) and where it leaves one that does (recorded: the
// saved file opens again to the same points; a cleared spectrum is the
// one state without points, which is not saved).
TEST_F(SpectrumChanges, RefusedUnlessTheSpectrumOpensAgain) {
    const std::u16string far_calibration = spectrum_file("far.spc", far_calibration_text());
    const std::u16string calibration =
        spectrum_file("calibration.spc", u"ChannelPrice(mm/s): 0.05\nZeroChannel: 60\nSpectrum: " +
                                             repeated(u"1000", 128) + u"\n");
    const std::u16string huge_again = spectrum_file("huge.spc", huge_counts);
    const std::u16string example_again = spectrum_file("example.spc", example);
    const auto largest_intensity = [](CMainFrame& f) {
        f.document().set_param(test::first_param(f.document(), test::kL1), 1.7976931348623157e308);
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
         refused(delete_points,
                 u"Points 1 to 2 all lie at x = 1, where a plot cannot tell them apart.")},
        {"delete points: none left", pairs,
         [](CMainFrame& f) {
             set_ranges(f, {{0, 4}});
         },
         [](CMainFrame& f) { command(f, 216); }, refused(delete_points, *format_message(50154))},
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
         refused(u"Spectrum › Decimate by 2",
                 u"Points 1 to 2 lie between x = 5e-13 and 1e-12, too close together for a plot "
                 u"to tell apart.")},
        {"decimate", example, nullptr, [](CMainFrame& f) { command(f, 207); }, std::nullopt},
        {"generate: an axis beyond the limit", example, nullptr,
         [](CMainFrame& f) {
             generate(-1e13, 1e13, 2);
             command(f, 204);
         },
         refused(u"Spectrum › Generate from model", beyond_limit_generated())},
        {"generate", example, nullptr,
         [](CMainFrame& f) {
             generate(-6, 6, 300);
             command(f, 204);
         },
         std::nullopt},
        {"use the difference: a model beyond the doubles", example, largest_intensity,
         [](CMainFrame& f) { command(f, 205); },
         refused(u"Spectrum › Use difference as data", not_finite)},
        {"use the difference", example, nullptr, [](CMainFrame& f) { command(f, 205); },
         std::nullopt},
        {"transform: scale by 0", example, nullptr,
         [](CMainFrame& f) {
             transform_by(u"0");
             command(f, 1001);
         },
         refused(scale, *format_message(50155, u"Scale"))},
        {"transform: scale by -0", example, nullptr,
         [](CMainFrame& f) {
             transform_by(u"-0");
             command(f, 1001);
         },
         refused(scale, *format_message(50155, u"Scale"))},
        {"transform: counts beyond the doubles", example, nullptr,
         [](CMainFrame& f) {
             transform_by(u"1e308");
             command(f, 1001);
         },
         refused(scale, *format_message(50195, u"Scale"))},
        {"transform", example, nullptr,
         [](CMainFrame& f) {
             transform_by(u"2");
             command(f, 1001);
         },
         std::nullopt},
        {"add spectrum: counts beyond the doubles", huge_counts, nullptr,
         with_file(212, huge_again), refused(u"Spectrum › Add spectrum", not_finite)},
        {"add spectrum", example, nullptr, with_file(212, example_again), std::nullopt},
        {"calibrate: beyond the limit, the values tried named", example, nullptr,
         [](CMainFrame& f) {
             calibrate_to(4e13, 0.05);
             command(f, 231);
         },
         refused(calibrate, beyond_limit_calibrated())},
        {"calibrate", example, nullptr,
         [](CMainFrame& f) {
             calibrate_to(60, 0.11);
             command(f, 231);
         },
         std::nullopt},
        {"load calibration data: beyond the limit", example, nullptr,
         with_file(208, far_calibration),
         refused(u"Spectrum › Load calibration data",
                 *format_message(50141, u"ChannelPrice(mm/s)", u"600", u"ZeroChannel", u"2e+09",
                                 u"1", u"-1199999999400", u"1e+12"))},
        {"load calibration data", example, nullptr, with_file(208, calibration), std::nullopt},
        {"properties: channels too close together", example, nullptr,
         [](CMainFrame& f) {
             edit_properties(u"ChannelPrice(mm/s)", u"1e-13");
             command(f, 206);
         },
         refused(u"Spectrum › Properties", channels_too_close())},
        {"properties", example, nullptr,
         [](CMainFrame& f) {
             edit_properties(u"Comment", u"edited");
             command(f, 206);
         },
         std::nullopt},
        {"data point typed on the plot", example, nullptr, point_typed(12345), std::nullopt},
        {"deconvolution", example, weak_distribution, deconvolve, std::nullopt},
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
        EXPECT_EQ(doc().spectrum_undo.records().size(), spectrum_history.records.size() + 1);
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

// 16 points, each count listed with a deviation of its own (500 + point),
// or one deviation for all.
std::u16string sixteen(std::u16string_view price, bool listed) {
    std::u16string counts, deviations;
    for (int i = 0; i < 16; ++i) {
        counts += fmt::format(u"{} ", 1000 + 10 * i);
        deviations += fmt::format(u"{} ", 500 + i);
    }
    return u"ChannelPrice(mm/s): " + std::u16string(price) +
           u"\nZeroChannel: 8.5\nFirstChannel: 1\nSpectrum: " + counts +
           (listed ? u"\nStdDevSpectrum: " + deviations : u"\nStdDev: 500") + u"\n";
}
std::u16string sixteen_triples() {
    std::u16string text = u"VelocitySpectrumStdDev:\n";
    for (int i = 0; i < 16; ++i)
        text += fmt::format(u"{} {} {}\n", 0.5 * (i - 7.5), 1000 + 10 * i, 500 + i);
    return text + u"EndVelocitySpectrumStdDev:\n";
}
std::u16string sixteen_pairs() {
    std::u16string text = u"Sample: foil\nVelocitySpectrum:\n";
    for (int i = 0; i < 16; ++i) text += fmt::format(u"{} {}\n", 0.5 * (i - 7.5), 1000 + 10 * i);
    return text + u"EndVelocitySpectrum:\nComment: measured\n";
}

// The data keys, and those of deviations, a saved spectrum file holds, in
// file order.
const std::u16string_view data_keys[] = {u"Spectrum",         u"Data",
                                         u"VelocitySpectrum", u"VelocitySpectrumStdDev",
                                         u"StdDevSpectrum",   u"StdDev"};
std::vector<std::u16string> data_entries_of(const fs::path& file) {
    KWList list;
    kwfile_load(file, list);
    std::vector<std::u16string> keys;
    for (const KWEntry& e : list)
        if (std::find(std::begin(data_keys), std::end(data_keys), e.first) != std::end(data_keys))
            keys.push_back(e.first);
    return keys;
}

// Counts generated from the model carry deviations of their own, derived
// from them, whatever the deviations of the file they replace (a list, one
// for all points, triples, none) and whether or not they are as many as its
// points; saved, the file holds their counts alone (none of the replaced
// points, no deviation list) and opens again to them. Undone, the spectrum
// is the file's again, each listed deviation at its point, and saves to
// the bytes it saved to when opened; redone, the generated counts come back
// with their own.
TEST_F(SpectrumChanges, GeneratedCountsCarryTheirOwnDeviations) {
    std::u16string counts_under_data = sixteen(u"0.5", true);
    counts_under_data.replace(counts_under_data.find(u"Spectrum:"), 8, u"Data");
    const struct {
        const char* what;
        std::u16string text;
        std::u16string_view data_key;  // of the generated file
    } files[] = {
        {"a list, rising channels", sixteen(u"0.5", true), u"Spectrum"},
        {"a list, falling channels", sixteen(u"-0.5", true), u"Spectrum"},
        {"a list, counts under Data", counts_under_data, u"Data"},
        {"one for all points", sixteen(u"0.5", false), u"Spectrum"},
        {"triples", sixteen_triples(), u"Spectrum"},
        {"pairs", sixteen_pairs(), u"Spectrum"},
        {"pairs and triples", sixteen_pairs() + sixteen_triples(), u"Spectrum"},
    };
    const auto saved_bytes = [this](const std::string& name) {
        return spectrum_saved(temp_folder() / name);
    };
    for (const auto& file : files) {
        for (int count : {16, 18, 1024}) {
            SCOPED_TRACE(std::string(file.what) + ", " + std::to_string(count) + " generated");
            open(file.text);
            if (HasFatalFailure()) return;
            const SpectrumData opened = doc().spectrum;
            const std::string opened_bytes = saved_bytes("opened_saved.spc");

            generate(-4, 4, count);
            command(*frame, 204);
            EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
            const SpectrumData generated = doc().spectrum;
            ASSERT_EQ(generated.counts.size(), static_cast<std::size_t>(count));
            std::vector<double> own;
            for (double c : generated.counts) own.push_back(std::sqrt(std::fabs(c)));
            EXPECT_EQ(bits(generated.stddevs), bits(own));
            EXPECT_FALSE(generated.lists_deviations());
            EXPECT_FALSE(kw_has(generated.document, u"StdDev"));

            command(*frame, 209);  // spectrum undo
            same_points(doc().spectrum, opened);
            EXPECT_EQ(saved_bytes("undone.spc"), opened_bytes);
            command(*frame, 210);  // spectrum redo
            same_points(doc().spectrum, generated);

            const std::string generated_bytes = saved_bytes("generated.spc");
            EXPECT_EQ(data_entries_of(temp_folder() / "generated.spc"),
                      std::vector<std::u16string>{std::u16string(file.data_key)});
            frame->OpenSpectrumFile((temp_folder() / "generated.spc").u16string(), 0);
            same_points(doc().spectrum, generated);
            EXPECT_EQ(saved_bytes("generated_again.spc"), generated_bytes);
            EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
        }
    }
}

// The generated file gives the field price of its own channels, in step
// with their price in mm/s as the file's were (3.09 kOe beside 0.1 mm/s:
// 16.48 beside 0.5333); undone, the file's own comes back. Saved, opened
// and saved, the bytes are the same.
TEST_F(SpectrumChanges, TheGeneratedFileGivesTheFieldPriceOfItsChannels) {
    open(sixteen(u"0.1", false) + u"ChannelPrice(kOe): 3.09\n");
    if (HasFatalFailure()) return;
    const std::string opened_bytes = spectrum_saved(temp_folder() / "field_opened.spc");
    generate(-8, 8, 31);
    command(*frame, 204);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
    const fs::path generated = temp_folder() / "field_generated.spc";
    const std::string generated_bytes = spectrum_saved(generated);
    SpectrumData read;
    read.load_file(generated);
    const double price = spectrum_number(read.document, channel_price_key).value_or(0);
    EXPECT_NEAR(price, 16.0 / 30, 1e-15);
    EXPECT_NEAR(spectrum_number(read.document, price_koe_key).value_or(0), 3.09 * price / 0.1,
                1e-12);
    frame->OpenSpectrumFile(generated.u16string(), 0);
    EXPECT_EQ(spectrum_saved(temp_folder() / "field_again.spc"), generated_bytes);

    open(sixteen(u"0.1", false) + u"ChannelPrice(kOe): 3.09\n");
    command(*frame, 204);
    command(*frame, 209);  // spectrum undo
    EXPECT_EQ(spectrum_saved(temp_folder() / "field_undone.spc"), opened_bytes);
}

// The example's points as each kind of file gives them: channels, with
// deviations listed or not, a velocity list of pairs or of triples, and
// files that give the points twice (pairs, then triples the reader leaves;
// counts under "Spectrum", then under "Data"). A listed deviation is
// 100 + the point's place.
std::u16string example_as(std::string_view kind) {
    SpectrumData s;
    s.load_text(example);
    std::u16string pairs_text, triples_text, counts, deviations;
    for (std::size_t i = 0; i < s.counts.size(); ++i) {
        const double x = s.x_values[i], c = s.counts[i];
        pairs_text += fmt::format(u"{} {}\n", x, c);
        triples_text += fmt::format(u"{} {} {}\n", x, c, 100 + i);
        counts += fmt::format(u"{} ", c);
        deviations += fmt::format(u"{} ", 100 + i);
    }
    pairs_text = u"VelocitySpectrum:\n" + pairs_text + u"EndVelocitySpectrum:\n";
    triples_text = u"VelocitySpectrumStdDev:\n" + triples_text + u"EndVelocitySpectrumStdDev:\n";
    if (kind == "pairs") return u"Sample: test\n" + pairs_text;
    if (kind == "triples") return u"Sample: test\n" + triples_text;
    if (kind == "pairs and triples") return u"Sample: test\n" + pairs_text + triples_text;
    if (kind == "listed") return example + u"StdDevSpectrum: " + deviations + u"\n";
    if (kind == "channels twice") return example + u"Data: " + counts + u"\n";
    return example;
}

// Each spectrum command on each kind of file, the model and the spectrum
// saved before it and the model after it. Spectrum › Undo takes the
// command's spectrum record and leaves the model records it made; with
// those undone too (Edit › Undo), the model and the spectrum save to the
// bytes they saved to before the command, and redone, the model saves as
// it did after it. The changed spectrum, saved, holds one entry of points
// (also where the file gave them twice; an edit of the properties, which
// leaves the counts, keeps what the file gave) and opens again to them.
TEST_F(SpectrumChanges, UndoingEveryRecordOfACommandGivesBackTheSavedFiles) {
    const std::u16string calibration = spectrum_file(
        "calibration128.spc",
        u"ChannelPrice(mm/s): 0.05\nZeroChannel: 60\nSpectrum: " + repeated(u"1000", 128) + u"\n");
    const auto with_file = [this](std::uint32_t id, std::u16string path) {
        return [this, id, path](CMainFrame& f) {
            files.answers = {path};
            command(f, id);
        };
    };
    const auto run = [](std::uint32_t id) { return [id](CMainFrame& f) { command(f, id); }; };
    const fs::path model = temp_folder() / "model.mdl";
    const fs::path opened = temp_folder() / "opened.spc";
    const fs::path changed_file = temp_folder() / "changed.spc";
    for (const char* kind :
         {"channels", "listed", "pairs", "triples", "channels twice", "pairs and triples"}) {
        const std::u16string text = example_as(kind);
        const std::u16string again = spectrum_file("again.spc", text);
        const struct {
            const char* what;
            std::function<void(CMainFrame&)> setup;
            std::function<void(CMainFrame&)> run;
        } commands[] = {
            {"generate", nullptr,
             [](CMainFrame& f) {
                 generate(-6, 6, 200);
                 command(f, 204);
             }},
            {"use the difference", nullptr, run(205)},
            {"decimate", nullptr, run(207)},
            {"invert", nullptr, run(217)},
            {"filter", nullptr,
             [](CMainFrame& f) {
                 command_dialogs().filter = [](QWidget*, double& w) { return w = 0.5, true; };
                 command(f, 211);
             }},
            {"delete points inside",
             [](CMainFrame& f) {
                 set_ranges(f, {{-1.05, -0.55}});
             },
             run(216)},
            {"delete points at an end",
             [](CMainFrame& f) {
                 set_ranges(f, {{-7, -6.05}});
             },
             run(216)},
            {"deconvolution", weak_distribution, deconvolve},
            {"calibrate", nullptr,
             [](CMainFrame& f) {
                 calibrate_to(60, 0.11);
                 command(f, 231);
             }},
            {"load calibration data", nullptr, with_file(208, calibration)},
            {"add spectrum", nullptr, with_file(212, again)},
            {"transform", nullptr,
             [](CMainFrame& f) {
                 transform_by(u"2");
                 command(f, 1001);
             }},
            {"properties", nullptr,
             [](CMainFrame& f) {
                 edit_properties(u"Comment", u"edited");
                 command(f, 206);
             }},
            {"a point typed on the plot", nullptr, point_typed(12345)},
        };
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(kind) + ": " + c.what);
            open(text);
            if (HasFatalFailure()) return;
            if (c.setup) c.setup(*frame);
            const std::string model_before = model_saved(model);
            const std::string spectrum_before = spectrum_saved(opened);
            const auto points_entries = [](const fs::path& file) {
                std::vector<std::u16string> entries = data_entries_of(file);
                std::erase_if(entries,
                              [](const std::u16string& key) { return key.starts_with(u"StdDev"); });
                return entries;
            };
            const std::size_t given = points_entries(opened).size();
            const std::size_t spectrum_at = doc().spectrum_undo.position();
            const std::size_t model_at = doc().model_undo.position();
            c.run(*frame);
            EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
            ASSERT_EQ(doc().spectrum_undo.position(), spectrum_at + 1);
            const std::size_t model_after_at = doc().model_undo.position();
            const SpectrumData changed = doc().spectrum;
            const std::string model_after = model_saved(model);

            const auto undo_all = [&] {
                command(*frame, 209);  // spectrum undo
                EXPECT_EQ(doc().model_undo.position(), model_after_at);
                while (doc().model_undo.position() > model_at) command(*frame, 257);
            };
            const auto redo_all = [&] {
                command(*frame, 210);  // spectrum redo
                while (doc().model_undo.position() < model_after_at) command(*frame, 258);
                same_points(doc().spectrum, changed);
            };
            undo_all();
            EXPECT_EQ(model_saved(model), model_before);
            redo_all();
            EXPECT_EQ(model_saved(model), model_after);
            undo_all();
            EXPECT_EQ(model_saved(model), model_before);
            EXPECT_EQ(spectrum_saved(opened), spectrum_before);
            redo_all();

            const std::string changed_bytes = spectrum_saved(changed_file);
            const bool counts_kept = std::string_view(c.what) == "properties";
            EXPECT_EQ(points_entries(changed_file).size(), counts_kept ? given : 1u);
            frame->OpenSpectrumFile(changed_file.u16string(), 0);
            same_points(doc().spectrum, changed);
            EXPECT_EQ(spectrum_saved(changed_file), changed_bytes);
            EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
        }
    }
}

// A deconvolution's counts carry deviations of their own, whatever the
// file listed, and take the place of every data entry of the counts they
// replace: saved, the file holds them under the key the reader took (with
// the velocities of a velocity list) and opens again to them. Undone, the
// spectrum saves to the bytes it saved to when opened.
TEST_F(SpectrumChanges, DeconvolvedCountsReplaceEveryDataEntry) {
    const struct {
        const char* kind;
        std::u16string_view data_key;
    } files[] = {
        {"channels", u"Spectrum"},
        {"listed", u"Spectrum"},
        {"channels twice", u"Spectrum"},
        {"pairs", u"VelocitySpectrum"},
        {"triples", u"VelocitySpectrumStdDev"},
        {"pairs and triples", u"VelocitySpectrum"},
    };
    const fs::path opened = temp_folder() / "opened.spc";
    const fs::path deconvolved = temp_folder() / "deconvolved.spc";
    for (const auto& file : files) {
        SCOPED_TRACE(file.kind);
        open(example_as(file.kind));
        if (HasFatalFailure()) return;
        weak_distribution(*frame);
        const std::string opened_bytes = spectrum_saved(opened);
        deconvolve(*frame);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
        const SpectrumData made = doc().spectrum;
        std::vector<double> own;
        for (double c : made.counts) own.push_back(std::sqrt(std::fabs(c)));
        EXPECT_EQ(bits(made.stddevs), bits(own));

        command(*frame, 209);  // spectrum undo
        EXPECT_EQ(spectrum_saved(opened), opened_bytes);
        command(*frame, 210);  // spectrum redo
        same_points(doc().spectrum, made);

        const std::string made_bytes = spectrum_saved(deconvolved);
        EXPECT_EQ(data_entries_of(deconvolved),
                  std::vector<std::u16string>{std::u16string(file.data_key)});
        frame->OpenSpectrumFile(deconvolved.u16string(), 0);
        same_points(doc().spectrum, made);
        EXPECT_EQ(spectrum_saved(deconvolved), made_bytes);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{});
    }
}

// What the window shows of the fit and of the document: the cells of both
// model grids (values and errors), the rows of the correlation and
// singular-vector grids, the status line, whether the results hold and
// the commands that need them (Accept fit results, Save results, Save
// results table, View results, Save model+results+table+graph).
struct Shown {
    std::vector<std::u16string> results, initial;
    int correlation_rows = 0, singular_rows = 0;
    std::u16string status;
    bool results_valid = false;
    std::vector<bool> result_commands;
};

Shown shown(CMainFrame& f) {
    f.OnIdle();
    Shown s;
    for (auto [grid, cells] :
         {std::pair{f.results_grid(), &s.results}, std::pair{f.initial_grid(), &s.initial}})
        for (int r = 0; r < grid->GetItemCount(); ++r)
            for (int c = 0; c < grid->GetColumnCount(); ++c)
                cells->push_back(grid->GetCellText(r, c).value_or(u""));
    s.correlation_rows = f.corr_grid()->GetItemCount();
    s.singular_rows = f.nullspace_grid()->GetItemCount();
    s.status = f.status_text();
    s.results_valid = f.results_valid();
    for (std::uint32_t id : {355u, 356u, 361u, 362u, 360u})
        s.result_commands.push_back(f.action(id)->isEnabled());
    return s;
}

bool shows_errors(const Shown& s) {
    return std::any_of(s.results.begin(), s.results.end(),
                       [](const std::u16string& c) { return c.find(u'±') != c.npos; });
}

// The whole document: model, values, spectrum and both histories with
// their change counts.
struct Document {
    test::Snapshot snapshot;
    std::vector<std::uint64_t> x, counts, deviations;
    KWList spectrum;
    History spectrum_history, model_history;
    std::uint64_t changes = 0;
};

Document document_of(ModelState& d) {
    return {test::snapshot(d),        bits(d.spectrum.x_values), bits(d.spectrum.counts),
            bits(d.spectrum.stddevs), d.spectrum.document,       history_of(d.spectrum_undo),
            history_of(d.model_undo), d.change_count()};
}

void expect_same(const Document& a, const Document& b) {
    EXPECT_TRUE(test::same(a.snapshot, b.snapshot));
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.deviations, b.deviations);
    EXPECT_EQ(a.spectrum, b.spectrum);
    EXPECT_TRUE(a.spectrum_history == b.spectrum_history);
    EXPECT_TRUE(a.model_history == b.model_history);
    EXPECT_EQ(a.changes, b.changes);
}

// The counts near the largest double, as a spectrum may hold them, written
// in place as if the fit had been made on them.
void largest_counts(CMainFrame& f) {
    SpectrumData& s = f.document().spectrum;
    for (double& c : s.counts) c = 1.7e308;
    s.derive_stddev(s.document);
    s.update_estimates();
    s.update_document();
}

// After a fit, every command that is refused or has nothing to do leaves
// the window as it was: the fit's values and errors, the status line and
// the commands of its results, and the document with both histories. A
// command that records a change drops the results. What a case sets up
// after the fit is done on the document alone, without a refresh of the
// window: values as the grids' edits make them, the spectrum and the
// ranges in place, as if the fit had been made on them (a recorded change
// of what the fit counts ends its results).
TEST_F(SpectrumChanges, ARefusedCommandLeavesTheFitsResults) {
    const std::u16string huge_file =
        spectrum_file("huge128.spc",
                      u"ChannelPrice(mm/s): 0.1\nZeroChannel: 64\nFirstChannel: 1\n"
                      u"Spectrum: " +
                          repeated(u"1.7e308", 128) + u"\n");
    const std::u16string far_calibration = spectrum_file("far128.spc", far_calibration_text());
    const auto with_file = [this](std::uint32_t id, std::u16string path) {
        return [this, id, path](CMainFrame& f) {
            files.answers = {path};
            command(f, id);
        };
    };
    const auto filter_by = [](double width) {
        return [width](CMainFrame& f) {
            command_dialogs().filter = [width](QWidget*, double& w) { return w = width, true; };
            command(f, 211);
        };
    };
    // Points are typed while the "Initial parameters" page is shown.
    const auto initial_page = [](CMainFrame& f) {
        f.tab_container()->ShowPageOf(f.initial_grid());
    };
    const auto ranges = [](std::vector<XRange> r) {
        return [r](CMainFrame& f) { f.document().model.xranges = r; };
    };
    const struct {
        const char* what;
        std::function<void(CMainFrame&)> setup;
        std::function<void(CMainFrame&)> run;
        std::vector<std::u16string> boxes;
        bool records = false;  // a change recorded: the results go
        // Before the fit, which is made on what it leaves.
        std::function<void(CMainFrame&)> before_fit = nullptr;
    } cases[] = {
        {"transform: scale by 0",
         nullptr,
         [](CMainFrame& f) {
             transform_by(u"0");
             command(f, 1001);
         },
         {refused(scale, *format_message(50155, u"Scale"))}},
        {"transform: scale by 1e308",
         nullptr,
         [](CMainFrame& f) {
             transform_by(u"1e308");
             command(f, 1001);
         },
         {refused(scale, *format_message(50195, u"Scale"))}},
        {"generate: an axis beyond the limit",
         nullptr,
         [](CMainFrame& f) {
             generate(-1e13, 1e13, 2);
             command(f, 204);
         },
         {refused(u"Spectrum › Generate from model", beyond_limit_generated())}},
        {"decimate: the largest counts",
         largest_counts,
         [](CMainFrame& f) { command(f, 207); },
         {refused(u"Spectrum › Decimate by 2", not_finite)}},
        {"filter: the largest counts",
         largest_counts,
         filter_by(0.5),
         {*format_message(50017, not_finite)}},
        {"filter: too narrow to filter", nullptr, filter_by(0.1), {}},
        {"use the difference: a model beyond the doubles",
         [](CMainFrame& f) {
             f.document().set_param(test::first_param(f.document(), test::kL1),
                                    1.7976931348623157e308);
         },
         [](CMainFrame& f) { command(f, 205); },
         {refused(u"Spectrum › Use difference as data", not_finite)}},
        {"add spectrum: the largest counts",
         largest_counts,
         with_file(212, huge_file),
         {refused(u"Spectrum › Add spectrum", not_finite)}},
        {"a data point typed on the plot: not a number",
         initial_page,
         point_typed(std::numeric_limits<double>::infinity()),
         {refused(*format_message(50182, u"6"),
                  u"Channel 6 holds a count that is not a finite number.")}},
        {"clear: the save question cancelled",
         [this](CMainFrame&) { boxes.answers = {MessageAnswer::cancel}; },
         [](CMainFrame& f) { command(f, 213); },
         {message(50013)},
         false,
         // Changes to save, as the fit's spectrum.
         [](CMainFrame& f) { command(f, 217); }},
        {"delete points: none left",
         ranges({{-10, 10}}),
         [](CMainFrame& f) { command(f, 216); },
         {refused(delete_points, *format_message(50154))}},
        {"delete points: none in the ranges",
         ranges({{30, 40}}),
         [](CMainFrame& f) { command(f, 216); },
         {refused(delete_points, *format_message(50180))}},
        {"calibrate: beyond the limit",
         nullptr,
         [](CMainFrame& f) {
             calibrate_to(4e13, 0.05);
             command(f, 231);
         },
         {refused(calibrate, beyond_limit_calibrated())}},
        {"load calibration data: beyond the limit",
         nullptr,
         with_file(208, far_calibration),
         {refused(u"Spectrum › Load calibration data",
                  *format_message(50141, u"ChannelPrice(mm/s)", u"600", u"ZeroChannel", u"2e+09",
                                  u"1", u"-1199999999400", u"1e+12"))}},
        {"properties: channels too close together",
         nullptr,
         [](CMainFrame& f) {
             edit_properties(u"ChannelPrice(mm/s)", u"1e-13");
             command(f, 206);
         },
         {refused(u"Spectrum › Properties", channels_too_close())}},
        {"deconvolution: values not positive",
         nullptr,
         [](CMainFrame& f) {
             int runs = 0;
             command_dialogs().deconvolution = [runs](QWidget*, double& fs, double&,
                                                      double&) mutable {
                 fs = -1;
                 return runs++ == 0;
             };
             command(f, 214);
         },
         {message(50071)}},
        {"add distribution: its setup cancelled",
         nullptr,
         [](CMainFrame& f) {
             command_dialogs().distribution_setup = [](QWidget*, ModelState&, const SubSpecPtr&,
                                                       std::size_t&, std::vector<std::int64_t>&) {
                 return false;
             };
             command(f, 22001 + static_cast<std::uint32_t>(
                                    SubSpecFactory::instance().index_of(u"Lorentz singlet")));
         },
         {}},
        {"transform: scale by 2",
         nullptr,
         [](CMainFrame& f) {
             transform_by(u"2");
             command(f, 1001);
         },
         {},
         true},
        {"delete points: at an end",
         ranges({{-7, -6.05}}),
         [](CMainFrame& f) { command(f, 216); },
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(example);
        if (HasFatalFailure()) return;
        if (c.before_fit) c.before_fit(*frame);
        test::run_three_steps(*frame);
        ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        ASSERT_TRUE(frame->results_valid());
        if (c.setup) c.setup(*frame);
        boxes.texts.clear();
        const Shown before = shown(*frame);
        ASSERT_TRUE(shows_errors(before));
        // The status line states the fit while its page is shown.
        if (frame->tab_container()->VisiblePage() == frame->results_grid()) {
            ASSERT_NE(before.status, u"");
        }
        const Document document = document_of(doc());

        c.run(*frame);
        const Shown after = shown(*frame);
        EXPECT_EQ(boxes.texts, c.boxes);
        if (c.records) {
            EXPECT_FALSE(after.results_valid);
            EXPECT_FALSE(shows_errors(after));
            EXPECT_EQ(after.correlation_rows, 0);
            EXPECT_EQ(after.status, u"");
            EXPECT_EQ(after.result_commands, std::vector<bool>(5, false));
            EXPECT_GT(doc().change_count(), document.changes);
            continue;
        }
        EXPECT_TRUE(after.results_valid);
        EXPECT_EQ(after.results, before.results);
        EXPECT_EQ(after.initial, before.initial);
        EXPECT_EQ(after.correlation_rows, before.correlation_rows);
        EXPECT_EQ(after.singular_rows, before.singular_rows);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(after.result_commands, before.result_commands);
        expect_same(document_of(doc()), document);
    }
}

}  // namespace
}  // namespace ost::spectrum_changes_tests
