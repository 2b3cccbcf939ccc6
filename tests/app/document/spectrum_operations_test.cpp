/*
 * Exercises the operations that change the spectrum of a ModelState: filtering, inverting, adding,
 * deleting points, calibrating, transforming, editing points or properties, and deconvolving. Most
 * tests load a spectrum from keyword text, keep a copy of its arrays, run one operation, then
 * compare counts, deviations, x values and exclusion ranges with values worked out in the test
 * itself. The spectrum and the model have separate undo histories, so the number of records in
 * each shows what an operation recorded, and an undo on one leaves the other alone. Refused
 * operations are checked to leave data and histories as they were. Several tests also write the
 * keyword document and parse it again, because the arrays and the document must agree.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/expr/compiled_expr.h"
#include "core/model/spectrum_transforms.h"
#include "core/numeric/smoothing.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/message_texts.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/core/error_of.h"

namespace ost {
namespace {

using namespace test;
using MS = ModelState;

// The result of the lookup is not passed on, so a test cannot tell an absent Comment from an empty
// one by this helper.
std::u16string comment_of(const ModelState& doc) {
    std::u16string c;
    kw_get_string(doc.spectrum.document, u"Comment", &c);
    return c;
}

// GoogleTest builds a new fixture for each test, so each starts from its own example. The tests
// count records from zero, which relies on build_example leaving the spectrum history empty.
struct SpectrumOps : ::testing::Test {
    ModelState doc;
    void SetUp() override { build_example(doc); }
};

TEST_F(SpectrumOps, FilterWidthsThatGiveUnderTwoPointsChangeNothing) {
    // The example's price is 0.1 mm/s, so a width of 0.25 is 2.5 channel prices and one of 0.4 is
    // 4. The half width d is the whole part of half that number: 1.25 gives 1, which is refused,
    // and 2 is the smallest that filters.
    const std::vector<double> counts = doc.spectrum.counts;
    doc.filter_spectrum(0.25);  // 2.5 channel prices: d = 1
    EXPECT_EQ(doc.spectrum_undo.records().size(), 0u);
    EXPECT_EQ(doc.spectrum.counts, counts);
    doc.filter_spectrum(-0.4);  // 4 channel prices: d = 2, the sign kept in the note
    EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
    EXPECT_NE(doc.spectrum.counts, counts);
    EXPECT_EQ(comment_of(doc), u"Filter (-0.40)");
    doc.filter_spectrum(200.1);  // wider than 1000 channels
    // The one record is still that of the -0.4 filter. The refused width added none, so the single
    // undo below goes straight back to the original counts.
    EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
    doc.spectrum_undo.undo();
    EXPECT_EQ(doc.spectrum.counts, counts);
}

TEST_F(SpectrumOps, FilteringSevenPointsWithAWindowOfTwoChangesNothing) {
    // At a price of 1 a width of 4 is again d = 2, which filtered the 128 channels of the example.
    // Here it is the small number of points that stops the filter, not the width.
    doc.spectrum.load_text(u"ChannelPrice(mm/s): 1\nSpectrum: 1 2 3 4 5 6 7");
    doc.filter_spectrum(4);
    EXPECT_EQ(doc.spectrum_undo.records().size(), 0u);
}

TEST_F(SpectrumOps, InvertingTwiceRestoresTheCountsAndNotesBoth) {
    const std::vector<double> counts = doc.spectrum.counts;
    EXPECT_TRUE(doc.invert_spectrum());
    // Inverting reverses the order of the counts, so the last one comes first. The x axis plays no
    // part in this check.
    EXPECT_EQ(doc.spectrum.counts.front(), counts.back());
    EXPECT_TRUE(doc.invert_spectrum());
    EXPECT_EQ(doc.spectrum.counts, counts);
    // A second note is appended to the first after a comma, even though the counts are back where
    // they began.
    EXPECT_EQ(comment_of(doc), u"inverse, inverse");
    ModelState empty;
    // With no points the call reports false and leaves no record that an undo would step through.
    EXPECT_FALSE(empty.invert_spectrum());
    EXPECT_EQ(empty.spectrum_undo.records().size(), 0u);
}

TEST_F(SpectrumOps, DeletingPointsInRangesIsUndoneOnEachHistorySeparately) {
    const std::size_t n = doc.spectrum.counts.size();
    // One call changes two things: the points go through spectrum_undo and the used ranges through
    // model_undo. Each has to be undone on its own history to get the whole state back.
    doc.delete_points_in_xranges();
    const std::size_t left = doc.spectrum.counts.size();
    EXPECT_LT(left, n);
    EXPECT_TRUE(doc.model.xranges.empty());
    // The example's ranges take out inner channels, so a price and a zero channel can no longer
    // describe the x values that are left.
    EXPECT_FALSE(kw_has(doc.spectrum.document, u"ChannelPrice(mm/s)")) << "a velocity spectrum";
    doc.spectrum_undo.undo();
    EXPECT_EQ(doc.spectrum.counts.size(), n);
    // Bringing the points back does not bring back the ranges; only the undo on the model history
    // does.
    EXPECT_TRUE(doc.model.xranges.empty());
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.xranges.size(), 2u);
}

// What is left of the spectrum stays what it still can be: a channel
// spectrum that loses channels only at its ends stays one, its first
// channel moved so that every point keeps its x, and saves and reads back
// so; one that loses inner channels becomes a list of velocities; ranges
// that hold no point are refused, and nothing is changed or recorded.
TEST(SpectrumDeletePoints, TheRestKeepsWhatItStillIs) {
    load_isotopes();
    // The three outcomes: an error with nothing changed, a spectrum still described by channels,
    // or a list of velocities. first_channel is read only for the second, so the other rows carry
    // 0 there.
    enum Result { refused, channels, velocities };
    // Channels count from 1 in the text. For "both ends" channel c lies at (c - 64) × 0.1, so -7
    // to -6.05 takes -6.3, -6.2 and -6.1, and channel 4 at -6.0 becomes the first. With falling
    // channels x is (c - 4.5) × -0.1: channels 1 and 2 at 0.35 and 0.25 lie in 0.2 to 1, so the
    // first left is 3, though they were the points of highest x. Where only the end goes, the
    // first channel stays 1.
    const struct {
        const char* what;
        std::u16string text;
        std::vector<XRange> ranges;
        Result result;
        double first_channel;  // of a channel spectrum left
    } cases[] = {
        {"no point in the ranges", spectrum_text(), {{30, 40}, {-40, -30}}, refused, 0},
        {"both ends", spectrum_text(), {{-7, -6.05}, {6.25, 7}}, channels, 4},
        {"the end only, first channel absent",
         u"ChannelPrice(mm/s): 0.5\nZeroChannel: 3\nSpectrum: 5 6 7 8 9\n"
         u"StdDevSpectrum: 1 2 3 4 5\n",
         {{0.75, 2}},
         channels,
         1},
        {"falling channels",
         u"ChannelPrice(mm/s): -0.1\nZeroChannel: 4.5\nFirstChannel: 1\n"
         u"Spectrum: 10 20 30 40 50 60 70 80\n",
         {{0.2, 1}},
         channels,
         3},
        {"no calibration", u"Spectrum: 5 6 7 8 9 10\n", {{-1, 1.5}}, channels, 3},
        {"inner channels", spectrum_text(), {{-6, -5.5}, {5, 5.5}}, velocities, 0},
        {"an end and inner channels", spectrum_text(), {{-7, -6.05}, {0, 0.2}}, velocities, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelState doc;
        doc.spectrum.load_text(c.text);
        // Pushing the record also puts the ranges into the model. Clearing the history afterwards
        // keeps this setup out of the counts, so a record found later comes from the deletion.
        doc.model_undo.push(std::make_shared<MS::ChangeRecordReplaceXR>(doc, c.ranges));
        doc.model_undo.clear();
        const SpectrumData before = doc.spectrum;
        // Read after the setup, which may itself have counted as a change.
        const std::uint64_t changes = doc.change_count();
        std::vector<double> x, counts, deviations;
        // The expected rest is worked out here without the code under test. Both ends of a range
        // belong to it, so a point lying exactly on a bound is dropped.
        for (std::size_t i = 0; i < before.x_values.size(); ++i) {
            const double v = before.x_values[i];
            if (std::any_of(c.ranges.begin(), c.ranges.end(),
                            [v](const XRange& r) { return r.from <= v && v <= r.to; }))
                continue;
            x.push_back(v);
            counts.push_back(before.counts[i]);
            deviations.push_back(before.stddevs[i]);
        }

        if (c.result == refused) {
            // The refusal arrives as an exception, and its text must be that of message 50180.
            EXPECT_EQ(error_of([&] { doc.delete_points_in_xranges(); }),
                      to_utf8(format_message(50180).value()));
            EXPECT_EQ(doc.change_count(), changes);
            EXPECT_TRUE(doc.spectrum_undo.records().empty());
            EXPECT_TRUE(doc.model_undo.records().empty());
            EXPECT_EQ(doc.model.xranges.size(), c.ranges.size());
            EXPECT_EQ(bits(doc.spectrum.x_values), bits(before.x_values));
            EXPECT_EQ(bits(doc.spectrum.counts), bits(before.counts));
            EXPECT_EQ(doc.spectrum.document, before.document);
            continue;
        }
        doc.delete_points_in_xranges();
        // Guards the table itself: a row whose ranges matched no point would make the comparisons
        // below say nothing about deletion.
        ASSERT_LT(x.size(), before.x_values.size());
        EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
        EXPECT_EQ(doc.model_undo.records().size(), 1u);
        EXPECT_TRUE(doc.model.xranges.empty());
        // The x values are compared for exact equality, not to a tolerance. This works because
        // price and zero channel stay and only FirstChannel moves, so each remaining channel goes
        // through the same arithmetic as before.
        EXPECT_EQ(bits(doc.spectrum.x_values), bits(x));
        EXPECT_EQ(bits(doc.spectrum.counts), bits(counts));
        EXPECT_EQ(bits(doc.spectrum.stddevs), bits(deviations));
        const KWList& d = doc.spectrum.document;
        if (c.result == channels) {
            EXPECT_TRUE(kw_has(d, u"Spectrum"));
            EXPECT_FALSE(kw_has(d, u"VelocitySpectrum"));
            for (std::u16string_view key : {u"ChannelPrice(mm/s)", u"ZeroChannel"}) {
                SCOPED_TRACE(to_utf8(key));
                // Both sides may be without a value, as in the row with no calibration. The
                // deletion must then not add a price or a zero channel.
                EXPECT_EQ(spectrum_number(d, key), spectrum_number(before.document, key));
            }
            // A document without FirstChannel starts at channel 1, so a spectrum cut only at its
            // upper end may leave the keyword out.
            EXPECT_EQ(spectrum_number(d, u"FirstChannel").value_or(1), c.first_channel);
        } else {
            EXPECT_FALSE(kw_has(d, u"Spectrum"));
            EXPECT_FALSE(kw_has(d, u"ChannelPrice(mm/s)"));
            EXPECT_FALSE(kw_has(d, u"ZeroChannel"));
        }
        // Saved, the rest reads back to the same points.
        SpectrumData written = doc.spectrum;
        written.update_document();
        const fs::path file = temp_file("rest.spc");
        kwfile_save(file, written.document);
        SpectrumData reread;
        reread.load_file(file);
        fs::remove(file);
        // The kind of spectrum must survive the file too: a list of velocities must not come back
        // as channels.
        EXPECT_EQ(kw_has(reread.document, u"Spectrum"), c.result == channels);
        EXPECT_EQ(bits(reread.x_values), bits(x));
        EXPECT_EQ(bits(reread.counts), bits(counts));
        EXPECT_EQ(bits(reread.stddevs), bits(deviations));
    }
}

TEST_F(SpectrumOps, CalibrationKeepsRangesOnTheirChannels) {
    // Channel k (from 0) is at (k − 63) × 0.1 mm/s.
    const double x9 = doc.spectrum.x_values[9], x10 = doc.spectrum.x_values[10];
    const double x19 = doc.spectrum.x_values[19], x20 = doc.spectrum.x_values[20];
    // Both bounds are set midway between two channels, so they sit on no point and the test shows
    // which neighbour they move to.
    doc.model_undo.push(std::make_shared<MS::ChangeRecordReplaceXR>(
        doc, std::vector<XRange>{{(x9 + x10) / 2, (x19 + x20) / 2}}));
    // The zero is given as a channel counted from 0, so channel 10 comes to (10 - 50) × 0.05 = -2
    // and channel 20 to -1.5. The range must become -2 to -1.5, although it began near -5.35 to
    // -4.35.
    doc.apply_calibration(fe57(), 50, 0.05);
    EXPECT_DOUBLE_EQ(doc.spectrum.x_values[10], (10 - 50) * 0.05);
    ASSERT_EQ(doc.model.xranges.size(), 1u);
    EXPECT_EQ(doc.model.xranges[0].from, doc.spectrum.x_values[10]);
    EXPECT_EQ(doc.model.xranges[0].to, doc.spectrum.x_values[20]);
    double zero = 0;
    kw_get_double(doc.spectrum.document, u"ZeroChannel", &zero);
    // The document counts channels from 1, so the offset of 50 is written as ZeroChannel 51.
    EXPECT_EQ(zero, 51);
    doc.spectrum_undo.undo();
    EXPECT_EQ(doc.spectrum.x_values[10], x10);
}

SpectrumData spectrum_of(std::u16string text) {
    SpectrumData s;
    s.load_text(text);
    return s;
}

std::u16string with_price(std::u16string text, std::u16string_view price) {
    const std::u16string key = u"ChannelPrice(mm/s): 0.1";
    // The text must contain the price 0.1. Otherwise find gives npos and replace throws
    // std::out_of_range, so a change to the example's text shows up at once. Only the first match
    // is replaced.
    text.replace(text.find(key), key.size(), u"ChannelPrice(mm/s): " + std::u16string(price));
    return text;
}

TEST_F(SpectrumOps, AddingASpectrumSumsChannelsAndDeviationsAsOneRecord) {
    const std::vector<double> counts = doc.spectrum.counts;
    const std::size_t n = counts.size();
    doc.add_spectrum(spectrum_of(spectrum_text()), u"run2.spc");
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(doc.spectrum.counts[i], 2 * counts[i]);
        // Deviations add as squares. A count of 100 has deviation 10, and two such spectra give
        // √(100 + 100) = √200, the same as the root of the summed count.
        EXPECT_DOUBLE_EQ(doc.spectrum.stddevs[i], std::sqrt(2 * counts[i]));
    }
    EXPECT_EQ(comment_of(doc), u"Add(run2.spc)");
    EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
    // Each addition below starts from the original counts, so the factors do not pile up from one
    // to the next.
    doc.spectrum_undo.undo();
    EXPECT_EQ(doc.spectrum.counts, counts);

    // Channel by channel: a shorter spectrum adds to its channels only, and
    // one with a negative price (stored in reverse x order) still adds
    // channel to channel.
    const SpectrumData shorter = spectrum_of(spectrum_text(64));
    doc.add_spectrum(shorter, u"short.spc");
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(doc.spectrum.counts[i], counts[i] + (i < 64 ? shorter.counts[i] : 0)) << i;
    doc.spectrum_undo.undo();
    // The sum pairs channels, not stored positions or x values. At a negative price the added
    // spectrum's first stored count is that of its last channel, so adding by position would give
    // counts that are not doubled.
    doc.add_spectrum(spectrum_of(with_price(spectrum_text(), u"-0.1")), u"reversed.spc");
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(doc.spectrum.counts[i], 2 * counts[i]) << i;
}

TEST_F(SpectrumOps, SameCalibrationComparesTheSharedChannels) {
    struct Case {
        std::u16string text;
        bool same;
    };
    // The price must match closely: 0.1 against 0.1000001 already counts as another calibration.
    // So does a price of equal size and opposite sign.
    const Case cases[] = {
        {spectrum_text(), true},
        {spectrum_text(64), false},  // zero channel 32
        {with_price(spectrum_text(), u"0.1000001"), false},
        {with_price(spectrum_text(), u"-0.1"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_calibration(doc.spectrum, spectrum_of(c.text)), c.same);
    // With its zero channel moved to 64, the 64-channel text puts its channels at the same x as
    // the example's first 64. The number of channels does not have to agree.
    std::u16string shorter = spectrum_text(64);
    const std::u16string zero = u"ZeroChannel: 32";
    shorter.replace(shorter.find(zero), zero.size(), u"ZeroChannel: 64");
    EXPECT_TRUE(same_calibration(doc.spectrum, spectrum_of(shorter)));
}

TEST_F(SpectrumOps, CalibrationFromAFileOfAnotherChannelCount) {
    // 512 channels at 0.04 mm/s, zero at 256.5; the example has 128.
    std::u16string text = with_price(spectrum_text(512), u"0.04");
    const std::u16string zero = u"ZeroChannel: 256";
    text.replace(text.find(zero), zero.size(), u"ZeroChannel: 256.5");
    const SpectrumData calibration = spectrum_of(text);

    const CalibrationValues same = calibration_from(calibration, doc.spectrum, false);
    // The text counts channels from 1 and the offset from 0, so 256.5 becomes 255.5. Without
    // conversion the price is taken over as it stands.
    EXPECT_EQ(same.zero_offset, 255.5);
    EXPECT_EQ(same.channel_price, 0.04);
    // Converted: channel c of the example lies where channel 4c lies in
    // the calibration spectrum.
    const CalibrationValues v = calibration_from(calibration, doc.spectrum, true);
    EXPECT_EQ(v.zero_offset, 63.875);
    EXPECT_EQ(v.channel_price, 0.16);
    doc.apply_calibration(fe57(), v.zero_offset, v.channel_price);
    for (std::size_t c : {0, 10, 127})
        EXPECT_NEAR(doc.spectrum.x_values[c], calibration.x_values[4 * c], 1e-12) << c;

    // No price, or the price of an uncalibrated spectrum.
    for (const std::u16string& t :
         {with_price(spectrum_text(), u"1"), std::u16string(u"Spectrum: 1 2 3 4\n")})
        EXPECT_THROW(calibration_from(spectrum_of(t), doc.spectrum, false), std::runtime_error);
}

// The example spectrum at the given price, with a deviation listed for
// every channel.
void load_with_deviations(ModelState& doc, std::u16string_view price) {
    std::u16string text = with_price(spectrum_text(), price) + u"StdDevSpectrum:";
    // Each channel gets a different deviation, unrelated to its count, so a value that moved to
    // another channel or was derived from the counts is noticed.
    for (int c = 0; c < 128; ++c) text += fmt::format(u" {}", 100 + c);
    doc.spectrum.load_text(text + u"\n");
    doc.reapply_estimate();
}

// Channel c (from 0) lies at (c + 1 - zero) × price.
std::vector<double> channel_x(const ModelState& doc) {
    // The stored arrays run by rising x, which at a negative price is falling channel order.
    // by_channel puts them back so that index c is channel c.
    return doc.spectrum.by_channel(doc.spectrum.x_values);
}

// Each channel keeps its count, deviation and exclusion whatever the sign
// of the channel price before and after.
TEST(SpectrumCalibration, ChannelsKeepCountsDeviationsAndRanges) {
    struct Case {
        std::u16string_view price;
        double new_price;
    };
    // The rows cover the four combinations of sign before and after. A change of sign reverses the
    // stored order of every array.
    const Case cases[] = {{u"0.1", 0.05}, {u"0.1", -0.1}, {u"-0.1", 0.1}, {u"-0.1", -0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.price) + " to " + std::to_string(c.new_price));
        ModelState doc;
        load_isotopes();
        load_with_deviations(doc, c.price);
        const std::vector<double> counts = doc.spectrum.by_channel(doc.spectrum.counts);
        const std::vector<double> deviations = doc.spectrum.by_channel(doc.spectrum.stddevs);
        // Confirms the channel order before anything is calibrated. At a negative price channel 5
        // is stored at index 122, so reading the stored array directly would give 222 here.
        EXPECT_EQ(deviations[5], 105);
        // Bounds between channels 9 and 10 and between 19 and 20.
        std::vector<double> x = channel_x(doc);
        // At a negative price x falls as the channel rises, so a is the larger of the two and has
        // to become the upper bound.
        const double a = (x[9] + x[10]) / 2, b = (x[19] + x[20]) / 2;
        doc.model_undo.push(std::make_shared<MS::ChangeRecordReplaceXR>(
            doc, std::vector<XRange>{{std::min(a, b), std::max(a, b)}}));

        doc.apply_calibration(fe57(), 63, c.new_price);
        x = channel_x(doc);
        EXPECT_DOUBLE_EQ(x[10], (10 - 63) * c.new_price);
        EXPECT_TRUE(std::is_sorted(doc.spectrum.x_values.begin(), doc.spectrum.x_values.end()));
        EXPECT_EQ(doc.spectrum.by_channel(doc.spectrum.counts), counts);
        EXPECT_EQ(doc.spectrum.by_channel(doc.spectrum.stddevs), deviations);
        ASSERT_EQ(doc.model.xranges.size(), 1u);
        // A bound midway between two channels goes to the one with the higher number, whatever the
        // direction of x. At price -0.1 channels 9 and 10 lie at 5.4 and 5.3, so the bound at 5.35
        // belongs to channel 10, the lower x.
        EXPECT_EQ(doc.model.xranges[0].from, std::min(x[10], x[20]));
        EXPECT_EQ(doc.model.xranges[0].to, std::max(x[10], x[20]));

        // Saved and read again, still by channel.
        doc.spectrum.update_document();
        SpectrumData again;
        KWList saved = doc.spectrum.document;
        // The written document lists values by channel while the arrays are stored by x. Equal
        // arrays after parsing show that the reordering on writing and on reading cancel out.
        again.parse(saved);
        EXPECT_EQ(again.counts, doc.spectrum.counts);
        EXPECT_EQ(again.stddevs, doc.spectrum.stddevs);
    }
}

// Calibrating with the spectrum's own zero channel and price changes
// nothing, and neither does going to another price and back.
TEST(SpectrumCalibration, RoundTripsChangeNothing) {
    for (std::u16string_view price : {u"0.1", u"-0.1"}) {
        SCOPED_TRACE(to_utf8(price));
        ModelState doc;
        load_isotopes();
        load_with_deviations(doc, price);
        // Parsed from the same text as the loaded price, so the calibration is asked for with the
        // spectrum's own number.
        const double own = std::stod(to_utf8(price));
        const std::vector<double> x = channel_x(doc);
        const double a = (x[9] + x[10]) / 2, b = (x[19] + x[20]) / 2;
        doc.model_undo.push(std::make_shared<MS::ChangeRecordReplaceXR>(
            doc, std::vector<XRange>{{std::min(a, b), std::max(a, b)}}));
        const SpectrumData before = doc.spectrum;
        const std::vector<XRange> ranges = doc.model.xranges;
        auto expect_unchanged = [&] {
            EXPECT_EQ(doc.spectrum.x_values, before.x_values);
            EXPECT_EQ(doc.spectrum.counts, before.counts);
            EXPECT_EQ(doc.spectrum.stddevs, before.stddevs);
        };

        doc.apply_calibration(fe57(), 63, own);
        expect_unchanged();
        ASSERT_EQ(doc.model.xranges.size(), 1u);
        // The bounds are still midway between channels here. A calibration that changes nothing
        // must not move them onto channels, as a real one does.
        EXPECT_EQ(doc.model.xranges[0].from, ranges[0].from);
        EXPECT_EQ(doc.model.xranges[0].to, ranges[0].to);

        // There and back: the bounds move onto channels 10 and 20 and stay.
        doc.apply_calibration(fe57(), 63, -own);
        doc.apply_calibration(fe57(), 63, own);
        expect_unchanged();
        EXPECT_EQ(doc.model.xranges[0].from, std::min(x[10], x[20]));
        EXPECT_EQ(doc.model.xranges[0].to, std::max(x[10], x[20]));
        // The second trip starts with bounds that lie on channels, which must map to the same
        // channels again. If rounding shifted them by one, repeated calibrations would let the
        // range creep.
        doc.apply_calibration(fe57(), 63, -own);
        doc.apply_calibration(fe57(), 63, own);
        EXPECT_EQ(doc.model.xranges[0].from, std::min(x[10], x[20]));
        EXPECT_EQ(doc.model.xranges[0].to, std::max(x[10], x[20]));
    }
}

TEST_F(SpectrumOps, APriceInKiloOerstedFollowsTheIsotope) {
    // The keyword is put straight into the document, without a record. Its value of 1 is only a
    // start: the calibration must replace it by the new price divided by the size of the isotope's
    // sextet_span.
    doc.spectrum.document.emplace_back(u"ChannelPrice(kOe)", KWData{u"1", 0});
    doc.apply_calibration(fe57(), 60, 0.2);
    double koe = 0;
    ASSERT_TRUE(kw_get_double(doc.spectrum.document, u"ChannelPrice(kOe)", &koe));
    EXPECT_NEAR(koe, 0.2 / std::fabs(fe57()->sextet_span), 1e-12);
}

TEST_F(SpectrumOps, ATransformScalesDeviationsByItsDerivative) {
    doc.spectrum.load_text(u"VelocitySpectrumStdDev: -1 100 2  0 120 3  1 90 4\nComment: c");
    std::vector<std::u16string> vars = {u"a", u"x", u"y"};
    auto r = SpectrumModel::compile_expression(u"[a]-2*[y]", &vars);
    ASSERT_TRUE(r) << r.message();
    // Only a gets a value here; y is filled in from the count of each point.
    const std::vector<double> params = {1000};
    doc.transform_data(u"flip", *r.value(), params);
    // 1000 - 2y turns 100, 120 and 90 into 800, 760 and 820. The derivative is -2, and the
    // deviations are multiplied by its size, so 2, 3 and 4 become 4, 6 and 8 and stay positive.
    EXPECT_EQ(doc.spectrum.counts, (std::vector<double>{800, 760, 820}));
    EXPECT_EQ(doc.spectrum.stddevs, (std::vector<double>{4, 6, 8}));
    EXPECT_EQ(comment_of(doc), u"c, Transform(flip)");
    doc.spectrum_undo.undo();
    EXPECT_EQ(doc.spectrum.stddevs, (std::vector<double>{2, 3, 4}));
}

TEST_F(SpectrumOps, EditingOnePoint) {
    const std::vector<double> counts = doc.spectrum.counts;
    doc.set_data_point(5, 12345);
    EXPECT_EQ(doc.spectrum.counts[5], 12345);
    // The example lists no deviations, so the edited point gets the root of its new count.
    EXPECT_EQ(doc.spectrum.stddevs[5], std::sqrt(12345.0));
    // Outside the spectrum, or with the count it has, no edit.
    const std::size_t model_records = doc.model_undo.records().size();
    doc.set_data_point(-1, 1);
    doc.set_data_point(100000, 1);
    doc.set_data_point(5, 12345);
    EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
    EXPECT_EQ(doc.model_undo.records().size(), model_records);
    doc.spectrum_undo.undo();
    EXPECT_EQ(doc.spectrum.counts, counts);
}

// Deviations a file lists (a distribution curve saved as a spectrum lists
// them with the points) stay when one point is edited; the edited point's
// follows its count. Without listed deviations all follow the counts.
TEST(SpectrumPointEdit, KeepsListedDeviations) {
    struct Case {
        std::u16string text;
        int index;
        std::vector<double> counts, deviations;
    };
    // The index is a position in stored order, by rising x. In the second row the price is
    // negative, so index 0 is the last count of the text, 60; it becomes 100 with deviation √100 =
    // 10, and the listed 0.25 and 0.5 stay with their points. The third row gives one deviation
    // for the whole spectrum, which the edited point keeps too. In the last row none is given and
    // all are roots of the counts.
    const Case cases[] = {
        {u"VelocitySpectrumStdDev: -1 40 0.5\n 0 50 0.25\n 1 60 0.125\n",
         1,
         {40, 100, 60},
         {0.5, 10, 0.125}},
        {u"ChannelPrice(mm/s): -0.1\nSpectrum: 40 50 60\nStdDevSpectrum: 0.5 0.25 0.125\n",
         0,
         {100, 50, 40},
         {10, 0.25, 0.5}},
        {u"Spectrum: 4 9 16\nStdDev: 0.5\n", 2, {4, 9, 100}, {0.5, 0.5, 0.5}},
        {u"ChannelPrice(mm/s): -0.1\nSpectrum: 4 9 16\n", 1, {16, 100, 4}, {4, 10, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        ModelState doc;
        doc.spectrum.load_text(c.text);
        doc.reapply_estimate();
        const SpectrumData before = doc.spectrum;
        doc.set_data_point(c.index, 100);
        EXPECT_EQ(doc.spectrum.counts, c.counts);
        EXPECT_EQ(doc.spectrum.stddevs, c.deviations);
        // The document says the same.
        SpectrumData saved;
        // The document is parsed without a call to update_document first, so the edit itself must
        // have written the new values into it.
        KWList list = doc.spectrum.document;
        saved.parse(list);
        EXPECT_EQ(saved.counts, c.counts);
        EXPECT_EQ(saved.stddevs, c.deviations);
        doc.spectrum_undo.undo();
        EXPECT_EQ(doc.spectrum.counts, before.counts);
        EXPECT_EQ(doc.spectrum.stddevs, before.stddevs);
    }
}

TEST_F(SpectrumOps, TheBaselineFollowsTheDataOnlyWhenItChanges) {
    doc.reset_baseline_from_data();
    const std::size_t pushed = doc.model_undo.records().size();
    EXPECT_EQ(doc.values[0], doc.spectrum.estimate(false)->baseline);
    // The baseline already equals the estimate, so a second call must not leave a record whose
    // undo would do nothing visible.
    doc.reset_baseline_from_data();
    EXPECT_EQ(doc.model_undo.records().size(), pushed) << "nothing changed the second time";
}

TEST_F(SpectrumOps, PropertyEdits) {
    const Snapshot before = snapshot(doc);
    // The callback changes the keyword list and then returns false. Its return value decides, so
    // the changed list must be dropped and the state match the snapshot.
    auto declined = doc.edit_data_properties([](KWList& l) {
        kw_set_string(l, u"Sample", u"changed");
        return false;
    });
    EXPECT_FALSE(std::get<bool>(declined));
    EXPECT_TRUE(same(snapshot(doc), before));

    // A document that no longer reads is refused and the spectrum stays as it was.
    auto broken = doc.edit_data_properties([](KWList& l) {
        kw_erase(l, u"Spectrum");
        return true;
    });
    // The failure comes back inside the variant and is not thrown. A caller has to look at which
    // alternative it holds before reading the bool.
    EXPECT_TRUE(std::holds_alternative<std::runtime_error>(broken));
    EXPECT_TRUE(same(snapshot(doc), before));
    EXPECT_EQ(doc.spectrum_undo.records().size(), 0u);

    auto edited = doc.edit_data_properties([](KWList& l) {
        kw_set_string(l, u"Sample", u"changed");
        return true;
    });
    EXPECT_TRUE(std::get<bool>(edited));
    EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
    doc.spectrum_undo.undo();
    EXPECT_TRUE(same(snapshot(doc), before));
}

// A spectrum without points is kept by a change only where it had none
// before (an edit of the properties of no spectrum) or the change clears
// it; otherwise the change is refused.
TEST(SpectrumChange, NoPointIsLeftOnlyByClearingOrWhereThereWasNone) {
    ModelState empty;
    auto edited = empty.edit_data_properties([](KWList& l) {
        kw_set_string(l, u"Sample", u"none yet");
        return true;
    });
    // There was no point before the edit, so having none after it is no reason to refuse.
    EXPECT_TRUE(std::get<bool>(edited));
    EXPECT_EQ(empty.spectrum_undo.records().size(), 1u);

    ModelState doc;
    build_example(doc);
    const std::vector<double> counts = doc.spectrum.counts;
    // The callback empties the arrays of the document's spectrum directly. When change_spectrum
    // then refuses, it has to put them back itself, which the comparison of the counts checks.
    auto take_all = [&] {
        doc.spectrum.x_values.clear();
        doc.spectrum.counts.clear();
        doc.spectrum.stddevs.clear();
        return true;
    };
    EXPECT_EQ(test::error_of([&] { doc.change_spectrum(take_all); }),
              to_utf8(format_message(50154).value()));
    EXPECT_EQ(doc.spectrum.counts, counts);
    EXPECT_TRUE(doc.spectrum_undo.records().empty());
    // The second argument states that the change is meant to clear the spectrum. The same callback
    // that was refused above is then accepted and recorded, and can be undone.
    EXPECT_TRUE(doc.change_spectrum(take_all, true));
    EXPECT_TRUE(doc.spectrum.counts.empty());
    doc.spectrum_undo.undo();
    EXPECT_EQ(doc.spectrum.counts, counts);
}

// A baseline and one distribution of Lorentz lines low enough to
// deconvolve the example's counts.
void add_deconvolvable_model(ModelState& doc) {
    const SpectrumEstimate e;
    doc.add_new_subspec(0, e, make(u"Baseline"), false);
    doc.add_new_subspec(1, e, distribution(u"Lorentz singlet", 11, {1}), true);
    const std::size_t f = first_param(doc, 1);
    // The values are written directly, not through the history. From f + 3 on there are 11 of
    // them, repeating 0.01, 0.02 and 0.03, which add up to 0.21 and so stay small beside the first
    // value of 1e6.
    doc.values[0] = 1e6;
    doc.values[f] = -2;
    doc.values[f + 1] = 2;
    doc.values[f + 2] = 0.5;
    for (std::size_t k = 0; k < 11; ++k) doc.values[f + 3 + k] = 0.01 * (1 + k % 3);
    // Building the model leaves records behind; clearing them lets a test begin with an empty
    // model history.
    doc.model_undo.clear();
}

TEST(SpectrumDeconvolution, ReplacesTheCountsAndNotesTheSource) {
    ModelState doc;
    doc.spectrum.load_text(spectrum_text());
    doc.reapply_estimate();
    add_deconvolvable_model(doc);
    const Snapshot before = snapshot(doc);
    const std::vector<double> counts = doc.spectrum.counts;
    double maximum = 0, gamma = 0;

    // The last number passed in, Γₛ, is 0.5, as large as the value the model holds at f + 2, and
    // gamma reports that 0.5. The call answers -2 and leaves state and history alone.
    EXPECT_EQ(doc.apply_deconvolution(false, 0.8, 1.0, 0.5, maximum, gamma), -2);
    EXPECT_EQ(gamma, 0.5);
    EXPECT_TRUE(same(snapshot(doc), before));
    EXPECT_EQ(doc.spectrum_undo.records().size(), 0u);

    // The deconvolution draws on the noise generator. A fixed seed makes the run give the same
    // counts each time.
    noise_generator().seed(3);
    ASSERT_EQ(doc.apply_deconvolution(false, 0.8, 0.9, 0.2, maximum, gamma), 0);
    EXPECT_EQ(comment_of(doc), u"(Deconvolution fₛ=0.80000, χ=0.90000, Γₛ=0.20000)");
    EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
    EXPECT_TRUE(layout_holds(doc));
    doc.spectrum_undo.undo();
    EXPECT_EQ(doc.spectrum.counts, counts);
}

// Each change of a spectrum whose file lists a deviation for each channel.
// Counts made anew (generated with the file's point count or another, a
// deconvolution) carry deviations of their own, derived from them, and
// the list goes with the counts it belonged to. Every other change keeps
// each listed deviation with its point, or makes a new point's from those
// it replaces. The written document reads back to the same deviations,
// and the undo gives the file's counts with their listed deviations back.
TEST(SpectrumListedDeviations, StayWithTheirPointsAndNeverPassToCountsMadeAnew) {
    using Deviations =
        std::function<std::vector<double>(const SpectrumData& before, const SpectrumData& after)>;
    // For counts made anew: the deviation is the root of the count's size. The absolute value
    // keeps the root defined for a count below zero.
    const Deviations own = [](const SpectrumData&, const SpectrumData& after) {
        std::vector<double> s;
        for (double c : after.counts) s.push_back(std::sqrt(std::fabs(c)));
        return s;
    };
    const Deviations listed = [](const SpectrumData& before, const SpectrumData&) {
        return before.stddevs;
    };
    // The row with 128 points matters most: an old list of 128 deviations would still fit by
    // length and could stay unnoticed, while with 18 or 1024 points it would not fit.
    const auto generate = [](std::size_t count) {
        return [count](ModelState& doc) {
            ASSERT_TRUE(doc.generate_spectrum(count, -6, 6, false, {}));
        };
    };
    const auto delete_points = [](std::vector<XRange> ranges) {
        // The ranges are captured by value because the returned function runs in the loop below,
        // long after this call has ended.
        return [ranges](ModelState& doc) {
            doc.model_undo.push(std::make_shared<MS::ChangeRecordReplaceXR>(doc, ranges));
            doc.delete_points_in_xranges();
        };
    };
    // The points outside the ranges keep theirs.
    const auto kept_outside = [](std::vector<XRange> ranges) {
        return [ranges](const SpectrumData& before, const SpectrumData&) {
            std::vector<double> s;
            for (std::size_t i = 0; i < before.x_values.size(); ++i)
                if (std::none_of(ranges.begin(), ranges.end(), [&](const XRange& r) {
                        return r.from <= before.x_values[i] && before.x_values[i] <= r.to;
                    }))
                    s.push_back(before.stddevs[i]);
            return s;
        };
    };
    // The first range takes the channels from x = 5.1 up, which are all at the end. The second
    // takes those at 0, 0.1 and 0.2, so the rest becomes a list of velocities. Both ways of
    // writing the spectrum must keep the deviations.
    const std::vector<XRange> top{{5.05, 7}}, inner{{0, 0.2}};
    const struct {
        const char* what;
        std::function<void(ModelState&)> change;
        Deviations deviations;
        bool lists;  // the document lists them after the change
    } cases[] = {
        {"generate, as many points as the file", generate(128), own, false},
        {"generate, 18 points", generate(18), own, false},
        {"generate, 1024 points", generate(1024), own, false},
        {"deconvolution",
         [](ModelState& doc) {
             double maximum = 0, gamma = 0;
             noise_generator().seed(3);
             ASSERT_EQ(doc.apply_deconvolution(false, 0.8, 0.9, 0.2, maximum, gamma), 0);
         },
         own, false},
        {"filter", [](ModelState& doc) { doc.filter_spectrum(0.5); }, listed, true},
        {"difference with the model",
         [](ModelState& doc) {
             // The counts become differences from the model, but the uncertainty of the measured
             // points is unchanged, so the listed deviations stay as they are.
             doc.change_spectrum([&] {
                 set_difference(doc.spectrum, 1e6, doc.model, doc.values);
                 return true;
             });
         },
         listed, true},
        {"decimate",
         [](ModelState& doc) { doc.change_spectrum([&] { return decimate(doc.spectrum); }); },
         [](const SpectrumData& before, const SpectrumData&) {
             // Two neighbouring points become one, with deviations added as squares: 100 and 101
             // give √20201, about 142.13. The loop condition leaves out a last point without a
             // partner.
             std::vector<double> s;
             for (std::size_t i = 0; i + 1 < before.stddevs.size(); i += 2)
                 s.push_back(std::sqrt(before.stddevs[i] * before.stddevs[i] +
                                       before.stddevs[i + 1] * before.stddevs[i + 1]));
             return s;
         },
         true},
        {"invert", [](ModelState& doc) { doc.invert_spectrum(); },
         [](const SpectrumData& before, const SpectrumData&) {
             // The deviations turn round together with the counts, so each stays with the count it
             // was listed for.
             return std::vector<double>(before.stddevs.rbegin(), before.stddevs.rend());
         },
         true},
        {"a point typed", [](ModelState& doc) { doc.set_data_point(5, 100); },
         [](const SpectrumData& before, const SpectrumData&) {
             std::vector<double> s = before.stddevs;
             // The typed count is 100, so the deviation of this point is √100 = 10; the others
             // stay as listed.
             s[5] = 10;
             return s;
         },
         true},
        {"transform: scale by 2",
         [](ModelState& doc) {
             std::vector<std::u16string> vars = {u"k", u"x", u"y"};
             auto r = SpectrumModel::compile_expression(u"[k]*[y]", &vars);
             ASSERT_TRUE(r) << r.message();
             doc.transform_data(u"Scale", *r.value(), std::vector<double>{2});
         },
         [](const SpectrumData& before, const SpectrumData&) {
             std::vector<double> s = before.stddevs;
             for (double& v : s) v *= 2;
             return s;
         },
         true},
        {"add the same file",
         [](ModelState& doc) {
             // A copy is added, so the spectrum being read is not the one being changed.
             const SpectrumData again = doc.spectrum;
             doc.add_spectrum(again, u"again");
         },
         [](const SpectrumData& before, const SpectrumData&) {
             std::vector<double> s = before.stddevs;
             // Adding equal deviations as squares makes 100 into about 141.42. The sum comes from
             // the listed values, not from the counts.
             for (double& v : s) v = std::hypot(v, v);
             return s;
         },
         true},
        {"calibrate", [](ModelState& doc) { doc.apply_calibration(fe57(), 60, 0.05); }, listed,
         true},
        {"delete the top channels", delete_points(top), kept_outside(top), true},
        {"delete inner points", delete_points(inner), kept_outside(inner), true},
        {"clear",
         [](ModelState& doc) {
             doc.change_spectrum(
                 [&] {
                     // Clearing leaves no deviation, yet the spectrum still counts as listing
                     // them. The written document must also parse with no points at all.
                     doc.spectrum.x_values.clear();
                     doc.spectrum.counts.clear();
                     doc.spectrum.stddevs.clear();
                     return true;
                 },
                 true);
         },
         [](const SpectrumData&, const SpectrumData&) { return std::vector<double>{}; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelState doc;
        load_isotopes();
        // The example's channels with a deviation listed for each
        // (100 + channel).
        load_with_deviations(doc, u"0.1");
        // Added for each row, though only the deconvolution and the difference need a model.
        add_deconvolvable_model(doc);
        const SpectrumData before = doc.spectrum;
        c.change(doc);
        // An ASSERT inside a change returns only from that lambda. Without this check the loop
        // would go on to compare a spectrum that the operation did not finish.
        if (HasFatalFailure()) return;
        ASSERT_EQ(doc.spectrum_undo.records().size(), 1u);
        const SpectrumData& after = doc.spectrum;
        // The expected values are worked out from the copy taken before the change and, for counts
        // made anew, from the new counts.
        EXPECT_EQ(bits(after.stddevs), bits(c.deviations(before, after)));
        EXPECT_EQ(after.lists_deviations(), c.lists);

        SpectrumData written = after;
        written.update_document();
        SpectrumData back;
        back.parse(written.document);
        EXPECT_EQ(bits(back.stddevs), bits(after.stddevs));

        doc.spectrum_undo.undo();
        EXPECT_EQ(bits(doc.spectrum.x_values), bits(before.x_values));
        EXPECT_EQ(bits(doc.spectrum.counts), bits(before.counts));
        EXPECT_EQ(bits(doc.spectrum.stddevs), bits(before.stddevs));
        // The undo must bring back the fact that deviations are listed as well as their values;
        // otherwise a later edit would derive them from the counts.
        EXPECT_TRUE(doc.spectrum.lists_deviations());
    }
}

// A calibration whose axis no plot can draw leaves the spectrum, its
// history and the ranges as they were.
TEST_F(SpectrumOps, CalibrationsWhoseAxisCannotBeDrawnChangeNothing) {
    // Set directly, so the model history holds no record of it and the count taken below is the
    // one to compare with.
    doc.model.xranges = {{-1, 1}};
    const std::vector<double> axis = doc.spectrum.x_values;
    const std::size_t spectrum_records = doc.spectrum_undo.records().size();
    const std::size_t model_records = doc.model_undo.records().size();
    // Beyond the limit by the price, by the zero channel; channels at one x.
    for (const CalibrationValues v : {CalibrationValues{63, 1e200}, CalibrationValues{1e300, 0.1},
                                      CalibrationValues{1e17, 1e-12}}) {
        SCOPED_TRACE(v.channel_price);
        EXPECT_THROW(apply_calibration_result(doc, fe57(), v), std::runtime_error);
        EXPECT_EQ(doc.spectrum.x_values, axis);
        // The refusal must come before anything is recorded or the ranges are moved; a calibration
        // that failed halfway would leave the ranges on an axis that does not exist.
        EXPECT_EQ(doc.spectrum_undo.records().size(), spectrum_records);
        EXPECT_EQ(doc.model_undo.records().size(), model_records);
        ASSERT_EQ(doc.model.xranges.size(), 1u);
        EXPECT_EQ(doc.model.xranges[0].from, -1);
        EXPECT_EQ(doc.model.xranges[0].to, 1);
    }
}

TEST_F(SpectrumOps, CalibrationResults) {
    // An empty result means there is nothing to apply, which the answer tells apart from the 0 of
    // an applied calibration.
    EXPECT_EQ(apply_calibration_result(doc, fe57(), {}), std::nullopt);
    EXPECT_EQ(apply_calibration_result(doc, fe57(), CalibrationValues{60, 0.11}), 0u);
    EXPECT_EQ(doc.spectrum_undo.records().size(), 1u);
    ModelState other;
    // The other kind of result carries a whole model with its values, bounds and flags. Afterwards
    // the document holds the one subspectrum built here, and layout_holds checks that its parts
    // still fit together.
    other.add_new_subspec(0, SpectrumEstimate(), make(u"Lorentz singlet"), true);
    EXPECT_EQ(
        apply_calibration_result(doc, fe57(),
                                 CalibrationUseModel{other.model, other.values, other.lower_bounds,
                                                     other.upper_bounds, other.flags}),
        16u);
    EXPECT_EQ(doc.model.subspecs.size(), 1u);
    EXPECT_TRUE(layout_holds(doc));
}

}  // namespace
}  // namespace ost
