#include "core/subspec/default_sub_spec_data.h"

#include <algorithm>

#include <fmt/xchar.h>

namespace ost::detail {

void int_settings_init(KWList& list, std::span<const IntSetting> ints,
                       const ChoiceSetting* choice) {
    for (const auto& s : ints) *s.field = s.default_value;
    if (choice) *choice->field = choice->default_value;
    for (const auto& s : ints) kw_set_int(list, s.key, *s.field);
    if (choice) kw_set_choice(list, choice->key, *choice->field, choice->choices);
}

void int_settings_load(KWList& list, std::span<const IntSetting> ints,
                       const ChoiceSetting* choice) {
    for (const auto& s : ints)
        *s.field = std::clamp(kw_get_int_or(list, s.key, s.default_value), s.min, s.max);
    if (choice)
        *choice->field =
            kw_get_choice_or(list, choice->key, choice->default_value, choice->choices);
}

bool int_settings_reread(const KWList& list, std::span<const IntSetting> ints,
                         const ChoiceSetting* choice) {
    int32_t values[8];
    if (ints.size() > std::size(values)) return false;
    for (size_t i = 0; i < ints.size(); ++i)
        if (!kw_get_int(list, ints[i].key, &values[i])) return false;
    int32_t chosen = 0;
    if (choice && !kw_get_choice(list, choice->key, &chosen, choice->choices)) return false;
    for (size_t i = 0; i < ints.size(); ++i)
        *ints[i].field = std::clamp(values[i], ints[i].min, ints[i].max);
    if (choice) *choice->field = chosen;
    return true;
}

std::u16string int_setting_text(int32_t v) { return fmt::format(u"{}", v); }

}  // namespace ost::detail
