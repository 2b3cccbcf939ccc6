// What the values of a settings list may be. The property dialog reads a
// typed value by its key's rule: whole (parse_typed_number: blanks around
// it, a decimal comma as the point, nothing after it) and within what the
// setting takes, or refused with a box that says what it takes. Keys
// without a rule hold free text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/subspec/sub_spec.h"

namespace ost {

struct SettingRule {
    enum class Kind {
        integer,         // a whole number from min to max
        number,          // a finite number
        nonzero_number,  // a finite number other than 0
        choice,          // one of the names of `choices`, as written
        number_pair,     // two finite numbers, from and to
    };
    Kind kind = Kind::number;
    int32_t min = 0;
    int32_t max = 0;
    std::u16string_view choices;  // a choice list, "sin:1,cos:0"
};

// A value its rule takes: the number (a choice's number) and the text to
// keep, which the readers of stored lists read as that number: the typed
// text when they do ("1.50"), else the number as the program writes it
// (" 0,5" is kept as "0.5", "4e1" of an integer as "40").
struct SettingValue {
    double number = 0;
    std::u16string text;
};
std::optional<SettingValue> read_setting(const SettingRule& rule, std::u16string_view typed);

// The text of the box that refuses `typed` as the value of `key`: what the
// key takes.
std::u16string setting_refusal(const SettingRule& rule, std::u16string_view key,
                               std::u16string_view typed);

// The rule of a key's value; nothing for free text.
using SettingRuleOf = std::function<std::optional<SettingRule>(std::u16string_view key)>;

// A sub-spectrum whose settings list (ISubSpecProperties) holds values with
// rules.
class ISubSpecSettingRules {
public:
    virtual std::optional<SettingRule> settingRule(std::u16string_view key) const = 0;

protected:
    ~ISubSpecSettingRules() = default;
};

// The rules of a sub-spectrum's settings; empty when it has none.
SettingRuleOf setting_rules_of(const SubSpecPtr& subspec);

// The keys of a spectrum document that its readers take as numbers: the
// calibration (a channel price other than 0, the zero channel), the field
// step, the channel numbers and the count as whole numbers, the deviation,
// the non-resonant part, the temperature and the scaling of the counts.
std::optional<SettingRule> spectrum_setting_rule(std::u16string_view key);

}  // namespace ost
