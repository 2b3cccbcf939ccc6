/*
 * Checks SpectrumM, a model whose curve is a spectrum read from data, scaled by S, raised by ΔN,
 * shifted by Δδ and stretched by Γv. Test data runs from dip through spectrum_file, which makes it
 * file text, to loaded, which writes that text to a ScriptDir and lets the model read it through
 * init and a Chooser. Numeric tests then compare calc and calcDerivs with the counts by way of the
 * model's own baseline and area. Others load or edit the key list directly, and check that refused
 * input leaves the previous state in place.
 */
#include "models/measured/measured_spectrum.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/model/model_self_test.h"
#include "core/model/sub_spec_factory.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/measured/register_measured.h"
#include "tests/core/error_of.h"
#include "tests/core/subspec/model_harness.h"
#include "tests/models/scripted/script_fixture.h"

namespace ost {
namespace {

using test::ScriptDir;
using testing::ModelCase;

// A channel spectrum file: counts at x = (i - (n - 1)/2)·price.
std::string spectrum_file(const std::vector<double>& counts, double price,
                          const std::string& extra = "") {
    std::string text = "Comment:\nreference\nEndComment:\n";
    text += fmt::format("ChannelPrice(mm/s): {}\n", shortest(price));
    // The zero channel counts from 1 and may fall between channels: 41 counts give 21, so index 20
    // lies at x = 0, while 64 counts give 32.5 and no point lies at zero.
    text += fmt::format("ZeroChannel: {}\n", shortest(1 + (double(counts.size()) - 1) / 2));
    // The text in extra is inserted as it stands, so the caller ends each of its lines with a
    // newline; otherwise the data key would run on from the last one.
    text += extra;
    text += "Spectrum:";
    for (double c : counts) text += " " + fmt::format("{}", shortest(c));
    return text + "\n";
}

// A smooth absorption dip: a Lorentzian of width w on a flat baseline.
std::vector<double> dip(size_t n, double price, double w, double depth = 2e5, double base = 1e6) {
    std::vector<double> y(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = (double(i) - (double(n) - 1) / 2) * price;
        // At x = ±w/2, u is ±1 and half the depth is left, so w is the full width at half depth. A
        // negative depth turns the dip into a peak.
        const double u = 2 * x / w;
        y[i] = base - depth / (1 + u * u);
    }
    return y;
}

// A chooser that answers with the path and records what it was asked.
struct Chooser {
    std::u16string answer;
    // Returned by the callback: false plays a user who cancels, even though the answer has been
    // handed over by then.
    bool accept = true;
    std::u16string extension, filter, start;
    SubSpecInitArgs args(std::u16string start_folder = u"/work") {
        SubSpecInitArgs a;
        a.start_folder = std::move(start_folder);
        // The callback holds a pointer to this Chooser, so the Chooser must outlive the arguments
        // and stay where it is until init has run.
        a.choose_file = [this](std::u16string_view ext, std::u16string_view flt,
                               std::u16string_view st, std::u16string& chosen) {
            extension = ext;
            filter = flt;
            start = st;
            chosen = answer;
            return accept;
        };
        return a;
    }
};

SubSpecPtr loaded(const ScriptDir& dir, const std::string& text, const char* name = "ref.spc") {
    // Takes the same way in as a user's choice of file, so parsing and the estimates of baseline
    // and area have been done by the time the model is returned.
    SubSpecPtr s;
    SpectrumM::create(s, nullptr, nullptr);
    Chooser c;
    c.answer = from_utf8(dir.write(name, text).string());
    // A fatal assertion needs a function that returns void, so a refused file is only recorded
    // here and the caller still gets the model, without a spectrum.
    EXPECT_TRUE(side_interface<ISubSpecData>(s)->init(c.args()));
    return s;
}

// The cast is unchecked: pass only models that SpectrumM::create or a clone of one has produced.
SpectrumM& as_m(const SubSpecPtr& s) { return static_cast<SpectrumM&>(*s); }

TEST(MeasuredSpectrumModel, EmptyInstance) {
    SubSpecPtr s;
    SpectrumM::create(s, nullptr, nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ref_count(), 1);
    EXPECT_EQ(s->name(), u"Spectrum");
    EXPECT_EQ(s->paramCount(), 4u);
    EXPECT_EQ(s->shapeParamCount(), 4u);
    EXPECT_EQ(s->paramGroups(), (std::vector<int64_t>{0, 1, 2, 3}));
    testing::check_model_structure(s);
    const char16_t* names[] = {u"S", u"ΔN", u"Δδ", u"Γv"};
    const int32_t kinds[] = {5, 7, 1, 10};
    const double mins[] = {0, -param_inf, -param_inf, 0.01};
    const bool free[] = {true, false, false, false};
    for (size_t k = 0; k < 4; ++k) {
        const ParamDesc& d = s->paramDesc(k);
        EXPECT_EQ(d.name_view(), names[k]);
        EXPECT_EQ(d.format_view(), u"%.3f");
        EXPECT_EQ(d.kind, kinds[k]);
        EXPECT_EQ(d.min, mins[k]);
        EXPECT_EQ(d.max, param_inf);
        EXPECT_EQ(d.freeByDefault, free[k]);
    }
    SpectrumEstimate e;
    // The centroid of 3 and the fill value 9 are there to be ignored: the guess must write all
    // four values and leave Δδ at 0, because the measured curve already has its position.
    e.centroid = 3;
    std::vector<double> p(4, 9);
    s->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(side_interface<ISubSpecArea>(s)->area_expr(3), u"[3:S]");
    const auto types = side_interface<IDistVarTypes>(s)->distVarTypes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].kind, 1);
    EXPECT_FALSE(types[0].offByDefault);
    // No spectrum yet: zeros, no range, no description.
    std::vector<double> out(2, 7);
    s->calc(std::vector<double>{0, 1}, p, out.data());
    EXPECT_EQ(out, (std::vector<double>{0, 0}));
    EXPECT_EQ(side_interface<ISubSpecRange>(s)->range(p), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(side_interface<ISubSpecDesc>(s)->description(), u"");
}

TEST(MeasuredSpectrumModel, InitAsksForASpectrumFile) {
    ScriptDir dir;
    SubSpecPtr s;
    SpectrumM::create(s, nullptr, nullptr);
    auto* data = side_interface<ISubSpecData>(s);
    // Having no chooser and having a cancelled one both give false without an exception, and the
    // model stays empty.
    EXPECT_FALSE(data->init(SubSpecInitArgs{})) << "no chooser: the self-test's case";
    Chooser c;
    c.accept = false;
    EXPECT_FALSE(data->init(c.args(u"/start")));
    EXPECT_EQ(c.extension, u"spc");
    static constexpr char16_t filter[] =
        u"Spectrum data files (*.spc)\0*.spc\0All files (*.*)\0*.*\0";  // and an empty text
    // The length is passed because the text contains zero characters; built from the pointer
    // alone, the string would end after the first label. std::size also counts the literal's own
    // terminator, which supplies the second of the two closing zeros.
    EXPECT_EQ(c.filter, std::u16string(filter, std::size(filter)));
    EXPECT_EQ(c.start, u"/start");
    EXPECT_TRUE(as_m(s).spectrum().x_values.empty());

    c.accept = true;
    c.answer = from_utf8(dir.write("missing-dir/none.spc", "").string());
    EXPECT_THROW(data->init(c.args()), std::runtime_error);
    // Once a file has been chosen, failing to get a spectrum from it throws; false is kept for no
    // choice made.
    c.answer = from_utf8(dir.write("empty.spc", "Comment:\nx\nEndComment:\n").string());
    EXPECT_THROW(data->init(c.args()), std::runtime_error);

    const std::u16string path =
        from_utf8(dir.write("ref.spc", spectrum_file({5, 4, 5}, 1)).string());
    c.answer = path;
    // The same instance loads normally after the two failures, so a failed init does not block a
    // later one.
    EXPECT_TRUE(data->init(c.args()));
    EXPECT_EQ(as_m(s).spectrum().counts, (std::vector<double>{5, 4, 5}));
    EXPECT_EQ(side_interface<ISubSpecDesc>(s)->description(), path);
}

TEST(MeasuredSpectrumModel, SelfTestReportsItAsFailed) {
    SubSpecPtr s;
    SpectrumM::create(s, nullptr, nullptr);
    std::ostringstream log;
    // False is the expected result here: without a file to read, the model has no curve that could
    // be tested.
    EXPECT_FALSE(selftest_model(s, log));
}

TEST(MeasuredSpectrumModel, Description) {
    struct Case {
        const char* label;
        std::vector<KWEntry> entries;
        std::u16string expected;
    };
    // The presence of "FileName" decides, not its content: an empty one still hides the comment.
    const Case cases[] = {
        {"file name", {{u"FileName", {u"/a/b.spc"}}, {u"Comment", {u"c"}}}, u"/a/b.spc"},
        {"empty file name wins", {{u"FileName", {u""}}, {u"Comment", {u"c"}}}, u""},
        {"comment", {{u"Comment", {u"c"}}}, u"c"},
    };
    for (const Case& c : cases) {
        KWList doc = c.entries;
        // The data key is needed for load to accept the document at all; the cases differ only in
        // their descriptive keys.
        doc.push_back({u"Spectrum", {u"1 2 3"}});
        SubSpecPtr s;
        SpectrumM::create(s, nullptr, nullptr);
        side_interface<ISubSpecData>(s)->load(kw_encode_line(doc));
        EXPECT_EQ(side_interface<ISubSpecDesc>(s)->description(), c.expected) << c.label;
    }
}

// A bare file name (no folder) is stored as an empty "FileName".
TEST(MeasuredSpectrumModel, BareFileNameIsNotKept) {
    ScriptDir dir;
    dir.write("bare.spc", spectrum_file({5, 4, 5}, 1));
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is set back before the assertion
    // on ok, which would leave the test early on failure.
    std::filesystem::current_path(dir.path());
    SubSpecPtr s;
    SpectrumM::create(s, nullptr, nullptr);
    Chooser c;
    c.answer = u"bare.spc";
    const bool ok = side_interface<ISubSpecData>(s)->init(c.args());
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(ok);
    EXPECT_EQ(side_interface<ISubSpecDesc>(s)->description(), u"");
    std::u16string stored;
    // An empty description could also mean that the key is missing; this check tells the two
    // apart.
    EXPECT_TRUE(kw_get_string(as_m(s).spectrum().document, u"FileName", &stored));
}

TEST(MeasuredSpectrumModel, ShapeAtDataPoints) {
    ScriptDir dir;
    const std::vector<double> y = dip(41, 0.25, 1);
    const SubSpecPtr s = loaded(dir, spectrum_file(y, 0.25));
    const SpectrumM& m = as_m(s);
    ASSERT_FALSE(m.emission());
    const auto& X = m.spectrum().x_values;
    // The expected values use the model's own estimates, so this test pins down how the curve is
    // formed from B and A, not how good those estimates are.
    const double B = m.baseline(), A = m.area();
    const std::vector<double> p = {1, 0, 0, 1};
    std::vector<double> out(X.size());
    s->calc(X, p, out.data());
    for (size_t k = 0; k < X.size(); ++k) EXPECT_DOUBLE_EQ(out[k], (B - y[k]) / A) << k;

    // Outside the axis: the end counts, and the end slope (not zero) in the
    // partials by Δδ and Γv.
    std::vector<double> d(5);
    // The axis runs from -5 to 5, so this point is at -8. A record holds the value, then the
    // partials by S, ΔN, Δδ and Γv, which puts Δδ at index 3 and Γv at index 4.
    const double below = X.front() - 3;
    s->calcDerivs(std::vector<double>{below}, p, d);
    EXPECT_DOUBLE_EQ(d[0], (B - y.front()) / A);
    EXPECT_NE(m.slope().front(), 0.0);
    // The counts are read at (x - Δδ)/Γv and enter with a minus sign. Differentiating by Δδ brings
    // a second minus, so the partial is +slope/A; by Γv the factor x joins it, here -8.
    EXPECT_DOUBLE_EQ(d[3], m.slope().front() / A);
    EXPECT_DOUBLE_EQ(d[4], m.slope().front() * below / A);

    // Γv = 2 stretches: f(2·xₖ + Δδ) at Γv = 2 is f(xₖ) at Γv = 1, Δδ = 0.
    std::vector<double> x2(X.size());
    for (size_t k = 0; k < X.size(); ++k) x2[k] = 2 * X[k] + 0.25;
    std::vector<double> stretched(X.size());
    s->calc(x2, std::vector<double>{1, 0, 0.25, 2}, stretched.data());
    // The heights are equal although the curve is twice as wide: Γv does not renormalise, so the
    // area grows in proportion to it.
    for (size_t k = 0; k < X.size(); ++k) EXPECT_DOUBLE_EQ(stretched[k], out[k]) << k;

    // Range and ΔN in units of 100000 counts.
    EXPECT_EQ(side_interface<ISubSpecRange>(s)->range(std::vector<double>{1, 0, 0.3, 2}),
              (std::pair<double, double>{X.front() * 2 + 0.3, X.back() * 2 + 0.3}));
    std::vector<double> shifted(1);
    s->calc(std::vector<double>{X[3]}, std::vector<double>{2, 0.5, 0, 1}, shifted.data());
    // ΔN = 0.5 takes 50000 off the counts before the baseline is subtracted. For an absorption
    // spectrum, a positive ΔN therefore raises the curve, and S = 2 doubles that lift as well.
    EXPECT_DOUBLE_EQ(shifted[0], -2 * (y[3] - 50000 - B) / A);
}

// An emission spectrum is positive too.
TEST(MeasuredSpectrumModel, EmissionPeaksArePositive) {
    ScriptDir dir;
    // The negative depth gives a peak of 1e4 + 2e4 = 3e4 counts at index 20, which is x = 0.
    std::vector<double> y = dip(41, 0.25, 1, -2e4, 1e4);
    const SubSpecPtr s = loaded(dir, spectrum_file(y, 0.25));
    const SpectrumM& m = as_m(s);
    ASSERT_TRUE(m.emission());
    std::vector<double> out(1);
    s->calc(std::vector<double>{0}, std::vector<double>{1, 0, 0, 1}, out.data());
    EXPECT_GT(out[0], 0);
    // The sign is reversed compared with absorption, y - B instead of B - y, so that S stays
    // positive for both kinds.
    EXPECT_DOUBLE_EQ(out[0], (y[20] - m.baseline()) / m.area());
}

// The partials by Δδ and Γv follow the curve's slope per velocity unit.
// Checked on a finely sampled smooth dip with the model harness: the
// smoothed slope differs from the slope of the interpolated counts by
// about h·f''/2 (2 % of the largest partial here), while a slope per
// channel would be 1/0.01 = 100 times too large.
TEST(MeasuredSpectrumModel, DerivativesThroughTheModelHarness) {
    ScriptDir dir;
    const std::string text = spectrum_file(dip(1601, 0.01, 1.2), 0.01);
    // Gives the harness a newly loaded model on each call; the file is written again under the
    // same name with the same content.
    auto make = [&] { return loaded(dir, text); };
    std::vector<double> x;
    for (int i = 0; i < 400; ++i) x.push_back(-6 + 12.0 * i / 399 + 0.0013);

    // At S = 1, Γv = 1 the curve is normalised by the estimated area; it
    // scales with S·Γv.
    const SubSpecPtr probe = make();
    std::vector<double> wide(16001), f(16001);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = -8 + 0.001 * double(i);
    probe->calc(wide, std::vector<double>{1, 0, 0, 1}, f.data());
    double area = 0;
    for (double v : f) area += v * 0.001;
    // The area need not be exactly 1, since the model divides by an estimate. The rows below use
    // the measured sum, so this deviation does not enter their expected areas.
    EXPECT_NEAR(area, 1, 0.05);

    const std::vector<ModelCase> rows = {
        {"at rest", make, {1, 0, 0, 1}, x},
        {"shifted and stretched", make, {2.5, 0, 0.4, 1.3}, x},
        {"compressed", make, {0.7, 0, -0.8, 0.6}, x},
        {"baseline moved", make, {1.2, 0.03, 0.1, 1}, x},
    };
    // Each row is copied because the loop fills in its tolerance and area fields.
    for (ModelCase row : rows) {
        const double S = row.params[0], dN = row.params[1], shift = row.params[2];
        const double Gv = row.params[3];
        // Leaves room for the 2 % between smoothed and interpolated slope, yet a slope per channel
        // would still fail by far.
        row.fd_tol = 0.05;
        // Over the spectrum's own range: S·Γv·area, plus S·100000·ΔN/A
        // per mm/s.
        row.area_from = -8 * Gv + shift;
        // The limits follow the stretched axis: Γv = 0.6 and Δδ = -0.8 give -5.6 to 4.0.
        row.area_to = 8 * Gv + shift;
        row.area_points = 16001;
        // The offset term is a constant height times the range of 16·Γv. For "baseline moved" it
        // is 1.2 · 3000 · 16 = 57600 counts·mm/s, divided by A.
        row.expected_area = S * Gv * area + S * 1e5 * dN / as_m(probe).area() * 16 * Gv;
        row.area_rel_tol = 0.01;
        testing::check_model(row);
    }
}

TEST(MeasuredSpectrumModel, SaveLoadRoundTrip) {
    ScriptDir dir;
    // Scaling keys are applied when the file is read and kept applied.
    const SubSpecPtr s =
        loaded(dir, spectrum_file(dip(64, 0.2, 0.8, 4e3, 5e4), 0.2, "Multiple: 2\nItem: 10\n"));
    // Item is added before Multiple is applied, although Multiple stands first in the file: 50000
    // would become (50000 + 10) · 2 = 100020, not 100010.
    EXPECT_EQ(as_m(s).spectrum().counts.front(), (dip(64, 0.2, 0.8, 4e3, 5e4).front() + 10) * 2);
    const std::u16string text = side_interface<ISubSpecData>(s)->save();
    // The saved form must contain no blank or tab, although the spectrum is a list of numbers
    // separated by blanks.
    EXPECT_EQ(text.find_first_of(u" \t"), std::u16string::npos);
    SubSpecPtr again;
    SpectrumM::create(again, nullptr, nullptr);
    EXPECT_TRUE(side_interface<ISubSpecData>(again)->load(text));
    const std::vector<double> x = [] {
        std::vector<double> v;
        for (int i = 0; i < 300; ++i) v.push_back(-8 + 16.0 * i / 299);
        return v;
    }();
    // A nonzero ΔN matters here: its 1000 counts are divided by A and so depend on the absolute
    // scale of the counts, whereas a common factor can cancel out of (B - y)/A.
    const std::vector<double> p = {1.5, 0.01, 0.2, 1.1};
    std::vector<double> a(x.size() * 5), b(x.size() * 5);
    s->calcDerivs(x, p, a);
    again->calcDerivs(x, p, b);
    // The comparison is exact, so counts and scaling must come through the text without any
    // rounding.
    EXPECT_EQ(a, b);
    // A clone computes the same.
    const SubSpecPtr c = s->clone();
    EXPECT_EQ(c->ref_count(), 1);
    std::vector<double> cc(x.size() * 5);
    c->calcDerivs(x, p, cc);
    EXPECT_EQ(cc, a);

    SubSpecPtr bad;
    SpectrumM::create(bad, nullptr, nullptr);
    EXPECT_THROW(side_interface<ISubSpecData>(bad)->load(u"0|Comment|x"), std::runtime_error);
}

TEST(MeasuredSpectrumModel, EditProperties) {
    ScriptDir dir;
    const SubSpecPtr s = loaded(dir, spectrum_file({10, 8, 10}, 1));
    auto* props = side_interface<ISubSpecProperties>(s);
    // A callback that returns false means the edit was cancelled, and the model reports no change.
    EXPECT_FALSE(props->editProperties([](KWList&) { return false; }));
    EXPECT_TRUE(props->editProperties([](KWList& doc) {
        kw_set_string(doc, u"Multiple", u"3");
        return true;
    }));
    // The edited document is parsed anew, so the new factor acts on the stored 10, 8, 10.
    EXPECT_EQ(as_m(s).spectrum().counts, (std::vector<double>{30, 24, 30}));
    // A document that no longer parses: false, and spectrum and document
    // stay as they were, so the model file still holds the spectrum.
    EXPECT_FALSE(props->editProperties([](KWList& doc) {
        kw_erase(doc, u"Spectrum");
        return true;
    }));
    EXPECT_EQ(as_m(s).spectrum().counts, (std::vector<double>{30, 24, 30}));
    SubSpecPtr again;
    SpectrumM::create(again, nullptr, nullptr);
    EXPECT_TRUE(side_interface<ISubSpecData>(again)->load(side_interface<ISubSpecData>(s)->save()));
    // The stored document keeps the raw counts beside the factor 3: loading it gives 30 again, not
    // 90.
    EXPECT_EQ(as_m(again).spectrum().counts, (std::vector<double>{30, 24, 30}));
    // The property dialog checks the keys as a spectrum's.
    const SettingRuleOf rules = setting_rules_of(s);
    ASSERT_TRUE(rules);
    // The price multiplies the channel offset, so zero would put all points at the same velocity.
    EXPECT_EQ(rules(u"ChannelPrice(mm/s)")->kind, SettingRule::Kind::nonzero_number);
    EXPECT_EQ(rules(u"Multiple")->kind, SettingRule::Kind::number);
    EXPECT_FALSE(rules(u"Comment"));
}

// A data key without numbers reads as a spectrum of no points: refused by
// the file (which it names), the model file and the properties edit
// alike, which then keeps the spectrum it had.
TEST(MeasuredSpectrumModel, NoDataPointsAreRefused) {
    const std::string no_points = "The file contains no data points";
    ScriptDir dir;
    // In the second row "Data" does hold numbers, but the empty "Spectrum" is taken first and
    // there is no fallback to the other key.
    for (const auto& [data, key] : {std::pair{"Spectrum:\n", u"Spectrum"},
                                    std::pair{"Spectrum: \nData: 1 2 3\n", u"Spectrum"},
                                    std::pair{"VelocitySpectrum:\n", u"VelocitySpectrum"}}) {
        SCOPED_TRACE(data);
        SubSpecPtr s;
        SpectrumM::create(s, nullptr, nullptr);
        Chooser c;
        c.answer = from_utf8(
            dir.write("none.spc", std::string("Comment:\nx\nEndComment:\n") + data).string());
        EXPECT_EQ(test::error_of([&] { side_interface<ISubSpecData>(s)->init(c.args()); }),
                  to_utf8(format_message(50137, c.answer, key).value()));
        KWList doc;
        doc.push_back({u"Comment", {u"x"}});
        doc.push_back({u"Spectrum", {u""}});
        // Loaded from a model file there is no path to name, so the message is the plain one,
        // unlike the one from init.
        EXPECT_EQ(
            test::error_of([&] { side_interface<ISubSpecData>(s)->load(kw_encode_line(doc)); }),
            no_points);
        EXPECT_TRUE(as_m(s).spectrum().x_values.empty());
    }

    // A velocity spectrum to which the editor adds an empty "Spectrum" key,
    // which comes first among the data keys.
    const SubSpecPtr s = loaded(dir, "VelocitySpectrum: -1 10 0 8 1 10\n");
    const std::u16string saved = side_interface<ISubSpecData>(s)->save();
    auto* props = side_interface<ISubSpecProperties>(s);
    // An empty data key makes the edit throw, whereas erasing the key in EditProperties makes it
    // return false; callers have to handle both outcomes.
    EXPECT_EQ(test::error_of([&] {
                  props->editProperties([](KWList& doc) {
                      doc.push_back({u"Spectrum", {u""}});
                      return true;
                  });
              }),
              no_points);
    EXPECT_EQ(as_m(s).spectrum().counts, (std::vector<double>{10, 8, 10}));
    // Comparing the saved text shows that the document was restored too, without the added empty
    // key.
    EXPECT_EQ(side_interface<ISubSpecData>(s)->save(), saved);
    std::vector<double> out(1);
    s->calc(std::vector<double>{0}, std::vector<double>{1, 0, 0, 1}, out.data());
    // A model without a spectrum would give zero here, so the old curve is still in use.
    EXPECT_NE(out[0], 0);
}

TEST(MeasuredSpectrumModel, RegisteredAsTheLastBuiltIn) {
    // A factory of its own, so the count and index 0 below depend only on what this one
    // registration call adds.
    SubSpecFactory f;
    register_measured_models(f);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f.name_at(0), u"Spectrum");
    EXPECT_FALSE(f.is_hidden(0));
    EXPECT_FALSE(f.is_baseline(0));
    EXPECT_FALSE((*f.entries)[0].needs_isotope);
    EXPECT_EQ((*f.entries)[0].user_data, nullptr);
    // The null isotope is accepted because the entry does not ask for one.
    const SubSpecPtr s = f.create_by_name(u"Spectrum", nullptr);
    ASSERT_TRUE(s);
    EXPECT_NE(dynamic_cast<SpectrumM*>(s.get()), nullptr);
}

}  // namespace
}  // namespace ost
