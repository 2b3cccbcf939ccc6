/*
 * Checks that a sub-spectrum or an expression copied from a ModelState as text can be pasted back
 * without loss, and that text which cannot be read changes nothing. For the round trips, decorate
 * moves a sub-spectrum away from its defaults and expect_round_trip pastes its text into empty
 * documents and compares. The other tests pin down details: how links are numbered, which value
 * set is written, where a paste lands, and what it leaves in the undo history. Several of them
 * start from build_example, whose five sub-spectra, two expressions and empty histories the
 * expected positions and record counts rely on.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/model/sub_spec_factory.h"
#include "tests/app/document/document_fixtures.h"

namespace ost {
namespace {

using namespace test;

// Types without ISubSpecData give an empty text, so two such sub-spectra compare equal.
std::u16string settings_of(const ISubSpec& s) {
    const auto* data = dynamic_cast<const ISubSpecData*>(&s);
    return data ? data->save() : u"";
}

// Gives the sub-spectrum at 0 of doc values, flags and bounds that differ
// from what the text would default to, and a link of parameter 1 to
// parameter 0.
void decorate(ModelState& doc) {
    const SubModel& sub = *doc.model.subspecs[0];
    // A new sub-spectrum may hold no settings yet, where a read one holds
    // the defaults: read its own text once so that both write the same.
    if (auto* data = side_interface<ISubSpecData>(sub.subspec)) data->load(data->save());
    for (std::size_t i = 0; i < sub.param_count; ++i) {
        const ParamDesc& d = sub.subspec->paramDesc(i);
        // Values run 0.25, 0.5, 0.75 and so on, then are brought into the parameter's range. The
        // upper limit is applied last because min + 0.5 may overshoot it: with a range of 1 to
        // 1.2, 0.25 becomes 1.5 and then 1.2.
        double v = 0.25 * static_cast<double>(i + 1);
        if (v < d.min) v = d.min + 0.5;
        if (v > d.max) v = d.max;
        doc.values[i] = v;
        doc.flags[i] = i % 2;
        // Parameters 1, 4, 7 lose their lower bound and 2, 5, 8 get a finite upper one, while 0,
        // 3, 6 keep what they had. Parameter 2 at 0.75 gets the upper bound 8.75.
        if (i % 3 == 1) doc.lower_bounds[i] = -std::numeric_limits<double>::infinity();
        if (i % 3 == 2 && std::isfinite(v)) doc.upper_bounds[i] = v + 8;
    }
    if (sub.param_count > 1) doc.set_link({ParamRef{0, 0}, LinkKind::param, 0, 1, 2.0});
}

// Copies the sub-spectrum into an empty document and compares.
void expect_round_trip(const ModelState& doc) {
    // The argument true asks for the committed values, the ones decorate has set.
    const std::u16string text = doc.subspec_text(0, true);
    ModelState other;
    std::string error;
    // A failed ASSERT returns from this helper only, so the calling test goes on with its next
    // type.
    ASSERT_EQ(other.paste_subspec(text, 0, &error), 0) << error << "\n" << to_utf8(text);
    ASSERT_EQ(other.model.subspecs.size(), 1u);
    const SubModel& a = *doc.model.subspecs[0];
    const SubModel& b = *other.model.subspecs[0];
    EXPECT_EQ(b.subspec->name(), a.subspec->name());
    EXPECT_EQ(settings_of(*b.subspec), settings_of(*a.subspec));
    // Comparing bit patterns demands that the text carries each double exactly; even 0.0 and -0.0
    // would count as different.
    EXPECT_EQ(bits(other.values), bits(doc.values));
    EXPECT_EQ(bits(other.lower_bounds), bits(doc.lower_bounds));
    EXPECT_EQ(bits(other.upper_bounds), bits(doc.upper_bounds));
    for (std::size_t i = 0; i < a.param_count; ++i) {
        EXPECT_EQ(other.flags[i], doc.flags[i] & 1) << i;
        // The sources can be compared directly because the sub-spectrum stands at position 0 in
        // both documents.
        EXPECT_EQ(b.links[i].source, a.links[i].source) << i;
        EXPECT_EQ(b.links[i].factor, a.links[i].factor) << i;
    }
    // Writing what was just read must reproduce the text, and a further paste must not drift
    // either.
    EXPECT_EQ(other.subspec_text(0, true), text);
    const std::u16string again = other.subspec_text(0, true);
    ModelState third;
    ASSERT_EQ(third.paste_subspec(again, 0), 0);
    EXPECT_EQ(third.subspec_text(0, true), again);
}

// Sets up a type whose settings come from a chosen file (the measured
// spectrum) with a small spectrum file; other types ignore the chooser.
void set_up_from_file(ISubSpec& s) {
    auto* data = dynamic_cast<ISubSpecData*>(&s);
    if (!data) return;
    // Being static, the file is written once per process, on the first call, and the lambda below
    // can use it without a capture. The process id keeps test processes running side by side from
    // sharing a file.
    static const std::filesystem::path file = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("ost-copy-paste-" + std::to_string(::getpid()) + ".spc");
        std::ofstream(path) << "Comment:\nreference\nEndComment:\n"
                               "ChannelPrice(mm/s): 0.5\nZeroChannel: 3\n"
                               "Spectrum: 100 90 60 90 100\n";
        return path;
    }();
    SubSpecInitArgs args;
    args.choose_file = [](std::u16string_view, std::u16string_view, std::u16string_view,
                          std::u16string& chosen) {
        chosen = from_utf8(file.string());
        return true;
    };
    data->init(args);
}

// The first parameter that a distribution can spread: not the area.
std::int64_t spread_param(const ISubSpec& s) {
    // Only the first area parameter is passed over: if that is parameter 0, the result is 1. Types
    // without IAAParam give 0.
    const auto* aa = dynamic_cast<const IAAParam*>(&s);
    for (std::size_t i = 0; i < s.paramCount(); ++i)
        if (!aa || aa->areaParams()[0] != static_cast<std::int64_t>(i))
            return static_cast<std::int64_t>(i);
    return 0;
}

TEST(CopyPaste, EveryRegisteredTypeAndItsDistributionComeBackWhole) {
    load_isotopes();
    const SubSpecFactory& f = SubSpecFactory::instance();
    int types = 0, distributions = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f.name_at(i).empty()) continue;
        SubSpecPtr s;
        try {
            // Creating or setting up a type may throw ModelNotAvailable; such a type is skipped
            // and not counted.
            s = f.create_at(i, fe57());
            set_up_from_file(*s);
        } catch (const ModelNotAvailable&) {
            continue;
        }
        SCOPED_TRACE(to_utf8(s->name()));
        {
            ModelState doc;
            doc.add_new_subspec(0, SpectrumEstimate(), s, true);
            decorate(doc);
            expect_round_trip(doc);
            ++types;
        }
        const auto* types_of = side_interface<IDistVarTypes>(s);
        if (!types_of || types_of->distVarTypes().empty()) continue;
        // The distribution gets an instance of its own, since s already belongs to the document
        // tested above.
        SubSpecPtr inner = f.create_at(i, fe57());
        set_up_from_file(*inner);
        SubSpecPtr d;
        try {
            d = make_distribution(inner);
        } catch (const std::runtime_error& e) {
            // Types whose area is not one parameter are offered no distribution.
            EXPECT_STREQ(e.what(), "Unsupported model for distribution");
            continue;
        }
        // The setup with seven points has to come before the weights are read, as w[3] is changed
        // next. The odd weight and the info range give the settings something beyond their
        // defaults to bring back.
        distribution_of(d.get())->setup(7, std::vector<std::int64_t>{spread_param(*s)});
        std::vector<double> w = distribution_of(d.get())->point_weights();
        w[3] = 0.125;
        distribution_of(d.get())->set_point_weights(w);
        distribution_of(d.get())->set_info_ranges({{1, 3}});
        ModelState doc;
        doc.add_new_subspec(0, SpectrumEstimate(), d, true);
        decorate(doc);
        expect_round_trip(doc);
        ++distributions;
    }
    // Without these minimum counts the test would pass even if the loop had skipped everything.
    EXPECT_GE(types, 10);
    EXPECT_GE(distributions, 1);
}

TEST(CopyPaste, LinkSuffixesNumberOtherComponentsFromOneAndTheOwnAsZero) {
    ModelState doc;
    build_example(doc);
    doc.set_link({ParamRef{kL2, 0}, LinkKind::param, kL2, 1, 1.5});
    const std::u16string text = doc.subspec_text(kL2, true);
    // The suffix is factor*component.parameter. The own component is written as 0; another one as
    // its position plus one, so parameter 2 of position 1 becomes 2.2. Expression 0 is written as
    // a lone 1.
    EXPECT_NE(text.find(u"L1.500000000000000e+00*0.0"), std::u16string::npos) << to_utf8(text);
    EXPECT_NE(text.find(u"L1.000000000000000e+00*2.2"), std::u16string::npos) << "Γ of [1:Γ]";
    EXPECT_NE(text.find(u"L2.500000000000000e-01*1"), std::u16string::npos) << "expression 0";

    // Only the link to its own parameter survives the paste.
    const int at = doc.paste_subspec(text, 99);
    // Position 99 lies past the end, so the paste is appended after positions 0 to 4.
    ASSERT_EQ(at, 5);
    const SubModel& pasted = *doc.model.subspecs[5];
    EXPECT_TRUE(pasted.links[0].is_free());
    EXPECT_TRUE(pasted.links[2].is_free());
    // The own-component 0 is resolved to the new position 5, not to the original at kL2.
    EXPECT_EQ(*pasted.links[1].param_source(), (ParamRef{5, 0}));
    EXPECT_EQ(doc.model_undo.records().size(), 2u) << "the link, then the paste as one step";
    doc.model_undo.undo();
    EXPECT_EQ(doc.model.subspecs.size(), 5u);
}

TEST(CopyPaste, CommittedOrShownValues) {
    ModelState doc;
    build_example(doc);
    // A fit's values shown.
    doc.shown_values_are_fit = true;
    // Only the shown value changes, so 42 may appear in the text for false but not in the one for
    // true.
    doc.shown_values[first_param(doc, kL1)] = 42;
    EXPECT_NE(doc.subspec_text(kL1, false).find(u"I=4.200000000000000e+01"), std::u16string::npos);
    EXPECT_EQ(doc.subspec_text(kL1, true).find(u"I=4.2"), std::u16string::npos);
}

TEST(CopyPaste, IsotopesInTheHead) {
    load_isotopes();
    ModelState doc;
    EXPECT_EQ(doc.paste_subspec(u"Lorentz singlet: I=1 δ=0 Γ=0.3", 0), 0);
    std::string error;
    EXPECT_EQ(doc.paste_subspec(u"PseudoVoigt sextet (Nowhere): I=1", 0, &error), -1);
    EXPECT_EQ(error, "Isotope not found: Nowhere");
    // An isotope-bound type without an isotope in the text takes the first one.
    ASSERT_EQ(doc.paste_subspec(u"PseudoVoigt sextet [simple]:", 9, &error), 1) << error;
    EXPECT_EQ(doc.model.subspecs[1]->subspec->name(),
              u"PseudoVoigt sextet [simple] (" + fe57()->name + u")");
    // The two successful pastes leave one record each; the refused one leaves none.
    EXPECT_EQ(doc.model_undo.records().size(), 2u);
}

TEST(CopyPaste, ABaselineReplacesTheBaseline) {
    ModelState doc;
    build_example(doc);
    const std::u16string text = u"Baseline: N∞=5 c=0 v₀=0";
    // The paste asks for position 3 but lands on 0, and the count stays at five because the old
    // baseline gives way.
    EXPECT_EQ(doc.paste_subspec(text, 3), 0);
    EXPECT_EQ(doc.model.subspecs.size(), 5u);
    EXPECT_EQ(doc.values[0], 5);
}

TEST(CopyPaste, ATextThatDoesNotReadIsRefusedWhole) {
    ModelState doc;
    build_example(doc);
    doc.set_param(0, 3);
    doc.set_param(0, 4);
    doc.model_undo.undo();  // a redo tail that must survive
    const Snapshot before = snapshot(doc);
    struct Case {
        std::u16string text;
        std::string error;
    };
    // The texts fail at different stages, from the head to the bounds. In δ=0L1*0.7 the 0 means
    // the own component, whose parameters end at index 2, so 7 has no target.
    const Case cases[] = {
        {u"no colon here", "Not a subspectrum text"},
        {u": I=1", "Not a subspectrum text"},
        {u"No such model: I=1", "Model not found: No such model"},
        {u"Lorentz singlet: I=1 δ=x", "Invalid parameter format: δ=x"},
        {u"Lorentz singlet: I=1 X=2",
         "Parameter name mismatch between program and model file: δ/X"},
        {u"Lorentz singlet: I=1 δ=0 Γ=1 Q=3",
         "Parameter count mismatch between program and model file: 3/3"},
        {u"Lorentz singlet: I=1 δ=0L1*0.7 Γ=1", "Invalid reference to a linked variable"},
        // Bounds no value meets, as in a model file.
        {u"Lorentz singlet: I=1B5T-5",
         "The lower bound of a parameter lies above its upper bound: I=1B5T-5"},
        {u"Lorentz singlet: I=1 δ=0.1Binf Γ=1",
         "The lower bound of a parameter lies at +infinity: δ=0.1Binf"},
        {u"Lorentz singlet: I=1T-inf",
         "The upper bound of a parameter lies at -infinity: I=1T-inf"},
        {u"[D] Lorentz singlet:", "Invalid distribution parameters"},
    };
    // The cases share one document without a reset, so the checks after the loop cover them
    // together.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(doc.paste_subspec(c.text, 1, &error), -1) << to_utf8(c.text);
        EXPECT_EQ(error, c.error) << to_utf8(c.text);
    }
    EXPECT_TRUE(same(snapshot(doc), before));
    // Snapshot does not hold the undo history, so it is checked separately: two steps were made
    // and one undone, giving two records at position 1.
    EXPECT_EQ(doc.model_undo.records().size(), 2u);
    EXPECT_EQ(doc.model_undo.position(), 1u);
}

// What the last copy put on the clipboard.
struct Clipboard {
    std::u16string format, text;
    // The returned function points back to this object, which must stay in place while the writer
    // is in use. Each call overwrites the previous copy.
    ClipboardWriter writer() {
        return [this](std::u16string_view f, std::u16string_view t) {
            format = f;
            text = t;
        };
    }
};

TEST(CopyPaste, Expressions) {
    ModelState doc;
    build_example(doc);
    Clipboard clip;
    doc.copy_expression(clip.writer(), 1);
    EXPECT_EQ(clip.format, u"Brenvik.Ostrafel.Expression");
    EXPECT_EQ(clip.text, u"split=[2:δ]-[1:δ]");

    // Expression rows follow the sub-spectrum rows, so row m + 1 is expression 1. The last paste
    // returns m + 4 because two original and two pasted expressions precede it.
    const std::size_t m = doc.model.subspecs.size();
    EXPECT_EQ(doc.paste_expression(u"[1:Γ]*2", m + 1), m + 1);
    EXPECT_EQ(doc.model.expressions[1].name, u"");
    EXPECT_EQ(doc.paste_expression(u"a=1", 2), m) << "a sub-spectrum row: first";
    EXPECT_EQ(doc.model.expressions[0].name, u"a");
    EXPECT_EQ(doc.paste_expression(u"z=(", 100), m + 4) << "below the last row: appended";
    // An expression that does not compile is still inserted.
    EXPECT_FALSE(doc.model.expressions.back().compiled);
    // The expression links moved with the insertion in front of them.
    EXPECT_EQ(*doc.model.subspecs[kL2]->links[0].expression_source(), 1u);
}

TEST(CopyPaste, CopyingPutsTheSubSpectrumFormat) {
    ModelState doc;
    build_example(doc);
    Clipboard clip;
    doc.copy_subspec(clip.writer(), kL1, true);
    EXPECT_EQ(clip.format, u"Brenvik.Ostrafel.SubSpectrum");
    // The copied text equals subspec_text, so what the round trips show for that text holds for
    // the clipboard too.
    EXPECT_EQ(clip.text, doc.subspec_text(kL1, true));
}

}  // namespace
}  // namespace ost
