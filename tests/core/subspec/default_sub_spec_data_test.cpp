/*
 * Checks settings objects that hold the same data twice: as typed record fields used for
 * computing, and as a keyed text list used for saving and editing. init() and load() fill both,
 * clamping the record but leaving readable text as it was. editProperties() is stricter: it takes
 * the edited list when all values read and lie within their limits, and otherwise leaves record
 * and list as they were. settingRule() exposes those limits per key.
 */
#include "core/subspec/default_sub_spec_data.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace ost {
namespace {

using Wave3 = DefaultWavePoints<0, 1>;
using Wave4 = DefaultWavePoints<2, 0, 1>;
using Levels = DefaultDataPoints<u"Levels (2S+1)", 101>;

// A missing key fails the test but does not stop it; the caller then compares against an empty
// string.
std::u16string value_of(const KWList& list, std::u16string_view key) {
    std::u16string v;
    EXPECT_TRUE(kw_get_string(list, key, &v)) << "missing key";
    return v;
}

TEST(DefaultWavePoints, InitStoresDefaultsInOrder) {
    Wave3 w;
    EXPECT_EQ(w.save(), u"");  // a new object has an empty list
    EXPECT_TRUE(w.init({}));
    // A saved entry is three fields, 0, key and value, joined by bars, and the entries follow in
    // the order the defaults were stored.
    EXPECT_EQ(w.save(), u"0|qxPoints|250|0|DPoints|500|0|HPoints|50000");
    EXPECT_EQ(w.description(), u"250");

    Wave4 v;
    EXPECT_TRUE(v.init({}));
    // The three-argument form adds a fourth entry. It is stored as the word cos, although the
    // record holds the number 0 for it.
    EXPECT_EQ(v.save(), u"0|qxPoints|250|0|DPoints|500|0|HPoints|50000|0|WaveView|cos");
}

TEST(DefaultWavePoints, LoadClampsTheRecordAndKeepsTheText) {
    Wave3 w;
    // Both numbers read but lie outside their limits: 1 is raised to 2 and 5000 is lowered to 1000
    // in the record, while the list keeps what was loaded.
    EXPECT_TRUE(w.load(u"0|qxPoints|1|0|DPoints|5000"));
    EXPECT_EQ(w.qxPoints, 2);
    EXPECT_EQ(w.DPoints, 1000);
    EXPECT_EQ(w.HPoints, 50000);
    EXPECT_EQ(value_of(w.settings(), u"qxPoints"), u"1");
    EXPECT_EQ(value_of(w.settings(), u"DPoints"), u"5000");
    EXPECT_EQ(value_of(w.settings(), u"HPoints"), u"50000");  // missing: default stored

    Wave3 e;
    // A value set beforehand must not survive: loading an empty text puts the default 250 back
    // instead of keeping 7.
    e.qxPoints = 7;
    EXPECT_TRUE(e.load(u""));
    EXPECT_EQ(e.qxPoints, 250);
    EXPECT_EQ(e.save(), u"0|qxPoints|250|0|DPoints|500|0|HPoints|50000");

    Wave4 v;
    EXPECT_TRUE(v.load(u"0|WaveView|sin|0|HPoints|5"));
    EXPECT_EQ(v.WaveView, 1);
    EXPECT_EQ(v.HPoints, 10);
    Wave4 bad;
    // A word outside the choices cannot be clamped, so unlike an out-of-range number it is
    // replaced in the list as well.
    EXPECT_TRUE(bad.load(u"0|WaveView|tan"));
    EXPECT_EQ(bad.WaveView, 0);
    EXPECT_EQ(value_of(bad.settings(), u"WaveView"), u"cos");  // repaired with the default
}

TEST(DefaultWavePoints, EditPropertiesTakesAllOrNothing) {
    Wave4 w;
    w.init({});
    // Accepted with all keys readable and within their limits.
    EXPECT_TRUE(w.editProperties([](KWList& l) {
        // 10000 is the upper limit itself, so this also shows that the limits are inclusive.
        kw_set_int(l, u"qxPoints", 10000);
        kw_set_choice(l, u"WaveView", 1, u"sin:1,cos:0");
        return true;
    }));
    EXPECT_EQ(w.qxPoints, 10000);
    EXPECT_EQ(w.WaveView, 1);
    // The text saved here is the reference for the refused edits below; comparing it catches a
    // change in the list that the record fields would not show.
    const std::u16string accepted = w.save();
    // A value beyond its limits, a cleared key or a declined edit: false,
    // and neither the record nor the list changes, whatever the edit did to
    // the list it was handed.
    EXPECT_FALSE(w.editProperties([](KWList& l) {
        kw_set_int(l, u"qxPoints", 20000);
        return true;
    }));
    EXPECT_FALSE(w.editProperties([](KWList& l) {
        // 40 alone would be accepted, so the refusal comes from the erased key and must also undo
        // this valid change. The next two edits pair 40 with another reason for refusal in the
        // same way.
        kw_set_int(l, u"qxPoints", 40);
        kw_erase(l, u"DPoints");
        return true;
    }));
    EXPECT_FALSE(w.editProperties([](KWList& l) {
        kw_set_int(l, u"qxPoints", 40);
        kw_set_choice(l, u"WaveView", 0, u"sin:1,cos:0");
        return false;
    }));
    EXPECT_FALSE(w.editProperties([](KWList& l) {
        kw_set_int(l, u"qxPoints", 40);
        kw_set_string(l, u"WaveView", u"tan");
        return true;
    }));
    EXPECT_EQ(w.qxPoints, 10000);
    EXPECT_EQ(w.DPoints, 500);
    EXPECT_EQ(w.WaveView, 1);
    EXPECT_EQ(w.save(), accepted);
    // An edit that throws changes nothing either.
    EXPECT_THROW(w.editProperties([](KWList& l) -> bool {
        kw_set_int(l, u"qxPoints", 40);
        throw std::runtime_error("dialog failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(w.save(), accepted);
    // An empty callback is the caller's fault.
    EXPECT_THROW(w.editProperties({}), std::bad_function_call);
}

// An edited value reads whole and within its limits, or the edit changes
// nothing; a value that reads is kept in the form load reads back.
TEST(DefaultWavePoints, EditReadsWholeNumbersWithinLimits) {
    // One row holds the typed text, the number expected in the record, and the text expected in
    // the list afterwards.
    struct Case {
        std::u16string typed;
        std::optional<int32_t> points;  // nothing: refused
        std::u16string kept;
    };
    // Surrounding blanks, an exponent and a decimal comma are read and stored in plain form, so
    // "4e1" is kept as "40". 2 and 10000 are the inclusive limits, with 1 and 10001 just outside.
    // Trailing letters, a fraction, hex, an empty text and nan are refused.
    const Case cases[] = {
        {u"40", 40, u"40"},   {u" 40 ", 40, u"40"}, {u"4e1", 40, u"40"},
        {u"40,0", 40, u"40"}, {u"2", 2, u"2"},      {u"10000", 10000, u"10000"},
        {u"40x", {}, {}},     {u"40.5", {}, {}},    {u"0x28", {}, {}},
        {u"1", {}, {}},       {u"10001", {}, {}},   {u"-40", {}, {}},
        {u"", {}, {}},        {u"1e10", {}, {}},    {u"nan", {}, {}},
    };
    for (const Case& c : cases) {
        // Copying 16-bit characters to char one by one is enough here because the typed texts are
        // plain ASCII.
        SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
        Wave3 w;
        w.init({});
        const bool accepted = w.editProperties([&](KWList& l) {
            kw_set_string(l, u"qxPoints", c.typed);
            return true;
        });
        EXPECT_EQ(accepted, c.points.has_value());
        // After a refusal the record must still hold 250, the default stored by init().
        EXPECT_EQ(w.qxPoints, c.points.value_or(250));
        EXPECT_EQ(value_of(w.settings(), u"qxPoints"), c.points ? c.kept : u"250");
    }
}

// What the dialog checks each key against.
TEST(DefaultWavePoints, SettingRules) {
    Wave4 w;
    const auto qx = w.settingRule(u"qxPoints");
    ASSERT_TRUE(qx);
    EXPECT_EQ(qx->kind, SettingRule::Kind::integer);
    EXPECT_EQ(qx->min, 2);
    EXPECT_EQ(qx->max, 10000);
    EXPECT_EQ(w.settingRule(u"DPoints")->max, 1000);
    EXPECT_EQ(w.settingRule(u"HPoints")->min, 10);
    const auto view = w.settingRule(u"WaveView");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kind, SettingRule::Kind::choice);
    EXPECT_EQ(view->choices, u"sin:1,cos:0");
    // An unknown key gives an empty result, so a caller has to test the rule before reading it.
    EXPECT_FALSE(w.settingRule(u"Other"));
    EXPECT_FALSE(Wave3{}.settingRule(u"WaveView"));  // only the three-argument instances
    const auto levels = Levels{}.settingRule(u"Levels (2S+1)");
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->min, 2);
    EXPECT_EQ(levels->max, 10000);
}

TEST(DefaultDataPoints, LevelCountSetting) {
    Levels l;
    EXPECT_EQ(l.points, 101);
    EXPECT_TRUE(l.init({}));
    // In the saved line the key's blank, parentheses and plus sign become a dollar sign and four
    // hex digits, for example $0020 for the blank. In the list the key stays unescaped, as the
    // edits below show.
    EXPECT_EQ(l.save(), u"0|Levels$0020$00282S$002b1$0029|101");
    EXPECT_EQ(l.description(), u"101");

    Levels m;
    EXPECT_TRUE(m.load(u"0|Levels$0020$00282S$002b1$0029|1"));
    EXPECT_EQ(m.points, 2);
    EXPECT_EQ(m.save(), u"0|Levels$0020$00282S$002b1$0029|1");
    // This object has been loaded before, so the entry with value 1 is found first and clamps to 2
    // again; 50000 has no effect.
    EXPECT_TRUE(m.load(u"0|Levels$0020$00282S$002b1$0029|50000"));  // appended; first wins
    EXPECT_EQ(m.points, 2);

    EXPECT_TRUE(m.editProperties([](KWList& list) {
        // The key is in the list twice by now. The edit has to change the entry that is read, or
        // points would stay at 2.
        kw_set_string(list, u"Levels (2S+1)", u"31");
        return true;
    }));
    EXPECT_EQ(m.points, 31);
    EXPECT_FALSE(m.editProperties([](KWList& list) {
        kw_set_string(list, u"Levels (2S+1)", u"many");
        return true;
    }));
    EXPECT_EQ(m.points, 31);
}

}  // namespace
}  // namespace ost
