/*
 * Checks how a typed setting is judged by a SettingRule. read_setting either refuses the text or
 * returns a number together with the text to keep; setting_refusal words the message for a refused
 * text from the same rule, and spectrum_setting_rule finds the rule for a spectrum key. The tests
 * are mostly tables of inputs and outcomes, so a new case is usually one more row.
 */
#include "core/subspec/setting_rules.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/text/message_texts.h"
#include "core/text/text_utils.h"

namespace ost::setting_rules_tests {
namespace {

using Kind = SettingRule::Kind;

// Each typed text read by one rule: refused, or the number and the text
// kept, which the stored lists' C readers read as the same number.
TEST(SettingRules, TypedValuesReadWholeOrAreRefused) {
    const SettingRule integer{Kind::integer, 2, 10000, {}};
    const SettingRule number{Kind::number};
    const SettingRule nonzero{Kind::nonzero_number};
    // Each choice is a name and its number joined by a colon: sin stands for 1, cos for 0.
    const SettingRule choice{Kind::choice, 0, 0, u"sin:1,cos:0"};
    const SettingRule pair{Kind::number_pair};
    struct Case {
        const SettingRule* rule;
        std::u16string typed;
        std::optional<double> number;  // nothing: refused
        std::u16string kept;
    };
    // Integers are rewritten in plain form, so 4e1 is kept as 40, while single numbers keep their
    // typed spelling apart from outer blanks and a decimal comma, which becomes a point. Choices
    // must match a name exactly, including case and blanks. A pair reports its first number and
    // keeps both, joined by one space.
    const Case cases[] = {
        {&integer, u"40", 40, u"40"},
        {&integer, u"\t40 ", 40, u"40"},
        {&integer, u"+40", 40, u"40"},
        {&integer, u"4e1", 40, u"40"},
        {&integer, u"40x", {}, {}},
        {&integer, u"40.5", {}, {}},
        {&integer, u"1", {}, {}},
        {&integer, u"10001", {}, {}},
        {&number, u"1.50", 1.5, u"1.50"},
        {&number, u"-2e-3", -0.002, u"-2e-3"},
        {&number, u"0,5", 0.5, u"0.5"},
        {&number, u" 0.25", 0.25, u"0.25"},
        {&number, u"0", 0, u"0"},
        {&number, u"2.5mm", {}, {}},
        {&number, u"0x10", {}, {}},
        {&number, u"1,5,0", {}, {}},
        {&number, u"inf", {}, {}},
        {&number, u"nan", {}, {}},
        {&number, u"", {}, {}},
        {&nonzero, u"-0.1", -0.1, u"-0.1"},
        {&nonzero, u"0", {}, {}},
        {&nonzero, u"-0.0", {}, {}},
        {&nonzero, u"0,0", {}, {}},
        {&choice, u"sin", 1, u"sin"},
        {&choice, u"cos", 0, u"cos"},
        {&choice, u"Sin", {}, {}},
        {&choice, u"sin ", {}, {}},
        {&choice, u"1", {}, {}},
        {&pair, u"-1 2", -1, u"-1 2"},
        {&pair, u" 0,5\t2e1 ", 0.5, u"0.5 20"},
        {&pair, u"1", {}, {}},
        {&pair, u"1 2 3", {}, {}},
        {&pair, u"1 nan", {}, {}},
        {&pair, u"1 2x", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.typed));
        const std::optional<SettingValue> v = read_setting(*c.rule, c.typed);
        // Has to stop the test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(v.has_value(), c.number.has_value());
        if (!v) continue;
        EXPECT_EQ(v->number, *c.number);
        EXPECT_EQ(v->text, c.kept);
        // A choice keeps its name, so its number comes from the rule and cannot be read back from
        // the text.
        if (c.rule->kind == Kind::choice) continue;
        if (c.rule->kind == Kind::number_pair) continue;
        EXPECT_EQ(parse_double(v->text), c.number);  // the start of the text, as stored lists read
    }
}

TEST(SettingRules, RefusalsSayWhatTheKeyTakes) {
    EXPECT_EQ(setting_refusal({Kind::integer, 2, 10000, {}}, u"qxPoints", u"1"),
              u"The value of qxPoints, \"1\", is not allowed.\nPlease enter a whole number from 2 "
              u"to 10000.");
    // The expected text is built from the message table, so this check follows wording changes
    // there.
    EXPECT_EQ(setting_refusal({Kind::number}, u"Step", u"x"),
              format_message(50121, u"Step", u"x").value());
    EXPECT_EQ(setting_refusal({Kind::nonzero_number}, u"ChannelPrice(mm/s)", u"0"),
              u"The value of ChannelPrice(mm/s), \"0\", is not allowed.\nPlease enter one finite "
              u"number other than 0, such as 0.1.");
    // The names are listed without their numbers.
    EXPECT_EQ(setting_refusal({Kind::choice, 0, 0, u"sin:1,cos:0"}, u"WaveView", u"tan"),
              u"The value of WaveView, \"tan\", is not allowed.\nPlease enter one of: sin, cos.");
}

TEST(SettingRules, SpectrumKeysReadAsNumbers) {
    // An empty kind means that the key has no rule, as with Comment. Lookup is case-sensitive:
    // ZeroChannel is found, zerochannel is not.
    const struct {
        std::u16string_view key;
        std::optional<Kind> kind;
    } keys[] = {
        {u"ChannelPrice(mm/s)", Kind::nonzero_number},
        {u"(mm/s)PerChannel", Kind::nonzero_number},
        {u"ZeroChannel", Kind::number},
        {u"FirstChannel", Kind::integer},
        {u"LastChannel", Kind::integer},
        {u"NumberChannel", Kind::integer},
        {u"ChannelPrice(kOe)", Kind::number},
        {u"StdDev", Kind::number},
        {u"NonresonantPart", Kind::number},
        {u"Temperature", Kind::number},
        {u"Item", Kind::number},
        {u"Multiple", Kind::number},
        {u"Comment", {}},
        {u"FileName", {}},
        {u"zerochannel", {}},
    };
    for (const auto& k : keys) {
        const std::optional<SettingRule> rule = spectrum_setting_rule(k.key);
        ASSERT_EQ(rule.has_value(), k.kind.has_value()) << to_utf8(k.key);
        if (rule) {
            EXPECT_EQ(rule->kind, *k.kind) << to_utf8(k.key);
        }
    }
}

}  // namespace
}  // namespace ost::setting_rules_tests
