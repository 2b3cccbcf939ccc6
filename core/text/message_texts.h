// Every text the program's own code shows to the user, by message number
// (tool tips under their command ids, numbered texts from 50000 on), in
// English and Russian, and the formatter that fills in their inserts.
//
// Entry syntax:
//   %1 … %99     insert n; "%1!s!" a text, "%1!u!" an unsigned number, and
//                printf-style flags, width and precision inside the "!…!"
//                ("%1!-8s!", "%2!04u!"); a bare "%1" is "%1!s!"
//   %n  line break      %t  tab      %%  percent sign
//   %0  ends the text   %<other>  the other character itself
// A line end in an entry's source is not a line break: it becomes one
// blank, and only "%n" breaks a line.
//
// The user-interface language is chosen once per process from the
// "Language" setting (0x409 English, 0x419 Russian, 0 the system locale);
// an entry missing in that language falls back to English.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace ost {

enum class UiLanguage : uint32_t { english = 0x409, russian = 0x419 };

// Russian for a locale name beginning with "ru" ("ru_RU.UTF-8", "ru"),
// English for any other.
UiLanguage ui_language_of_locale(std::string_view locale_name);
// The language of the user's locale: the first of LC_ALL, LC_MESSAGES and
// LANG that is set decides.
UiLanguage system_ui_language();
// Applies the "Language" setting: 0x409 English, 0x419 Russian, any other
// value the system locale. Callable from any thread.
void set_ui_language(uint32_t setting);
// The chosen language; the system locale's until set_ui_language is called.
UiLanguage ui_language();

struct MessageEntry {
    uint32_t id;
    std::u16string_view text;
};

// The whole table of a language, sorted by number.
std::span<const MessageEntry> message_table(UiLanguage language);
// The source text of an entry, or nothing when the language lacks it.
std::optional<std::u16string_view> message_source(uint32_t id, UiLanguage language);

using MessageInsert = std::variant<std::u16string_view, uint32_t>;

// Fills the inserts of a source text. Nothing when an insert is missing or
// of the wrong kind, or the syntax is broken.
std::optional<std::u16string> format_message_source(std::u16string_view source,
                                                    std::span<const MessageInsert> inserts);
// Entry `id` in `language` (English when that language lacks it), formatted.
// Nothing when neither has the entry or the inserts do not match.
std::optional<std::u16string> format_message_in(UiLanguage language, uint32_t id,
                                                std::span<const MessageInsert> inserts);

namespace detail {
template <class T>
MessageInsert message_insert(const T& v) {
    if constexpr (std::is_integral_v<T>)
        return static_cast<uint32_t>(v);
    else
        return std::u16string_view(v);
}
}  // namespace detail

namespace detail {
template <class... Args>
std::optional<std::u16string> format_message_of(UiLanguage language, uint32_t id,
                                                const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return format_message_in(language, id, {});
    } else {
        const MessageInsert inserts[] = {detail::message_insert(args)...};
        return format_message_in(language, id, inserts);
    }
}
}  // namespace detail

// Entry `id` in the user-interface language with its inserts: texts
// (std::u16string, std::u16string_view, const char16_t*) for "!s!",
// integers for "!u!". Keeps no state; callable from any thread.
template <class... Args>
std::optional<std::u16string> format_message(uint32_t id, const Args&... args) {
    return detail::format_message_of(ui_language(), id, args...);
}

// Entry `id` in the user-interface language without inserts; empty when
// missing.
inline std::u16string message(uint32_t id) { return format_message(id).value_or(u""); }
// The same in UTF-8, as the engine's error texts are.
std::string message_utf8(uint32_t id);

// The same in English, whatever the language: the texts of menus and
// dialogs, which are in English only.
template <class... Args>
std::optional<std::u16string> format_english_message(uint32_t id, const Args&... args) {
    return detail::format_message_of(UiLanguage::english, id, args...);
}
inline std::u16string english_message(uint32_t id) {
    return format_english_message(id).value_or(u"");
}

}  // namespace ost
