/*
 * Decides whether typed settings text is acceptable and in what form it is kept. A key's rule
 * comes from spectrum_setting_rule or from the lookup that setting_rules_of returns; read_setting
 * applies that rule, and setting_refusal words the refusal from the same rule. An empty result
 * means refusal from read_setting but free text from a rule lookup, so the two must not be
 * confused.
 */
#include "core/subspec/setting_rules.h"

#include <cmath>
#include <limits>

#include <fmt/xchar.h>

#include "core/spectrum/spectrum_document.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// A number the C readers of stored lists read as typed: no blanks around
// it and no decimal comma.
bool stored_form(std::u16string_view typed) {
    return trim_view(typed).size() == typed.size() && typed.find(u',') == std::u16string_view::npos;
}

}  // namespace

std::optional<SettingValue> read_setting(const SettingRule& rule, std::u16string_view typed) {
    using Kind = SettingRule::Kind;
    if (rule.kind == Kind::choice) {
        // The number comes from the choice list while the typed name itself is kept as the text.
        const std::optional<int32_t> number = kw_choice_number(typed, rule.choices);
        if (!number) return std::nullopt;
        return SettingValue{static_cast<double>(*number), std::u16string(typed)};
    }
    if (rule.kind == Kind::number_pair) {
        // Kept as the program writes them, which the model file reads as
        // the same two numbers.
        const std::optional<std::pair<double, double>> pair = parse_number_pair(typed, true);
        if (!pair) return std::nullopt;
        return SettingValue{
            pair->first, format_shortest_w(pair->first) + u" " + format_shortest_w(pair->second)};
    }
    const std::optional<double> v = parse_typed_number(typed);
    if (!v) return std::nullopt;
    if (rule.kind == Kind::integer) {
        // A fraction such as 2.5 differs from its truncation and is refused. The range test must
        // precede the cast below, which is undefined for a double outside int64_t. Both bounds
        // default to 0, so an integer rule without bounds takes only 0.
        if (*v != std::trunc(*v) || *v < rule.min || *v > rule.max) return std::nullopt;
        return SettingValue{*v, fmt::format(u"{}", static_cast<int64_t>(*v))};
    }
    // Negative zero compares equal to 0 and is refused too.
    if (rule.kind == Kind::nonzero_number && *v == 0) return std::nullopt;
    return SettingValue{*v, stored_form(typed) ? std::u16string(typed) : format_shortest_w(*v)};
}

std::u16string setting_refusal(const SettingRule& rule, std::u16string_view key,
                               std::u16string_view typed) {
    std::optional<std::u16string> said;
    switch (rule.kind) {
        case SettingRule::Kind::integer:
            said = format_message(50127, key, typed, fmt::format(u"{}", rule.min),
                                  fmt::format(u"{}", rule.max));
            break;
        case SettingRule::Kind::number:
            said = format_message(50121, key, typed);
            break;
        case SettingRule::Kind::nonzero_number:
            said = format_message(50128, key, typed);
            break;
        case SettingRule::Kind::choice:
            said = format_message(50129, key, typed, kw_choice_names(rule.choices));
            break;
        case SettingRule::Kind::number_pair:
            said = format_message(50200, key, typed);
            break;
    }
    // Without a formatted message the box still shows the typed text.
    return said.value_or(std::u16string(typed));
}

SettingRuleOf setting_rules_of(const SubSpecPtr& subspec) {
    // The empty function returned here throws std::bad_function_call when called, so test it
    // first.
    if (!side_interface<ISubSpecSettingRules>(subspec)) return {};
    // Capturing the SubSpecPtr by value holds a reference, which keeps the sub-spectrum alive as
    // long as any copy of this function.
    return [subspec](std::u16string_view key) {
        return side_interface<ISubSpecSettingRules>(subspec)->settingRule(key);
    };
}

std::optional<SettingRule> spectrum_setting_rule(std::u16string_view key) {
    using Kind = SettingRule::Kind;
    if (key == channel_price_key || key == u"(mm/s)PerChannel")
        return SettingRule{Kind::nonzero_number};
    // The bounds are those of int32_t, so negative whole numbers pass.
    for (std::u16string_view integer :
         {first_channel_key, last_channel_key, std::u16string_view(u"NumberChannel")})
        if (key == integer)
            return SettingRule{Kind::integer, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max()};
    for (std::u16string_view number :
         {zero_channel_key, price_koe_key, std::u16string_view(u"StdDev"), nonresonant_key,
          temperature_key, std::u16string_view(u"Item"), std::u16string_view(u"Multiple")})
        if (key == number) return SettingRule{Kind::number};
    // Keys match exactly, including case; any other key is free text.
    return std::nullopt;
}

}  // namespace ost
