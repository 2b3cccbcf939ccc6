/*
 * Moves integer settings, and an optional named choice, between a keyword list and the record
 * fields that a settings view points to. Initialising writes the defaults to both sides. Loading
 * is lenient, falling back to defaults and clamping, while rereading after an edit is strict and
 * changes nothing unless every value reads. The strict path and the rule lookup build their rules
 * from the same setting tables, so their limits and choices agree.
 */
#include "core/subspec/default_sub_spec_data.h"

#include <algorithm>

#include <fmt/xchar.h>

namespace ost::detail {

namespace {

SettingRule int_rule(const IntSetting& s) { return {SettingRule::Kind::integer, s.min, s.max, {}}; }

SettingRule choice_rule(const ChoiceSetting& c) {
    return {SettingRule::Kind::choice, 0, 0, c.choices};
}

// The value of the first entry of `key`, read by its rule.
std::optional<SettingValue> read_entry(const KWList& list, std::u16string_view key,
                                       const SettingRule& rule) {
    std::u16string text;
    if (!kw_get_string(list, key, &text)) return std::nullopt;
    return read_setting(rule, text);
}

// The first entry of `key` takes `text`, its flags kept.
void keep_text(KWList& list, std::u16string_view key, std::u16string text) {
    if (KWEntry* e = kw_find(list, key)) e->second.value = std::move(text);
}

}  // namespace

void int_settings_init(KWList& list, const IntSettings& s) {
    // Fields pair with settings by position, so the view must supply a field for each integer
    // setting, in the same order.
    for (size_t i = 0; i < s.ints.size(); ++i) *s.fields[i] = s.ints[i].default_value;
    if (s.choice) *s.choice_field = s.choice->default_value;
    for (size_t i = 0; i < s.ints.size(); ++i) kw_set_int(list, s.ints[i].key, *s.fields[i]);
    if (s.choice) kw_set_choice(list, s.choice->key, *s.choice_field, s.choice->choices);
}

void int_settings_load(KWList& list, const IntSettings& s) {
    for (size_t i = 0; i < s.ints.size(); ++i) {
        // The clamped result goes to the field alone: a stored qxPoints of 20000, with limits 2 to
        // 10000, is computed with as 10000.
        const IntSetting& setting = s.ints[i];
        *s.fields[i] = std::clamp(kw_get_int_or(list, setting.key, setting.default_value),
                                  setting.min, setting.max);
    }
    if (s.choice)
        *s.choice_field =
            kw_get_choice_or(list, s.choice->key, s.choice->default_value, s.choice->choices);
}

bool int_settings_reread(KWList& list, const IntSettings& s) {
    // Values wait here until all have read, so a failure in a later setting cannot leave an
    // earlier one changed. With more than eight integer settings the reread returns false.
    SettingValue values[8];
    if (s.ints.size() > std::size(values)) return false;
    for (size_t i = 0; i < s.ints.size(); ++i) {
        std::optional<SettingValue> v = read_entry(list, s.ints[i].key, int_rule(s.ints[i]));
        if (!v) return false;
        values[i] = std::move(*v);
    }
    std::optional<SettingValue> chosen;
    if (s.choice && !(chosen = read_entry(list, s.choice->key, choice_rule(*s.choice))))
        return false;
    // No step from here on can refuse the edit, so fields and list change together.
    for (size_t i = 0; i < s.ints.size(); ++i) {
        *s.fields[i] = static_cast<int32_t>(values[i].number);
        keep_text(list, s.ints[i].key, std::move(values[i].text));
    }
    if (chosen) *s.choice_field = static_cast<int32_t>(chosen->number);
    return true;
}

std::optional<SettingRule> int_setting_rule(std::span<const IntSetting> ints,
                                            const ChoiceSetting* choice, std::u16string_view key) {
    for (const IntSetting& s : ints)
        if (s.key == key) return int_rule(s);
    if (choice && choice->key == key) return choice_rule(*choice);
    return std::nullopt;
}

std::u16string int_setting_text(int32_t v) { return fmt::format(u"{}", v); }

}  // namespace ost::detail
