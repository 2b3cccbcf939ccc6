/*
 * Converts between UTF-16 text, UTF-8 bytes and numbers, and writes numbers for display. Readers
 * clean the text first (blanks, ',' for '.', "×10ⁿ", "±error") and then pass it to one bounded
 * reader that follows the "C" locale; failure is an empty optional, or 0 in the integer readers.
 * Writers go the other way: a printf-style format is handed to fmt, and the result is reworked
 * into "×10ⁿ" or "value±error" form. Broken UTF-8 or UTF-16 becomes U+FFFD in the whole-string
 * converters, while the single-character decoder reports it to its caller. The one lasting state
 * is a "C" locale object made on first use.
 */
#include "core/text/text_utils.h"

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/text/shortest.h"

namespace ost {

// The tail goes first: erasing the front would shift the text and make e point at the wrong place.
// A text of blanks only has b == e == size and ends up empty.
void trim(std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    s.erase(e);
    s.erase(0, b);
}

// A run of blanks is only remembered in `pending` and written as one space when the next character
// arrives. Leading blanks are dropped because out is still empty, trailing ones because nothing
// follows: "  a   b " becomes "a b".
void collapse_spaces(std::u16string& s) {
    std::u16string out;
    out.reserve(s.size());
    bool pending = false;
    for (char16_t c : s) {
        if (is_blank(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(u' ');
        pending = false;
        out.push_back(c);
    }
    s = std::move(out);
}

// The result points into the characters of s, so it lives no longer than they do.
std::u16string_view trim_view(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Neither pattern nor replacement may be a view into s, which changes while they are still in use.
// An empty pattern is refused because it would match everywhere and the loop would not end.
void replace_all(std::u16string& s, std::u16string_view pattern, std::u16string_view replacement) {
    if (pattern.empty()) return;
    size_t pos = 0;
    while ((pos = s.find(pattern, pos)) != std::u16string::npos) {
        s.replace(pos, pattern.size(), replacement);
        // Steps over the inserted text, so a replacement that contains the pattern is not replaced
        // again.
        pos += replacement.size();
    }
}

// One pass: a match that forms when the text closes up stays, so erasing "ab" from "aabb" leaves
// "ab".
void erase_all(std::u16string& s, std::u16string_view pattern) { replace_all(s, pattern, {}); }

// Characters without a case here come back unchanged. 1, 2 and 3 need cases of their own because
// their superscripts lie in Latin-1, outside the run at 0x2070; 4 to 9 are consecutive from
// 0x2074.
char16_t superscript_char(char16_t c) {
    switch (c) {
        case u'0':
            return 0x2070;
        case u'1':
            return 0x00B9;
        case u'2':
            return 0x00B2;
        case u'3':
            return 0x00B3;
        case u'+':
            return 0x207A;
        case u'-':
            return 0x207B;
        case u'=':
            return 0x207C;
        case u'(':
            return 0x207D;
        case u')':
            return 0x207E;
        case u'n':
            return 0x207F;
        default:
            break;
    }
    if (c >= u'4' && c <= u'9') return static_cast<char16_t>(0x2074 + (c - u'4'));
    return c;
}

// Undoes superscript_char and folds the matching subscripts to the same characters, so both x² and
// x₂ read as x2.
char16_t unscript_char(char16_t c) {
    switch (c) {
        case 0x2070:
        case 0x2080:
            return u'0';
        case 0x00B9:
        case 0x2081:
            return u'1';
        case 0x00B2:
        case 0x2082:
            return u'2';
        case 0x00B3:
        case 0x2083:
            return u'3';
        case 0x207A:
        case 0x208A:
            return u'+';
        case 0x207B:
        case 0x208B:
            return u'-';
        case 0x207C:
        case 0x208C:
            return u'=';
        case 0x207D:
        case 0x208D:
            return u'(';
        case 0x207E:
        case 0x208E:
            return u')';
        case 0x207F:
        case 0x2099:
            return u'n';
        default:
            break;
    }
    if (c >= 0x2074 && c <= 0x2079) return static_cast<char16_t>(u'4' + (c - 0x2074));
    if (c >= 0x2084 && c <= 0x2089) return static_cast<char16_t>(u'4' + (c - 0x2084));
    return c;
}

std::u16string to_superscript(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = superscript_char(c);
    return out;
}

namespace {

// Made once and kept for the life of the program; it lets strtod_l read '.' as the decimal point
// whatever locale the process has set.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

// The number at the start of s as the "C" locale reads it (no leading '+');
// with `whole`, only when it is all of s. A value beyond a double's range
// reads as the C library makes it: an underflow zero, an overflow infinity.
std::optional<double> read_c_number(std::u16string_view s, bool whole) {
    // 64 characters and the terminating zero that strtod_l needs.
    char buf[65];
    size_t n = 0;
    for (; n < s.size() && n < 64; ++n) {
        char16_t c = s[n];
        if (c >= 128) break;
        buf[n] = static_cast<char>(c);
    }
    // Stopping early, at a non-ASCII character or after 64, means s was not all read.
    if (whole && n != s.size()) return std::nullopt;
    buf[n] = 0;
    if (n == 0 || buf[0] == '+') return std::nullopt;
    double v = 0;
    auto r = std::from_chars(buf, buf + n, v, std::chars_format::general);
    // Comes before the range check, so an out-of-range number with text after it is refused too:
    // r.ptr is past the number in both cases.
    if (whole && r.ptr != buf + n) return std::nullopt;
    // from_chars leaves v untouched when out of range, so the C library supplies the value:
    // "1e999" gives infinity.
    if (r.ec == std::errc::result_out_of_range) return strtod_l(buf, nullptr, c_locale());
    if (r.ec != std::errc()) return std::nullopt;
    return v;
}

}  // namespace

// Reads a leading number and ignores what follows: "12.5 mm/s" gives 12.5. Blanks in front are not
// skipped and give nothing, so callers trim first where needed.
std::optional<double> parse_double(std::u16string_view s) { return read_c_number(s, false); }

namespace {

// A number in a form the grids show, taken apart: "name=", then "value",
// "value±error" or "(value±error)×10ⁿ".
struct ShownNumber {
    // A view into the input of take_apart, unlike value and error, which own their text; it must
    // not outlive that input.
    std::optional<std::u16string_view> name;  // before the first '='
    std::u16string value;                     // "×10ⁿ" as "en", ',' as '.'
    std::optional<std::u16string> error;      // after '±', ',' as '.'
    bool text_before_parenthesis = false;
};

// Nothing is checked here, the callers parse the pieces. "A=(1.25±0.03)×10³" gives name "A", error
// "0.03" and value "1.25e3"; the error is not scaled by the power of ten.
ShownNumber take_apart(std::u16string_view input) {
    ShownNumber n;
    std::u16string t(input);
    if (size_t eq = t.find(u'='); eq != std::u16string::npos) {
        n.name = input.substr(0, eq);
        t.erase(0, eq + 1);
    }
    if (size_t lp = t.find(u'('); lp != std::u16string::npos) {
        size_t pm = t.find(u'\u00B1', lp + 1);
        if (pm != std::u16string::npos) {
            size_t rp = t.find(u')', pm + 1);
            if (rp != std::u16string::npos) {
                n.error = t.substr(pm + 1, rp - pm - 1);
                n.text_before_parenthesis =
                    !trim_view(std::u16string_view(t).substr(0, lp)).empty();
                // The later part is erased first, so that lp still points at the parenthesis.
                t.erase(pm, rp - pm + 1);
                t.erase(lp, 1);
            }
        }
    } else if (size_t pm = t.find(u'\u00B1'); pm != std::u16string::npos) {
        n.error = t.substr(pm + 1);
        t.erase(pm);
    }
    if (t.size() >= 3) {
        if (size_t x = t.find(u"\u00D710"); x != std::u16string::npos) {
            // The exponent becomes plain digits only when "×10" was found, so other superscripts,
            // as in "5²", stay and end the number.
            t.replace(x, 3, u"e");
            for (auto& c : t) c = unscript_char(c);
        }
    }
    std::replace(t.begin(), t.end(), u',', u'.');
    if (n.error) std::replace(n.error->begin(), n.error->end(), u',', u'.');
    n.value = std::move(t);
    return n;
}

}  // namespace

std::optional<double> parse_whole_number(std::u16string_view s, bool finite) {
    s = trim_view(s);
    if (s.size() >= 65) return std::nullopt;
    // read_c_number refuses '+', so one is taken off here. A second sign is refused, or "+-5"
    // would read as -5.
    if (!s.empty() && s.front() == u'+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) return std::nullopt;
    }
    const std::optional<double> v = read_c_number(s, true);
    // With `finite`, a typed "inf" or "nan" fails, and so does an overflow such as "1e999".
    if (!v || (finite && !std::isfinite(*v))) return std::nullopt;
    return v;
}

// A comma is a decimal point, not a thousands separator: "1,5" is 1.5, while "1,234.5" turns into
// "1.234.5" and is refused.
std::optional<double> parse_typed_number(std::u16string_view s, bool finite) {
    std::u16string t(s);
    std::replace(t.begin(), t.end(), u',', u'.');
    const std::optional<double> v = parse_whole_number(t, finite);
    // A typed zero has no sign: "-0" and an underflow such as "-1e-400" are 0.
    if (v && *v == 0) return 0.0;
    return v;
}

// Splits at the first blank inside the trimmed text. The second part must be one whole number, so
// "1 2 3" gives nothing, and extra blanks between the two are trimmed by the reader.
std::optional<std::pair<double, double>> parse_number_pair(std::u16string_view s, bool typed) {
    const std::u16string_view t = trim_view(s);
    const size_t gap = static_cast<size_t>(std::find_if(t.begin(), t.end(), is_blank) - t.begin());
    if (gap == t.size()) return std::nullopt;
    const auto read = [typed](std::u16string_view n) {
        return typed ? parse_typed_number(n) : parse_whole_number(n, true);
    };
    const std::optional<double> from = read(t.substr(0, gap));
    const std::optional<double> to = read(t.substr(gap));
    if (!from || !to) return std::nullopt;
    return std::pair{*from, *to};
}

// May return one unit less than `most`, when the cut would fall between the halves of a surrogate
// pair.
std::u16string_view text_head(std::u16string_view s, size_t most) {
    if (s.size() <= most) return s;
    if (most > 0 && s[most - 1] >= 0xD800 && s[most - 1] <= 0xDBFF) --most;  // keep pairs whole
    return s.substr(0, most);
}

// The lenient reader: text after the number is ignored. When the part after '=' holds no number
// the raw input is tried, so "12=abc" still gives 12.
std::optional<double> parse_display_number(std::u16string_view input) {
    if (auto v = parse_double(trim_view(take_apart(input).value))) return v;
    return parse_double(input);
}

// The strict reader: the whole value must be a number, and a name, if typed, must match; input
// without '=' is accepted under any name. The error is checked but not returned.
std::optional<double> parse_entered_number(std::u16string_view input, std::u16string_view name) {
    const ShownNumber n = take_apart(input);
    if (n.name && trim_view(*n.name) != name) return std::nullopt;
    // Removing the parenthesis joins what stood around it: "5(1.2±0.1)" would otherwise read as
    // 51.2.
    if (n.text_before_parenthesis) return std::nullopt;
    // An unknown error shows "±—"; a pasted "±inf" reads as well.
    if (n.error && trim_view(*n.error) != no_number && !parse_typed_number(*n.error, false))
        return std::nullopt;
    return parse_typed_number(n.value);
}

namespace {

// The stored texts' numbers: only the first 32 characters count.
std::u16string_view c_number_text(std::u16string_view s) {
    return s.substr(0, std::min<size_t>(s.size(), 32));
}

// Takes a "0x" or "0X" prefix off s: base 16 after one, else 10.
unsigned take_c_base(std::u16string_view& s) {
    if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        s.remove_prefix(2);
        return 16;
    }
    return 10;
}

// The digits of `base` at the start of s up to the first other character.
// No digits, or a value above max, give 0.
uint64_t parse_c_digits(std::u16string_view s, unsigned base, uint64_t max) {
    uint64_t v = 0;
    bool any = false;
    for (char16_t c : s) {
        unsigned d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            break;
        // Tests before multiplying, so v cannot wrap. With max 255 and v 25, the digit 5 passes
        // (250 / 10 = 25) and 6 fails (249 / 10 = 24).
        if (v > (max - d) / base) return 0;
        v = v * base + d;
        any = true;
    }
    return any ? v : 0;
}

// A one-based index typed whole: decimal digits, blanks around them; 0
// when it is not one (or overflows).
uint64_t parse_index(std::u16string_view s) {
    s = trim_view(s);
    // The check is needed because parse_c_digits stops quietly at the first other character, which
    // would let "3x" pass as 3.
    if (s.empty() ||
        !std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        return 0;
    return parse_c_digits(s, 10, UINT64_MAX);
}

}  // namespace

// 0 stands both for a real zero and for unusable text. Trailing text is ignored ("12abc" is 12,
// "0x1F" is 31), but a leading blank gives 0.
uint64_t parse_c_unsigned(std::u16string_view s, uint64_t max) {
    s = c_number_text(s);
    const unsigned base = take_c_base(s);
    return parse_c_digits(s, base, max);
}

int32_t parse_c_int32(std::u16string_view s) {
    s = c_number_text(s);
    const unsigned base = take_c_base(s);
    const bool neg = !s.empty() && s[0] == u'-';
    if (neg) s.remove_prefix(1);
    // The magnitude may reach 2³¹, that of INT32_MIN.
    int64_t v = static_cast<int64_t>(parse_c_digits(s, base, uint64_t(INT32_MAX) + 1));
    if (neg) v = -v;
    // Only +2³¹ is caught here: the magnitude limit admits it for the sake of "-2147483648".
    if (v > INT32_MAX || v < INT32_MIN) return 0;
    return static_cast<int32_t>(v);
}

// Turns one-based text into zero-based indexes, both ends included: "3-7" with a count of at least
// 7 gives {2, 6}.
std::optional<std::pair<size_t, size_t>> parse_index_range(std::u16string_view s, size_t count,
                                                           bool allow_single) {
    uint64_t a, b;
    if (size_t dash = s.find(u'-'); dash != std::u16string_view::npos) {
        a = parse_index(s.substr(0, dash));
        b = parse_index(s.substr(dash + 1));
    } else {
        a = b = parse_index(s);
    }
    // parse_index returns 0 for a malformed part, so this also refuses "3-", "-3" and "1-2-3". b
    // <= count keeps both results valid as indexes.
    if (a < 1 || a > b || b > count) return std::nullopt;
    // Refuses "5-5" as well as "5".
    if (a == b && !allow_single) return std::nullopt;
    return std::pair<size_t, size_t>(a - 1, b - 1);
}

std::string to_utf8(std::u16string_view s) {
    if (s.size() > 2147483647u) throw std::runtime_error("Unsupport string length (>2GB)");
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

// Expects a code point up to 0x10FFFF and does not check it; surrogates have to be replaced
// beforehand, as to_utf8 does. U+20AC gives E2 82 AC.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Needs i < s.size(). On success len is the length of the sequence. On failure it counts the bytes
// before the one that did not fit, at least 1, so a caller can step over them: E2 82 41 gives 2,
// and the 41 is read next as "A". c is meaningful only on success.
bool decode_utf8_at(std::string_view s, size_t i, uint32_t& c, size_t& len) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    const unsigned b0 = p[i];
    len = 1;
    if (b0 < 0x80) {
        c = b0;
        return true;
    }
    // Lead byte: number of continuation bytes and the range of the first.
    int need;
    // The narrowed first ranges below keep out overlong forms (E0, F0), surrogates (ED) and values
    // above 0x10FFFF (F4).
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return false;
    }
    for (int k = 1; k <= need; ++k, ++len) {
        if (i + k >= n) return false;
        const unsigned b = p[i + k];
        if (b < lo || b > hi) return false;  // a maximal invalid part ends here
        c = (c << 6) | (b & 0x3F);
        // The special range holds for the first continuation byte only.
        lo = 0x80, hi = 0xBF;
    }
    return true;
}

// The reverse of the pair arithmetic in to_utf8: 0x1F600 gives D83D DE00.
void append_utf16(std::u16string& out, uint32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

std::u16string from_utf8(std::string_view s) {
    if (s.size() > 2147483647u) throw std::runtime_error("Unsupported string length (>2GB)");
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(s.size());
    for (size_t i = 0, len; i < s.size(); i += len) {
        uint32_t c;
        if (decode_utf8_at(s, i, c, len))
            append_utf16(out, c);
        else
            out.push_back(0xFFFD);  // a broken sequence is replaced as one maximal part
    }
    return out;
}

void throw_errno(int err) {
    std::string msg;
    if (strerrorname_np(err) == nullptr) {
        msg = fmt::format("Unknown error [{}]", err);
    } else {
        char buf[1024];
        // The GNU strerror_r may return a string of its own and leave buf unused, so the returned
        // pointer is read, not buf.
        const char* text = strerror_r(err, buf, sizeof buf);
        std::string_view t(text);
        t = t.substr(0, std::min<size_t>(t.size(), 1023));
        // The library text is in the locale's encoding; keep the message valid UTF-8.
        msg = fmt::format("{} [{}]", to_utf8(from_utf8(t)), err);
    }
    throw std::runtime_error(msg);
}

// "%.3f" becomes "{:.3f}", so what follows '%' must also be valid to fmt, which throws otherwise.
// The value is formatted even when it is not finite, so a bad format fails for every value.
std::u16string format_printf(std::u16string_view format, double v) {
    if (format.empty() || format[0] != u'%') throw std::runtime_error("Invalid format string");
    std::u16string f = u"{:";
    f.append(format.substr(1));
    f.push_back(u'}');
    std::u16string t = fmt::vformat(fmt::basic_string_view<char16_t>(f.data(), f.size()),
                                    fmt::make_format_args<fmt::buffer_context<char16_t>>(v));
    // A value that does not exist is no number ("nan", "inf", "-inf").
    if (!std::isfinite(v)) t = no_number;
    return t;
}

std::u16string format_sci(std::u16string_view format, double v) {
    std::u16string t = format_printf(format, v);
    size_t e = t.find(u'e');
    if (e == std::u16string::npos) return t;
    // Reduces the exponent to its shortest form: '+' goes, then one padding zero, since at least
    // two digits are written. "1.50e+05" ends as "1.50×10⁵", and "e-07" as "×10⁻⁷".
    if (e + 1 < t.size() && t[e + 1] == u'+') t.erase(e + 1, 1);
    if (e + 1 < t.size() && t[e + 1] == u'0') t.erase(e + 1, 1);
    if (e + 2 < t.size() && t[e + 1] == u'-' && t[e + 2] == u'0') t.erase(e + 2, 1);
    t.erase(e, 1);
    for (size_t i = e; i < t.size(); ++i) t[i] = superscript_char(t[i]);
    // Inserted after the loop, which would otherwise raise the "10" as well.
    t.insert(e, u"\u00D710");
    return t;
}

namespace {

constexpr double kLn10 = 2.302585092994046;

// May differ from the exact power in the last bits; format_value_error rounds its results, which
// hides this.
double pow10(double k) { return std::exp(k * kLn10); }

// Halves away from zero.
double round_half_away(double x) { return std::round(x); }

// -0.0 == 0 holds, so a small negative value rounded away prints "0.00" and not "-0.00".
double no_negative_zero(double x) { return x == 0 ? 0.0 : x; }

// The precision and conversion of a "%[width][.precision]conv" format; -1
// and 0 where it has none.
struct PrintfSpec {
    int precision = -1;
    char16_t conv = 0;
};

// Reads "%8.3f" as 3 and 'f'. A flag after '%' leaves the defaults, and conv is filled only along
// with a precision. The bound on p keeps a long digit string from overflowing.
PrintfSpec printf_spec(std::u16string_view format) {
    PrintfSpec spec;
    if (format.empty() || format[0] != u'%') return spec;
    size_t i = 1;
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') ++i;
    if (i < format.size() && format[i] == u'.') {
        ++i;
        int p = 0;
        while (i < format.size() && format[i] >= u'0' && format[i] <= u'9' && p < 1000)
            p = p * 10 + (format[i++] - u'0');
        spec.precision = p;
        spec.conv = i < format.size() ? format[i] : 0;
    }
    return spec;
}

}  // namespace

std::u16string format_value(std::u16string_view format, double v) {
    const std::u16string t = format_printf(format, v);
    // Padding from a width in the format does not count towards the length; the min covers a text
    // without any other character.
    const size_t pad = std::min(t.find_first_not_of(u' '), t.size());
    if (!std::isfinite(v) || t.size() - pad <= static_cast<size_t>(number_place))
        return format_sci(format, v);
    // A fixed form grows with the value: "%.0f" of 1e300 has 301 digits.
    return format_sci(fmt::format(u"%.{}e", std::max(printf_spec(format).precision, 2)), v);
}

// Rounds v to the last digit kept of its error s. With v = 1.23456, s = 0.07 gives "1.23±0.07" and
// s = 0.023 gives "1.235±0.023".
std::u16string format_value_error(double v, double s, std::u16string_view format,
                                  bool honour_format) {
    if (!std::isfinite(v)) return format_sci(format, v);
    // Not a usable error: the value, then "±—".
    if (!std::isfinite(s)) return format_value(format, v) + u"\u00B1" + std::u16string(no_number);
    // No error is shown when it is zero or negative, or more than a million times smaller than the
    // value.
    if (s <= 0 || std::fabs(v) > 1e6 * s) return format_value(format, v);

    // The error is n * 10^k, with d = 10^k, and this relation is kept wherever k changes below.
    double k = std::floor(std::log10(s));
    double d = pow10(k);
    double n = round_half_away(s / d);
    // A leading digit of 1 to 3 is too coarse alone, so a second is kept: 0.023 goes from n = 2, k
    // = -2 to n = 23, k = -3.
    if (n <= 3) {
        k -= 1;
        d = pow10(k);
        n = round_half_away(s / d);
    }

    // An error whose own last digit lies above 10⁴ is written in the
    // exponent form below: the format's digits would make it as long as
    // "170000000000.000".
    if (honour_format && k <= 4) {
        const PrintfSpec spec = printf_spec(format);
        const int p = spec.precision;
        if (p > 0 && spec.conv == u'f') {
            // Only adds digits, up to the format's own: "%.3f" with s = 0.5 turns n = 5, k = -1
            // into n = 500, k = -3, shown as "±0.500".
            if (k > -p) {
                n = n * pow10(k + p);
                k = -p;
                d = pow10(-p);
            }
        } else if (p > 0 && spec.conv == u'e' && v != 0) {
            // The place of the last digit that "%.pe" shows of v: for 1234 and p = 2 it is 3 - 2 =
            // 1, the tens. A zero v has no logarithm and is kept out above.
            double t = std::floor(std::log10(std::fabs(v))) - p;
            if (k > t) {
                n = n * pow10(k - t);
                k = t;
                d = pow10(t);
            }
        }
    }

    // Must follow the changes to k, so that value and error end at the same digit.
    double m = round_half_away(v / d);
    if (std::fabs(k) <= 4) {
        int digits = k < 0 ? static_cast<int>(-k) : 0;
        double V, E;
        if (k < 0) {
            V = m * d;
            E = n * d;
        } else {
            // d comes from exp and may miss a whole number slightly; rounding restores it.
            V = round_half_away(m * d);
            E = round_half_away(n * d);
        }
        return fmt::format(u"{:.{}f}\u00B1{:.{}f}", no_negative_zero(V), digits, E, digits);
    }
    // Value and error share the exponent: v = 1.5e7 with s = 4e5 gives "(150±4)×10⁵".
    std::u16string out = fmt::format(u"({:.0f}\u00B1{:.0f})\u00D710", no_negative_zero(m), n);
    if (k < 0) out.push_back(0x207B);
    out += to_superscript(fmt::format(u"{:.0f}", std::fabs(k)));
    return out;
}

}  // namespace ost
