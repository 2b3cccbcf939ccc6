// Look-ups and edits of keyword lists: the first entry with a key is read or
// changed; removal and prefix operations touch every match.
#include <locale.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/text/keyword_document.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// The locale object is made on the first call and kept for the life of the program, so the static
// is initialized once even with several threads. Number reading then follows "C" rules whatever
// locale the process has set.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

// The ASCII prefix of a value for the C conversions; other characters end
// the number anyway.
std::string ascii_prefix(std::u16string_view s) {
    // The copy is also what gives strtoll_l its closing NUL, which a string view does not promise.
    // "12µ" yields "12".
    std::string out;
    for (char16_t c : s) {
        if (c == 0 || c >= 128) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Walks the items of a choice list; f(name, number) returns true to stop.
template <typename F>
void for_each_choice(std::u16string_view choices, F f) {
    // Without this check an empty list would run the loop once and hand f an empty name with
    // number 0.
    if (choices.empty()) return;
    // The position counts every item, also those with a number of their own: "a,b:7,c" gives a=0,
    // b=7, c=2.
    int32_t pos = 0;
    for (;;) {
        size_t comma = choices.find(u',');
        std::u16string_view item = choices.substr(0, comma);
        size_t colon = item.find(u':');
        std::u16string_view name = item.substr(0, colon);
        int32_t number =
            colon == std::u16string_view::npos ? pos : parse_c_int32(item.substr(colon + 1));
        if (f(name, number)) return;
        // The comma test comes after the call, so the last item is visited too. A closing comma
        // adds an empty name: "a," visits "a" as 0 and "" as 1.
        if (comma == std::u16string_view::npos) return;
        choices.remove_prefix(comma + 1);
        ++pos;
    }
}

}  // namespace

// The pointer leads into the vector: adding or erasing entries may invalidate it, so look the key
// up again after such a change.
KWEntry* kw_find(KWList& list, std::u16string_view key) {
    for (auto& e : list)
        if (e.first == key) return &e;
    return nullptr;
}

const KWEntry* kw_find(const KWList& list, std::u16string_view key) {
    for (const auto& e : list)
        if (e.first == key) return &e;
    return nullptr;
}

bool kw_get_string(const KWList& list, std::u16string_view key, std::u16string* out) {
    const KWEntry* e = kw_find(list, key);
    if (!e) return false;
    *out = e->second.value;
    return true;
}

bool kw_has(const KWList& list, std::u16string_view key) { return kw_find(list, key) != nullptr; }

bool kw_get_double(const KWList& list, std::u16string_view key, double* out) {
    const KWEntry* e = kw_find(list, key);
    if (!e) return false;
    const std::optional<double> v = parse_whole_number(e->second.value, false);
    if (!v) return false;
    *out = *v;
    return true;
}

bool kw_get_int(const KWList& list, std::u16string_view key, int32_t* out) {
    const KWEntry* e = kw_find(list, key);
    if (!e) return false;
    // The copy must outlive the conversion, because `end` points into its buffer.
    std::string s = ascii_prefix(e->second.value);
    char* end = nullptr;
    long long v = strtoll_l(s.c_str(), &end, 10, c_locale());
    // No digit was read, so the value is no number and `out` stays as it was.
    if (end == s.c_str()) return false;
    *out = static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    return true;
}

// Names must match exactly, blanks and case included. When a name occurs twice, the first one
// gives the number.
std::optional<int32_t> kw_choice_number(std::u16string_view name, std::u16string_view choices) {
    std::optional<int32_t> found;
    for_each_choice(choices, [&](std::u16string_view item, int32_t number) {
        if (item != name) return false;
        found = number;
        return true;
    });
    return found;
}

std::u16string kw_choice_names(std::u16string_view choices) {
    std::u16string names;
    for_each_choice(choices, [&](std::u16string_view name, int32_t) {
        if (!names.empty()) names += u", ";
        names += name;
        return false;
    });
    return names;
}

// An absent key leaves `out` alone, while a value outside the list sets it to 0 and still returns
// false. Callers must go by the result.
bool kw_get_choice(const KWList& list, std::u16string_view key, int32_t* out,
                   std::u16string_view choices) {
    const KWEntry* e = kw_find(list, key);
    if (!e) return false;
    const std::optional<int32_t> number = kw_choice_number(e->second.value, choices);
    *out = number.value_or(0);
    return number.has_value();
}

// An existing entry keeps its place in the document, but its flags are replaced, not merged: a
// call with the default 0 clears KW_HIDDEN or KW_READ_ONLY.
void kw_set_string(KWList& list, std::u16string_view key, std::u16string value, uint32_t flags) {
    if (KWEntry* e = kw_find(list, key)) {
        e->second.value = std::move(value);
        e->second.flags = flags;
        return;
    }
    list.emplace_back(std::u16string(key), KWData{std::move(value), flags});
}

void kw_set_int(KWList& list, std::u16string_view key, int32_t value) {
    kw_set_string(list, key, fmt::format(u"{}", value), 0);
}

void kw_set_size(KWList& list, std::u16string_view key, uint64_t value) {
    kw_set_string(list, key, fmt::format(u"{}", value), 0);
}

void kw_set_double(KWList& list, std::u16string_view key, double value) {
    kw_set_string(list, key, format_shortest_w(value), 0);
}

void kw_set_double_transient(KWList& list, std::u16string_view key, double value) {
    kw_set_string(list, key, format_shortest_w(value), KW_TRANSIENT);
}

// A number that no choice has leaves the list unchanged. When several names share the number, the
// first is stored.
void kw_set_choice(KWList& list, std::u16string_view key, int32_t value,
                   std::u16string_view choices) {
    for_each_choice(choices, [&](std::u16string_view name, int32_t number) {
        if (number != value) return false;
        kw_set_string(list, key, std::u16string(name), 0);
        return true;
    });
}

void kw_erase(KWList& list, std::u16string_view key) {
    std::erase_if(list, [&](const KWEntry& e) { return e.first == key; });
}

void kw_set_flags(KWList& list, std::u16string_view key, uint32_t flags) {
    if (KWEntry* e = kw_find(list, key)) e->second.flags = flags;
}

// An empty prefix matches every entry, here and in kw_erase_prefix, where it would empty the list.
void kw_set_flags_prefix(KWList& list, std::u16string_view prefix, uint32_t flags) {
    for (auto& e : list)
        if (std::u16string_view(e.first).starts_with(prefix)) e.second.flags = flags;
}

void kw_erase_prefix(KWList& list, std::u16string_view prefix) {
    std::erase_if(
        list, [&](const KWEntry& e) { return std::u16string_view(e.first).starts_with(prefix); });
}

// A value that cannot be read is overwritten by the default and its flags become 0. Hence the list
// is not const, and reading may change it.
double kw_get_double_or(KWList& list, std::u16string_view key, double def) {
    double v;
    if (kw_get_double(list, key, &v)) return v;
    kw_set_double(list, key, def);
    return def;
}

int32_t kw_get_int_or(KWList& list, std::u16string_view key, int32_t def) {
    int32_t v;
    if (kw_get_int(list, key, &v)) return v;
    kw_set_int(list, key, def);
    return def;
}

int32_t kw_get_choice_or(KWList& list, std::u16string_view key, int32_t def,
                         std::u16string_view choices) {
    int32_t v;
    if (kw_get_choice(list, key, &v, choices)) return v;
    // A default that has no name in `choices` is returned without being stored.
    kw_set_choice(list, key, def, choices);
    return def;
}

}  // namespace ost
