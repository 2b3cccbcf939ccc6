// Settings of a sub-spectrum kept in a keyword list.
//
// DefaultSubSpecData<S> implements ISubSpecData, ISubSpecProperties and
// ISubSpecSettingRules over the settings list it owns; the settings record S
// (which derives from it) decides what the settings are through four hooks:
//
//   void initSettings(KWList& list);      // defaults into record and list
//   void loadSettings(KWList& list);      // read, repair and clamp after decoding
//   bool rereadSettings(KWList& list);    // after an accepted edit; false keeps the record
//   std::optional<SettingRule> settingRule(std::u16string_view key) const override;
//
// The list keeps the text as read or edited; only the record holds the
// clamped values the model computes with. A new object has an empty list and
// the record's defaults; clone does not copy settings.
//
// DefaultWavePoints and DefaultDataPoints are the two integer records the
// wave and many-state models use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/subspec/setting_rules.h"
#include "core/subspec/sub_spec.h"
#include "core/text/keyword_document.h"

namespace ost {

template <class S>
class DefaultSubSpecData : public ISubSpecData,
                           public ISubSpecProperties,
                           public ISubSpecSettingRules {
public:
    bool init(const SubSpecInitArgs& /*args*/) override {
        self().initSettings(settings_);
        return true;
    }
    bool load(std::u16string_view text) override {
        kw_decode_stored_line(text, settings_);
        self().loadSettings(settings_);
        return true;
    }
    std::u16string save() const override { return kw_encode_line(settings_); }
    // The edit works on a copy, taken over only when the edit is accepted
    // and every setting reads back: a declined or unreadable edit leaves
    // list and record as they were, so the saved text always matches what
    // the model computes with.
    bool editProperties(std::function<bool(KWList&)> edit) override {
        if (!edit) throw std::bad_function_call();
        KWList edited = settings_;
        if (!edit(edited) || !self().rereadSettings(edited)) return false;
        settings_ = std::move(edited);
        return true;
    }

    const KWList& settings() const { return settings_; }

private:
    S& self() { return static_cast<S&>(*this); }

    KWList settings_;
};

// One integer setting of a record: key, default and limits.
struct IntSetting {
    std::u16string_view key;
    int32_t default_value;
    int32_t min;
    int32_t max;
};

// An optional named-choice setting ("WaveView" with "sin:1,cos:0").
struct ChoiceSetting {
    std::u16string_view key;
    int32_t default_value;
    std::u16string_view choices;
};

// The integer settings of a record and the fields that hold them, one per
// setting, in the order they are stored and read.
struct IntSettings {
    std::span<const IntSetting> ints;
    std::span<int32_t* const> fields;
    const ChoiceSetting* choice = nullptr;
    int32_t* choice_field = nullptr;
};

namespace detail {

// Defaults into the fields, then kw_set_int of each in order and
// kw_set_choice of the choice.
void int_settings_init(KWList& list, const IntSettings& s);
// kw_get_int_or of each (clamped into the field), then kw_get_choice_or.
void int_settings_load(KWList& list, const IntSettings& s);
// Each value read whole by its rule (read_setting): a whole number within
// its limits, a choice by its name. Only when all read are the fields
// changed, the values kept in the form load reads, and true returned.
bool int_settings_reread(KWList& list, const IntSettings& s);
// The rule of a key of the settings; nothing for any other key.
std::optional<SettingRule> int_setting_rule(std::span<const IntSetting> ints,
                                            const ChoiceSetting* choice, std::u16string_view key);
std::u16string int_setting_text(int32_t v);

}  // namespace detail

// The wave settings of the density-wave and spin-modulation models. The
// three-argument instances add "WaveView".
template <int... Args>
class DefaultWavePoints : public DefaultSubSpecData<DefaultWavePoints<Args...>>,
                          public ISubSpecDesc {
public:
    static constexpr bool has_wave_view = sizeof...(Args) == 3;

    int32_t qxPoints = 250;
    int32_t HPoints = 50000;
    int32_t DPoints = 500;
    int32_t WaveView = 0;

    std::u16string description() const override { return detail::int_setting_text(qxPoints); }

    void initSettings(KWList& list) { detail::int_settings_init(list, fields().view()); }
    void loadSettings(KWList& list) { detail::int_settings_load(list, fields().view()); }
    bool rereadSettings(KWList& list) { return detail::int_settings_reread(list, fields().view()); }
    std::optional<SettingRule> settingRule(std::u16string_view key) const override {
        return detail::int_setting_rule(ints, has_wave_view ? &wave_view : nullptr, key);
    }

private:
    // Keys in the order they are stored and read.
    static constexpr IntSetting ints[3] = {
        {u"qxPoints", 250, 2, 10000}, {u"DPoints", 500, 10, 1000}, {u"HPoints", 50000, 10, 100000}};
    static constexpr ChoiceSetting wave_view = {u"WaveView", 0, u"sin:1,cos:0"};
    // The fields of the settings; a view lives as long as the object it is
    // taken from.
    struct Fields {
        int32_t* int_fields[3];
        int32_t* choice_field;
        IntSettings view() const {
            return {ints, int_fields, has_wave_view ? &wave_view : nullptr, choice_field};
        }
    };
    Fields fields() { return {{&qxPoints, &DPoints, &HPoints}, &WaveView}; }
};

// A compile-time wide string usable as a template argument.
template <size_t Size>
struct fixed_string {
    char16_t chars[Size]{};
    constexpr fixed_string(const char16_t (&s)[Size]) {
        for (size_t i = 0; i < Size; ++i) chars[i] = s[i];
    }
    constexpr std::u16string_view view() const { return {chars, Size - 1}; }
};

// One integer setting under Key (limits 2 … 10000), the level count of the
// many-state relaxation models.
template <fixed_string Key, int32_t Default>
class DefaultDataPoints : public DefaultSubSpecData<DefaultDataPoints<Key, Default>>,
                          public ISubSpecDesc {
public:
    static constexpr std::u16string_view key = Key.view();

    int32_t points = Default;

    std::u16string description() const override { return detail::int_setting_text(points); }

    void initSettings(KWList& list) {
        int32_t* field = &points;
        detail::int_settings_init(list, {{&setting, 1}, {&field, 1}});
    }
    void loadSettings(KWList& list) {
        int32_t* field = &points;
        detail::int_settings_load(list, {{&setting, 1}, {&field, 1}});
    }
    bool rereadSettings(KWList& list) {
        int32_t* field = &points;
        return detail::int_settings_reread(list, {{&setting, 1}, {&field, 1}});
    }
    std::optional<SettingRule> settingRule(std::u16string_view k) const override {
        return detail::int_setting_rule({&setting, 1}, nullptr, k);
    }

private:
    static constexpr IntSetting setting = {key, Default, 2, 10000};
};

}  // namespace ost
