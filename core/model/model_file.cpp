/*
 * Reads and writes a spectrum model as a list of keyword entries: components with their parameter
 * texts, excluded ranges, locks, colours, expressions and a direction sign. Reading fills a
 * scratch model and four parallel parameter vectors in a fixed order: components, parameter links,
 * locks and colours, expressions, then links to expressions; the target is replaced by moves only
 * after all of that succeeded. Writing first checks names, settings and values against what the
 * reader accepts, then replaces the model's own entries in kept_entries and leaves foreign ones
 * alone. Component and expression numbers in entries start at 1, positions in memory at 0. In a
 * flag byte, bit 1 means free and bit 2 locked.
 */
#include "core/model/model_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/expr/ref_scanner.h"
#include "core/model/distribution_access.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/text/file_write.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// Turns each byte into one UTF-16 unit, which is right only for ASCII. The callers here pass
// formatted numbers and suffix letters; other text has to be converted from UTF-8 properly.
std::u16string widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

constexpr const char* invalid_link = "Invalid reference to a linked variable";

[[noreturn]] void fail_invalid_link() { fail(invalid_link); }

std::string expression_link_message(std::u16string_view expression, std::u16string_view cycle,
                                    const std::filesystem::path& file) {
    // The file part appears only when a path is given, because the reading steps throw without
    // knowing one. An empty cycle means that the expression failed for a reason other than a cycle
    // through it.
    std::string text = invalid_link;
    if (!file.empty()) text += fmt::format(" in \"{}\"", to_utf8(file.u16string()));
    text += fmt::format(": a parameter follows the expression \"{}\", which ", to_utf8(expression));
    if (cycle.empty())
        text += "does not compile";
    else
        text += fmt::format("is on the cycle {}", to_utf8(cycle));
    return text;
}

// The start of a text quoted in a message; settings texts run to hundreds
// of kilobytes.
std::string excerpt(std::u16string_view text) {
    // The count in the message is that of the whole text in UTF-16 units, not of the part shown.
    const std::u16string_view head = text_head(text, 80);
    if (head.size() == text.size()) return to_utf8(text);
    return fmt::format("{}... ({} characters)", to_utf8(head), text.size());
}

// ---- Scanning with the C library's scanf rules for the few patterns the
// reader uses: a blank in a pattern skips any white space, "%d", "%u" and
// "%x" skip leading white space and take a sign.

bool is_space(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The length of the decimal number at the start of s, 0 when none.
std::size_t decimal_length(std::u16string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "INF" and "NaN" match too.
    // The words compared against have to be in small letters.
    const auto word = [&](std::u16string_view w) {
        if (s.size() - i < w.size()) return false;
        for (std::size_t k = 0; k < w.size(); ++k)
            if ((s[i + k] | 0x20) != w[k]) return false;
        return true;
    };
    // "infinity" has to be tried before "inf": otherwise the shorter word would match first and
    // leave "inity" to be read as suffix letters.
    for (std::u16string_view w : {u"infinity", u"inf", u"nan"})
        if (word(w)) return i + w.size();
    std::size_t digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) ++digits;
    if (i < s.size() && s[i] == u'.')
        for (++i; i < s.size() && is_digit(s[i]); ++i) ++digits;
    // Digits are counted on both sides of the point, so ".5" and "5." are numbers, while a lone
    // sign or point is none.
    if (digits == 0) return 0;
    // The exponent is taken only when a digit follows its letter and sign: "1e-3" has length 4,
    // but "1e" and "1e+" have length 1 and leave the rest for the suffix reader.
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-')) ++j;
        if (j < s.size() && is_digit(s[j])) {
            while (j < s.size() && is_digit(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

// A cursor over a text it does not own; the text has to outlive it. A number or run that does not
// match moves the cursor past leading white space at most, but a failed literal leaves it after
// the part that did match, so a caller that wants to try another pattern starts a new Scanner.
class Scanner {
public:
    explicit Scanner(std::u16string_view s) : s_(s) {}

    std::u16string_view rest() const { return s_.substr(i_); }

    void skip_space() {
        while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    }

    // Literal text of a pattern.
    bool literal(std::u16string_view pattern) {
        // Since a blank in the pattern also matches no white space at all, "XRange = " accepts
        // "XRange=1" as well as "XRange  =  1". The other characters have to match exactly, case
        // included.
        for (char16_t c : pattern) {
            if (is_space(c)) {
                skip_space();
                continue;
            }
            if (i_ >= s_.size() || s_[i_] != c) return false;
            ++i_;
        }
        return true;
    }

    // Sign and decimal digits; the magnitude saturates.
    bool unsigned_digits(bool& negative, std::uint64_t& magnitude) {
        skip_space();
        std::size_t j = i_;
        negative = false;
        if (j < s_.size() && (s_[j] == u'+' || s_[j] == u'-')) negative = s_[j++] == u'-';
        if (j >= s_.size() || !is_digit(s_[j])) return false;
        magnitude = 0;
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        for (; j < s_.size() && is_digit(s_[j]); ++j) {
            const unsigned d = s_[j] - u'0';
            // The limit is tested before multiplying, because the product itself could wrap. With
            // 1844674407370955161 read so far, a 5 still fits and gives exactly the maximum, while
            // a 6 saturates. Once saturated, the value stays there for the remaining digits.
            magnitude = magnitude > (max - d) / 10 ? max : magnitude * 10 + d;
        }
        i_ = j;
        return true;
    }

    // "%d"
    bool int32(int& out) {
        bool neg = false;
        std::uint64_t m = 0;
        if (!unsigned_digits(neg, m)) return false;
        // Out-of-range numbers are clamped to the int limits. For "-2147483648" the magnitude
        // exceeds the limit by one, and the clamp then yields just that number without negating a
        // value int cannot hold.
        constexpr std::uint64_t limit = std::numeric_limits<int>::max();
        if (neg)
            out = m > limit ? std::numeric_limits<int>::min() : -static_cast<int>(m);
        else
            out = m > limit ? std::numeric_limits<int>::max() : static_cast<int>(m);
        return true;
    }

    // "%u": a negative number wraps, as strtoul does.
    bool uint32(std::uint32_t& out) {
        bool neg = false;
        std::uint64_t m = 0;
        if (!unsigned_digits(neg, m)) return false;
        // Only the low 32 bits are kept: "-1" becomes 4294967295 and "4294967296" becomes 0.
        // Callers therefore have to check the range of the result.
        out = static_cast<std::uint32_t>(neg ? 0 - m : m);
        return true;
    }

    // "%x"
    bool hex32(std::uint32_t& out) {
        skip_space();
        std::size_t j = i_;
        bool neg = false;
        if (j < s_.size() && (s_[j] == u'+' || s_[j] == u'-')) neg = s_[j++] == u'-';
        // The "0x" is skipped only when a hexadecimal digit follows it. "0xff" reads as 255,
        // whereas "0xg" reads as 0 and leaves "xg".
        if (j + 2 < s_.size() && s_[j] == u'0' && (s_[j + 1] == u'x' || s_[j + 1] == u'X') &&
            hex_digit(s_[j + 2]) >= 0)
            j += 2;
        if (j >= s_.size() || hex_digit(s_[j]) < 0) return false;
        std::uint64_t m = 0;
        // The magnitude saturates before a shift could push bits out at the top; the cast below
        // then keeps the low 32 bits.
        for (; j < s_.size() && hex_digit(s_[j]) >= 0; ++j)
            m = m > (std::numeric_limits<std::uint64_t>::max() >> 4)
                    ? std::numeric_limits<std::uint64_t>::max()
                    : (m << 4) | hex_digit(s_[j]);
        i_ = j;
        out = static_cast<std::uint32_t>(neg ? 0 - m : m);
        return true;
    }

    // A decimal number (sign, digits with a point, exponent; or inf and
    // nan) read whole; no hexadecimal form, whose digits would swallow the
    // suffix letters ("0x1F" is 0 followed by "x1F").
    bool decimal(double& out) {
        const std::u16string_view r = rest();
        const std::size_t n = decimal_length(r);
        // The length is found first because suffix letters may follow the number directly. Of
        // "1.5e2F" only "1.5e2" is converted, and the cursor then stands at the F. It moves only
        // when the conversion succeeded.
        const std::optional<double> v =
            n ? parse_whole_number(r.substr(0, n), false) : std::nullopt;
        if (!v) return false;
        out = *v;
        i_ += n;
        return true;
    }

    // "%N[^stop]": 1 to max characters other than stop.
    bool set_except(char16_t stop, std::size_t max, std::u16string& out) {
        // The stop character is not consumed; the caller matches it with literal() next. That is
        // also how a run cut at max is noticed, since the next character is then not the stop.
        return run_before(max, out, [stop](char16_t c) { return c == stop; });
    }

    // "%Ns": 1 to max characters that are not white space.
    bool word(std::size_t max, std::u16string& out) {
        skip_space();
        return run_before(max, out, [](char16_t c) { return is_space(c); });
    }

private:
    // 1 to max characters before the first that `stops`.
    template <class Stops>
    bool run_before(std::size_t max, std::u16string& out, Stops stops) {
        // On failure `out` keeps its old content. Text longer than max is cut without an error, so
        // a caller that needs the whole of it has to look at rest() afterwards.
        std::size_t j = i_;
        while (j < s_.size() && j - i_ < max && !stops(s_[j])) ++j;
        if (j == i_) return false;
        out.assign(s_.substr(i_, j - i_));
        i_ = j;
        return true;
    }

    std::u16string_view s_;
    std::size_t i_ = 0;
};

// "<prefix> = %d".
bool match_numbered(std::u16string_view key, std::u16string_view pattern, int& n) {
    // Text after the number is ignored, so "XRange = 1 old" matches with n = 1. n is changed only
    // on a match.
    Scanner sc(key);
    return sc.literal(pattern) && sc.int32(n);
}

// The keys of the entries the model owns, for the reader, the writer and
// is_model_entry_key: "Component = n-name", the numbered ones
// "<prefix>n" and "Direction".
constexpr std::u16string_view component_prefix = u"Component = ";
constexpr std::u16string_view xrange_prefix = u"XRange = ";
constexpr std::u16string_view expression_prefix = u"Expression = ";
constexpr std::u16string_view lock_prefix = u"GLock = ";
constexpr std::u16string_view color_prefix = u"Color = ";
// The writer erases and appends all four kinds alike. "Direction" is not among them, because it is
// one unnumbered entry that is set by its key.
constexpr std::u16string_view numbered_prefixes[] = {xrange_prefix, expression_prefix, lock_prefix,
                                                     color_prefix};
constexpr std::u16string_view direction_key = u"Direction";

// "<prefix>n", n written with at least two digits.
std::u16string numbered_key(std::u16string_view prefix, std::size_t n) {
    return std::u16string(prefix) + fmt::format(u"{:02d}", n);
}

// A "Component" key: the name and, when it carries one, the isotope text.
struct ComponentKey {
    std::u16string name;
    // The text between the brackets, without them; empty when with_isotope is false.
    std::u16string isotope;
    bool with_isotope = false;
};

// The most characters one scan takes. An overlong parameter name or suffix is refused, because the
// character expected next does not follow; an overlong component name without brackets is cut.
constexpr std::size_t scan_width = 127;

// Tries the bracketed form first: "Component = 01-Sextet (57Fe)" gives the name "Sextet" and the
// isotope "57Fe". Without complete brackets the rest of the key is the name. The number has to be
// present but is thrown away, as the order of the entries decides the position. `out.name` may
// hold a partial result when the first form fails, and the second form overwrites it.
bool match_component_key(std::u16string_view key, ComponentKey& out) {
    int n = 0;
    {
        Scanner sc(key);
        if (sc.literal(component_prefix) && sc.int32(n) && sc.literal(u"-") &&
            sc.set_except(u'(', scan_width, out.name) && sc.literal(u"(") &&
            sc.set_except(u')', scan_width, out.isotope)) {
            while (!out.name.empty() && is_space(out.name.back())) out.name.pop_back();
            out.with_isotope = true;
            return true;
        }
    }
    Scanner sc(key);
    out.isotope.clear();
    out.with_isotope = false;
    // U+0001 serves as a stop character that a name is not expected to hold, so this takes the
    // rest of the key, an unmatched bracket included: "01-Foo (" gives "Foo (".
    return sc.literal(component_prefix) && sc.int32(n) && sc.literal(u"-") &&
           sc.set_except(u'\x01', scan_width, out.name);
}

// A file without a component is no model: a text of another kind, in
// another encoding, or one that holds only other entries of a model.
bool is_component_key(std::u16string_view key) {
    ComponentKey ck;
    return match_component_key(key, ck);
}

// The key of an entry the writer writes anew each time: a component or a
// numbered entry, in whatever spelling the reader takes.
bool is_written_entry_key(std::u16string_view key) {
    int n = 0;
    return is_component_key(key) ||
           std::any_of(std::begin(numbered_prefixes), std::end(numbered_prefixes),
                       [&](std::u16string_view prefix) { return match_numbered(key, prefix, n); });
}

// Compares what unscript_char makes of each character. The mapping goes one unit to one unit, so
// names of different length cannot match.
bool names_equal(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (unscript_char(a[i]) != unscript_char(b[i])) return false;
    return true;
}

// The items "old=new" of a rename list.
template <class F>
void for_each_rename(std::u16string_view renames, F&& f) {
    // Calls f with views into `renames`, one item at a time, until f returns true. The list "a=b
    // c" yields ("a", "b") and then ("c", ""), so f has to cope with an empty new name.
    std::size_t i = 0;
    while (i < renames.size()) {
        while (i < renames.size() && is_space(renames[i])) ++i;
        if (i >= renames.size()) break;
        std::size_t end = i;
        while (end < renames.size() && !is_space(renames[end])) ++end;
        const std::u16string_view item = renames.substr(i, end - i);
        const std::size_t eq = item.find(u'=');
        if (eq == std::u16string_view::npos) {
            if (f(item, std::u16string_view())) return;
        } else if (f(item.substr(0, eq), item.substr(eq + 1))) {
            return;
        }
        i = end;
    }
}

// Checks the name read for parameter r; may convert the value.
void check_param_name(std::u16string_view read_name, std::u16string_view expected,
                      const ModelAlias* alias, double& value) {
    // Tries in turn the name as read, the alias's new name for it, and the logarithm or
    // exponential of that name. If the program now expects "ln(width)" and the file holds
    // "width=2", the value becomes ln 2, about 0.693. A renamed name stays in effect for the last
    // two tests. The result can be infinite, so the caller has to check it again.
    std::u16string f(read_name);
    if (names_equal(f, expected)) return;
    if (alias) {
        bool renamed = false;
        for_each_rename(alias->param_renames,
                        [&](std::u16string_view from, std::u16string_view to) {
                            if (from != f) return false;
                            f.assign(to.substr(0, std::min(to.size(), scan_width)));
                            renamed = true;
                            // The first item that fits wins; returning true ends the walk, so a
                            // chain of renames in one list is not followed.
                            return true;
                        });
        if (renamed && names_equal(f, expected)) return;
    }
    if (names_equal(u"ln(" + f + u")", expected)) {
        value = std::log(value);
        return;
    }
    if (names_equal(u"exp(" + f + u")", expected)) {
        value = std::exp(value);
        return;
    }
    fail(fmt::format("Parameter name mismatch between program and model file: {}/{}",
                     to_utf8(expected), to_utf8(f)));
}

// A parameter token the reader refuses; the model reader names the entry
// that holds it.
class BadParamValue : public std::runtime_error {
public:
    // A value that is not one finite number followed by the suffixes.
    explicit BadParamValue(std::u16string_view token)
        : BadParamValue("Invalid parameter value", token) {}
    // The token is quoted as an excerpt, since a token can be as long as the text it was cut from.
    BadParamValue(std::string_view what, std::u16string_view token)
        : std::runtime_error(fmt::format("{}: {}", what, excerpt(token))) {}
};

// The suffixes of a parameter token.
struct ParamSuffix {
    bool fixed = false;                           // 'F'
    std::optional<double> lower, upper;           // "B<bound>", "T<bound>"
    // An open mark stands for an infinite bound, which differs from stating none: without mark and
    // number the bound comes from the parameter's description.
    bool lower_open = false, upper_open = false;  // 'b', 't'
    std::optional<PendingLink> link;
};

// Reads the suffixes as written: 'F'; a link "L<factor>*<n>" or
// "L<factor>*<n>.<i>"; 'b' or "B<bound>"; 't' or "T<bound>". Numbers are
// decimal; a bound may be infinite on its own side (a lower one −inf, an
// upper one +inf), not NaN; a factor is finite. A bound at the other
// infinity, which no value meets, is refused; so is a second link, or a
// second number or an open mark beside a number for one bound, which would
// be lost.
ParamSuffix read_suffix(std::u16string_view suffix, std::u16string_view token) {
    // The letters may come in any order. "FL2*0.3B0t" gives a fixed parameter, a link with factor
    // 2 to parameter 3 of its own component, a lower bound of 0 and an open upper bound. A factor
    // and a bound are read as decimals, but the source numbers as integers, as "0.3" would
    // otherwise pass for one number.
    ParamSuffix out;
    Scanner sc(suffix);
    const auto second_bound = [&](bool lower) {
        return BadParamValue(lower ? "A second lower bound of one parameter"
                                   : "A second upper bound of one parameter",
                             token);
    };
    while (!sc.rest().empty()) {
        const char16_t c = sc.rest().front();
        // Consumes the character just looked at. The suffix comes from Scanner::word and so holds
        // no white space, of which literal() would skip a whole run.
        sc.literal(std::u16string_view(&c, 1));
        switch (c) {
            case u'F':
                out.fixed = true;
                break;
            case u'b':
            case u't': {
                const bool lower = c == u'b';
                // Only a number for the same bound is refused here. A repeated mark such as "bb"
                // loses nothing and passes.
                if (lower ? out.lower : out.upper) throw second_bound(lower);
                (lower ? out.lower_open : out.upper_open) = true;
                break;
            }
            case u'B':
            case u'T': {
                const bool lower = c == u'B';
                std::optional<double>& bound = lower ? out.lower : out.upper;
                if (bound || (lower ? out.lower_open : out.upper_open)) throw second_bound(lower);
                double v = 0;
                if (!sc.decimal(v) || std::isnan(v)) throw BadParamValue(token);
                if (v == (lower ? 1 : -1) * std::numeric_limits<double>::infinity())
                    throw BadParamValue(lower ? "The lower bound of a parameter lies at +infinity"
                                              : "The upper bound of a parameter lies at -infinity",
                                        token);
                bound = v;
                break;
            }
            case u'L': {
                if (out.link) throw BadParamValue("A second link of one parameter", token);
                PendingLink p;
                std::uint32_t source = 0;
                if (!sc.decimal(p.factor) || !std::isfinite(p.factor) || !sc.literal(u"*") ||
                    !sc.uint32(source))
                    throw BadParamValue(token);
                p.source = source;
                p.kind = 2;  // an expression, unless a parameter index follows
                // Component and expression numbers count from 1, with 0 for the component itself,
                // whereas the parameter index after the point counts from 0. Whether the source
                // exists is checked later, when all components and expressions are known.
                if (sc.literal(u".")) {
                    std::uint32_t param = 0;
                    if (!sc.uint32(param)) throw BadParamValue(token);
                    p.kind = 1;
                    p.source_param = param;
                }
                out.link = p;
                break;
            }
            default:
                throw BadParamValue(token);
        }
    }
    return out;
}

// Reads one token "name=value" with its suffixes into slot r, which has to lie within the sizes of
// both `set` and the sub-spectrum. "pos=1.5FB0" stores 1.5, clears the free flag and sets the
// lower bound to 0. Parameters are matched by order, and the name only confirms that the right one
// is being read.
void read_param_token(std::u16string_view token, const ISubSpec& subspec, std::size_t r,
                      const ModelAlias* alias, ParamSet& set) {
    Scanner sc(token);
    std::u16string name, suffix;
    double value = 0;
    const bool ok = sc.set_except(u'=', scan_width, name) && sc.literal(u"=") && sc.decimal(value);
    if (!ok) fail(fmt::format("Invalid parameter format: {}", excerpt(token)));
    // "1.00000000000000!e-01" is no 1 with flags, "-nan" no value.
    if (!sc.word(scan_width, suffix) && !sc.rest().empty()) throw BadParamValue(token);
    // Something is left over here when the suffix is longer than scan_width; reading only its
    // first part would lose bounds or links.
    if (!std::isfinite(value) || !sc.rest().empty()) throw BadParamValue(token);
    const ParamSuffix x = read_suffix(suffix, token);

    const ParamDesc& desc = subspec.paramDesc(r);
    check_param_name(name, desc.name_view(), alias, value);
    if (!std::isfinite(value)) throw BadParamValue(token);  // ln(0), exp(1000)

    set.values[r] = value;
    // The lock bit is not part of a token; read_locks_and_colors adds it to the flags later.
    set.flags[r] = x.fixed ? 0 : 1;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The open mark comes first, then the stated number, then the description. "B5" alone, with a
    // description whose maximum is 3, therefore gives 5 above 3 and is refused below.
    set.lower[r] = x.lower_open ? -inf : x.lower.value_or(desc.min);
    set.upper[r] = x.upper_open ? inf : x.upper.value_or(desc.max);
    const bool bounded = x.lower || x.upper || x.lower_open || x.upper_open;
    if (bounded && set.lower[r] > set.upper[r])
        throw BadParamValue("The lower bound of a parameter lies above its upper bound", token);
    if (x.link) {
        PendingLink p = *x.link;
        // Only the parameter index is known here; read_component fills in the component once its
        // position is fixed.
        p.own_param = r;
        set.links.push_back(p);
    }
}

// Start values that are not finite (a field guessed from an isotope
// without magnetic constants is inf) become 0 within the parameter's
// bounds: a model holds only values its file can hold.
void make_starts_finite(const ISubSpec& s, std::span<double> values) {
    // NaN is replaced like an infinity. With bounds 5 to 10 the start becomes 5, with -3 to -1 it
    // becomes -1, and with 0 inside the bounds it becomes 0.
    for (std::size_t i = 0; i < values.size() && i < s.paramCount(); ++i) {
        if (std::isfinite(values[i])) continue;
        const ParamDesc& d = s.paramDesc(i);
        double v = 0;
        if (v < d.min) v = d.min;
        if (v > d.max) v = d.max;
        // Moving 0 onto a bound may itself give an infinity if the description's bound is one; 0
        // is then the last resort.
        values[i] = std::isfinite(v) ? v : 0;
    }
}

// Existing entries are kept and new ones start as zero. The four vectors have to stay equally
// long, because one index addresses all of them.
void resize_set(ParamSet& set, std::size_t n) {
    set.values.resize(n);
    set.lower.resize(n);
    set.upper.resize(n);
    set.flags.resize(n);
}

// ---- Writing

std::u16string param_suffix(const ParamDesc& desc, const SubModel& sub, std::size_t i,
                            std::uint8_t flag, double lower, double upper) {
    // Writes the suffixes in the order fixed, link, lower bound, upper bound. Only bit 1 of the
    // flag is looked at; a lock is written as an entry of its own.
    std::string s;
    if (!(flag & 1)) s += 'F';
    if (i < sub.links.size()) {
        const ParamLink& link = sub.links[i];
        if (const ParamRef* ref = link.param_source()) {
            // A link within the component is written as 0, so that it stays within the component
            // when the text is read at another position. Another source is written as its position
            // plus 1: a link to parameter 3 of the component at position 1, with factor 1, gives
            // "L1*2.3".
            const std::size_t n = ref->position == sub.position ? 0 : ref->position + 1;
            s += fmt::format("L{}*{}.{}", format_sixteen_digits(link.factor), n, ref->param);
        } else if (const std::size_t* e = link.expression_source()) {
            s += fmt::format("L{}*{}", format_sixteen_digits(link.factor), *e + 1);
        }
    }
    // A bound equal to the description's is left out and comes back from there on reading. A NaN,
    // or an infinity on the wrong side, writes nothing either, since read_suffix would refuse it.
    if (!(lower == desc.min)) {
        if (lower == -std::numeric_limits<double>::infinity())
            s += 'b';
        else if (std::isfinite(lower))
            s += 'B' + format_sixteen_digits(lower);
    }
    if (!(upper == desc.max)) {
        if (upper == std::numeric_limits<double>::infinity())
            s += 't';
        else if (std::isfinite(upper))
            s += 'T' + format_sixteen_digits(upper);
    }
    return widen(s);
}

bool has_line_break(std::u16string_view s) {
    return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// A component key that the keyword reader and the key patterns give back
// as the same sub-spectrum name.
bool component_key_reads_back(const std::u16string& key, std::u16string_view name) {
    // Besides the characters refused outright, a double space matters as well: if collapse_spaces
    // changes the key, the name would come back different.
    if (key.find(u':') != std::u16string::npos || has_line_break(key)) return false;
    std::u16string collapsed(key);
    collapse_spaces(collapsed);
    if (collapsed != key) return false;
    ComponentKey parsed;
    if (!match_component_key(key, parsed)) return false;
    // The name is put together again from its parsed parts, with one space before the bracket.
    // "Sextet(57Fe)" is refused this way, because it would come back as "Sextet (57Fe)"; so is a
    // name longer than scan_width, which would come back cut.
    if (parsed.with_isotope) return parsed.name + u" (" + parsed.isotope + u")" == name;
    return parsed.name == name;
}

// Refuses, before anything is written, what would not read back.
void check_writable(const SpectrumModel& model) {
    for (const SubModelPtr& sp : model.subspecs) {
        const ISubSpec& s = *sp->subspec;
        const std::u16string name = s.name();
        // The key has to be built exactly as write_model_entries builds it; otherwise this would
        // test a different key from the one stored.
        const std::u16string key = numbered_key(component_prefix, sp->position + 1) + u"-" + name;
        if (!component_key_reads_back(key, name))
            fail(fmt::format(
                "Can't write the model: the subspectrum name \"{}\" would not read back",
                to_utf8(name)));
        if (const auto* data = dynamic_cast<const ISubSpecData*>(&s)) {
            // The settings travel as a single token after "extradata=". Blanks and tabs separate
            // tokens in parse_subspec_params, so one inside would turn the rest of the settings
            // into a parameter.
            const std::u16string text = data->save();
            if (text.find_first_of(u" \t\r\n") != std::u16string::npos)
                fail(fmt::format("Can't write the model: the settings of \"{}\" hold white space",
                                 to_utf8(name)));
        }
        for (std::size_t i = 0; i < sp->param_count; ++i) {
            // The reader ends a name at the first '=' and a token at the first blank, and it needs
            // at least one character for the name.
            const std::u16string_view p = s.paramDesc(i).name_view();
            if (p.empty() || p.find_first_of(u"= \t\r\n") != std::u16string_view::npos)
                fail(
                    fmt::format("Can't write the model: the parameter name \"{}\" of \"{}\" would "
                                "not read back",
                                to_utf8(p), to_utf8(name)));
        }
    }
    for (const ModelExpression& e : model.expressions)
        if (!expression_entry_reads_back(e.name, e.text))
            fail(fmt::format("Can't write the model: the expression \"{}\" would not read back",
                             to_utf8(e.name)));
}

// Refuses, before anything is written, values the reader would refuse: a
// parameter that follows no link holds a finite value, a link's factor is
// finite, and no lower bound lies above its upper bound.
void check_values_writable(const SpectrumModel& model, std::span<const double> values,
                           std::span<const double> lower, std::span<const double> upper) {
    for (const SubModelPtr& sp : model.subspecs) {
        const SubModel& sub = *sp;
        for (std::size_t i = 0; i < sub.param_count; ++i) {
            const std::size_t g = sub.first_param + i;
            // `links` may be shorter than the parameter list; a parameter without an entry there
            // counts as free of links. A linked value need not be finite, because
            // subspec_param_text writes 0 for it and the link gives the value again.
            const bool linked = i < sub.links.size() && !sub.links[i].is_free();
            // Named only in the message of a value refused.
            const auto param = [&] { return to_utf8(model.param_ref_text(sub, i)); };
            if (!linked && !std::isfinite(values[g]))
                fail(fmt::format("Can't write the model: the value of {} is not a finite number",
                                 param()));
            if (linked && !std::isfinite(sub.links[i].factor))
                fail(fmt::format(
                    "Can't write the model: the link factor of {} is not a finite number",
                    param()));
            if (lower[g] > upper[g])
                fail(
                    fmt::format("Can't write the model: the lower bound of {} ({}) lies above "
                                "its upper bound ({})",
                                param(), shown(lower[g]), shown(upper[g])));
        }
    }
}

}  // namespace

// The base class is initialised before the members, so the message is built while the arguments
// still hold their text; only then are they moved.
ExpressionLinkError::ExpressionLinkError(std::u16string expression, std::u16string cycle,
                                         std::filesystem::path file)
    : std::runtime_error(expression_link_message(expression, cycle, file)),
      expression_(std::move(expression)),
      cycle_(std::move(cycle)),
      file_(std::move(file)) {}

// Makes a new error instead of changing this one, because the message is fixed when the base class
// is built. load() uses it to add the path, which the reading steps do not know.
ExpressionLinkError ExpressionLinkError::in_file(std::filesystem::path file) const {
    return ExpressionLinkError(expression_, cycle_, std::move(file));
}

// "Direction" has to match exactly, while the other keys are recognised in any spelling the
// scanning patterns accept.
bool is_model_entry_key(std::u16string_view key) {
    return is_written_entry_key(key) || key == direction_key;
}

bool is_xrange_key(std::u16string_view key) {
    int n = 0;
    return match_numbered(key, xrange_prefix, n);
}

namespace {

// The range an exclusion-range entry's value stores: two finite numbers
// read whole, or nothing.
std::optional<XRange> stored_xrange(std::u16string_view value) {
    const std::optional<std::pair<double, double>> pair = parse_number_pair(value, false);
    if (!pair) return std::nullopt;
    return XRange{pair->first, pair->second};
}

}  // namespace

KWList unread_xranges(const KWList& list) {
    // Collects copies of the entries that read_components passes over without an error, so that a
    // caller can tell the user which ranges were lost.
    KWList out;
    for (const KWEntry& e : list)
        if (is_xrange_key(e.first) && !stored_xrange(e.second.value)) out.push_back(e);
    return out;
}

void require_model_entries(const KWList& list, const std::filesystem::path& path) {
    if (std::any_of(list.begin(), list.end(),
                    [](const KWEntry& e) { return is_component_key(e.first); }))
        return;
    // The built-in English text is used when format_message gives none.
    fail(
        to_utf8(format_message(50110, path.u16string()).value_or(u"The file is not a model file")));
}

// ---- Parameter lists

ParamSet parse_subspec_params(std::u16string_view text, const SubSpecPtr& subspec,
                              const ModelAlias* alias) {
    // Reads tokens separated by blanks or tabs, giving them to the parameters in order. Too many
    // tokens are an error; parameters without one keep their start value. The sub-spectrum itself
    // is changed as well, since its settings are loaded into it, so a failure can leave it half
    // set up.
    ISubSpec& s = *subspec;
    ParamSet set;
    resize_set(set, s.paramCount());
    // Start values are filled in before any token is read, because a text may list fewer
    // parameters than the sub-spectrum has.
    s.initialGuess(SpectrumEstimate(), set.values);
    make_starts_finite(s, set.values);
    std::size_t r = 0;
    bool settings_read = false;
    // Notes that settings were present even when the sub-spectrum has no use for them; the token
    // is then skipped.
    const auto read_settings = [&](std::u16string_view settings) {
        settings_read = true;
        if (auto* data = side_interface<ISubSpecData>(subspec)) {
            if (!data->load(settings))
                fail(fmt::format("Invalid parameter format: {}", excerpt(settings)));
            // Loading settings can change the number of parameters, so the set has to follow
            // before the next token is stored. For the same reason the loops below ask
            // paramCount() anew each time. Settings that add parameters have to stand before the
            // tokens of those parameters.
            resize_set(set, s.paramCount());
        }
    };

    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != u' ' && text[end] != u'\t') ++end;
        // Reached only when nothing but blanks was left at the end of the text.
        if (end == i) break;
        const std::u16string_view token = text.substr(i, end - i);
        i = end;

        constexpr std::u16string_view settings_key = u"extradata=";
        if (token.size() >= settings_key.size() && token.starts_with(settings_key)) {
            read_settings(token.substr(settings_key.size()));
            continue;
        }
        if (r >= s.paramCount())
            fail(fmt::format("Parameter count mismatch between program and model file: {}/{}", r,
                             s.paramCount()));
        read_param_token(token, s, r, alias, set);
        ++r;
    }
    // Parameters the text does not mention are held fixed, with the description's bounds, in
    // contrast to a token without 'F', which makes its parameter free.
    for (; r < s.paramCount(); ++r) {
        const ParamDesc& desc = s.paramDesc(r);
        set.lower[r] = desc.min;
        set.upper[r] = desc.max;
        set.flags[r] = 0;
    }
    if (IDistribution* d = as_distribution(subspec.get()); d && dist_point_count(*d) == 0)
        fail("Invalid distribution parameters");
    // Settings the text does not carry read as the empty text the writer
    // will store for them, so that the sub-spectrum holds what its saved
    // file reads back as.
    if (!settings_read) read_settings({});
    return set;
}

void load_subspec_params(std::u16string_view text, const SubSpecPtr& subspec,
                         std::vector<double>& values, std::vector<std::uint8_t>& flags,
                         std::vector<double>& lower, std::vector<double>& upper,
                         std::vector<PendingLink>& links, const ModelAlias* alias) {
    // The whole text is parsed before anything is appended, so an error leaves the caller's
    // vectors as they were. All four grow by the same count, and the links still lack their
    // own_component.
    ParamSet set = parse_subspec_params(text, subspec, alias);
    values.insert(values.end(), set.values.begin(), set.values.end());
    flags.insert(flags.end(), set.flags.begin(), set.flags.end());
    lower.insert(lower.end(), set.lower.begin(), set.lower.end());
    upper.insert(upper.end(), set.upper.begin(), set.upper.end());
    for (PendingLink& p : set.links) links.push_back(p);
}

ParamSet default_subspec_params(const ISubSpec& s, const SpectrumEstimate& estimate) {
    const std::size_t n = s.paramCount();
    ParamSet set;
    // Parameters that the guess leaves alone start at 0.
    set.values.assign(n, 0.0);
    s.initialGuess(estimate, set.values);
    make_starts_finite(s, set.values);
    set.flags.resize(n);
    set.lower.resize(n);
    set.upper.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ParamDesc& d = s.paramDesc(i);
        // A new sub-spectrum takes its free flags from the description, unlike one read from a
        // text, where 'F' decides.
        set.flags[i] = d.freeByDefault ? 1 : 0;
        set.lower[i] = d.min;
        set.upper[i] = d.max;
    }
    return set;
}

std::u16string subspec_param_text(const SubModel& sub, std::span<const double> values,
                                  std::span<const std::uint8_t> flags,
                                  std::span<const double> lower, std::span<const double> upper) {
    const ISubSpec& s = *sub.subspec;
    // The result looks like "Sextet: extradata=... pos=0.1 width=0.3B0". The name and its colon
    // are for callers that want the whole text; write_model_entries cuts them off, since the key
    // carries the name.
    std::u16string out = s.name() + u':';
    if (const auto* data = dynamic_cast<const ISubSpecData*>(&s))
        out += u" extradata=" + data->save();
    for (std::size_t i = 0; i < sub.param_count; ++i) {
        // Index i counts within the component, g within the vectors that hold all components one
        // after another.
        const std::size_t g = sub.first_param + i;
        const ParamDesc& desc = s.paramDesc(i);
        // A linked value is computed from its link again after reading; one
        // that is not finite (a link to 1/0) is written as 0, which reads.
        const bool linked = i < sub.links.size() && !sub.links[i].is_free();
        out += u' ';
        out += desc.name_view();
        out += u'=';
        out += widen(format_sixteen_digits(linked && !std::isfinite(values[g]) ? 0.0 : values[g]));
        out += param_suffix(desc, sub, i, flags[g], lower[g], upper[g]);
    }
    return out;
}

// split_name_value undoes this at the first '=', so the name must not contain one, while the text
// may.
std::u16string expression_entry_text(const ModelExpression& e) { return e.name + u'=' + e.text; }

// Trims only the two outer ends of "name=text": the name "  a " with the text " b  " becomes "a "
// and " b". Blanks next to the '=' stay.
void expression_as_read(std::u16string& name, std::u16string& text) {
    std::size_t lead = 0;
    while (lead < name.size() && is_blank(name[lead])) ++lead;
    name.erase(0, lead);
    while (!text.empty() && is_blank(text.back())) text.pop_back();
}

// An '=' in the name would move the split and push part of the name into the text.
bool expression_entry_reads_back(std::u16string_view name, std::u16string_view text) {
    return name.find(u'=') == std::u16string_view::npos && !has_line_break(name) &&
           !has_line_break(text);
}

void split_name_value(std::u16string_view text, std::u16string& name, std::u16string& value) {
    // "a=b=c" gives the name "a" and the value "b=c". Without an '=' the whole text is the value
    // and the name is empty, which is how an unnamed expression is read.
    const std::size_t eq = text.find(u'=');
    if (eq == std::u16string_view::npos) {
        name.clear();
        value.assign(text);
        return;
    }
    name.assign(text.substr(0, eq));
    value.assign(text.substr(eq + 1));
}

// ---- Reading a model

namespace {

// A model read into scratch storage, to be taken over only once all of it
// read.
struct ReadModel {
    SpectrumModel model;
    std::vector<double> values, lower, upper;
    std::vector<std::uint8_t> flags;

    // Hands the read, with `entries` kept, to `into` and the vectors.
    void move_into(KWList&& entries, SpectrumModel& into, std::vector<double>& v,
                   std::vector<std::uint8_t>& fl, std::vector<double>& lo,
                   std::vector<double>& hi) {
        // The entries have to go into the scratch model before that model replaces `into`.
        // parse_model_file passes the kept_entries of `into` itself, and these would be
        // overwritten first in the other order.
        model.kept_entries = std::move(entries);
        into = std::move(model);
        v = std::move(values);
        fl = std::move(flags);
        lo = std::move(lower);
        hi = std::move(upper);
    }
};

// The parameter vectors a read appends to.
struct ParamColumns {
    // Components append equal counts to all four, so first_param + i addresses the same parameter
    // in each.
    std::vector<double>& values;
    std::vector<std::uint8_t>& flags;
    std::vector<double>& lower;
    std::vector<double>& upper;
};

// What the component entries leave for the later steps.
struct ComponentReads {
    std::vector<XRange> ranges;
    // Links wait here until the whole list is read, because a component may link to one that comes
    // after it or to an expression.
    std::vector<PendingLink> pending;
    RefRenames renames;
    boost::container::flat_set<std::uint32_t> colors;  // in use so far
};

// The isotope a component key names; the table's first when it names none.
const Isotope* component_isotope(const ComponentKey& ck) {
    if (!ck.with_isotope) return &isotope_at(0);
    const Isotope* iso = isotope_find(ck.isotope);
    if (!iso) fail(fmt::format("Isotope not found: {}", to_utf8(ck.isotope)));
    return iso;
}

// Renames of the alias's old parameter names in references to component P.
// A reference that names a parameter of this type is current already and
// stays.
void note_alias_renames(const ModelAlias& alias, const ISubSpec& s, std::size_t P,
                        RefRenames& renames) {
    // Compares like check_param_name, through names_equal.
    const auto current = [&](std::u16string_view name) {
        for (std::size_t k = 0; k < s.paramCount(); ++k)
            if (names_equal(name, s.paramDesc(k).name_view())) return true;
        return false;
    };
    for_each_rename(alias.param_renames, [&](std::u16string_view from, std::u16string_view to) {
        // The position counts from 0, as param_ref_text shows it. For the second component, an
        // item "old=new" is stored as "1:old" to "1:new", so the same old name in another
        // component is not touched.
        if (!current(from)) renames[fmt::format(u"{}:{}", P, from)] = fmt::format(u"{}:{}", P, to);
        return false;
    });
}

void read_component(const KWEntry& entry, const ComponentKey& ck, SpectrumModel& m,
                    const ParamColumns& cols, ComponentReads& reads) {
    SubSpecPtr s = create_subspec(ck.name, component_isotope(ck));
    if (!s) fail(fmt::format("Model not found: {}", to_utf8(ck.name)));
    const ModelAlias* alias = lookup_model_alias(model_aliases, ck.name);
    // The lookup returns the end of the table when the name has no alias; null is easier for the
    // callees to test.
    if (alias == model_aliases.data() + model_aliases.size()) alias = nullptr;

    std::vector<PendingLink> links;
    // Only a refused value is given the entry's key here. Other failures, such as a mismatch of
    // names or counts, pass on with their own text.
    try {
        load_subspec_params(entry.second.value, s, cols.values, cols.flags, cols.lower, cols.upper,
                            links, alias);
    } catch (const BadParamValue& e) {
        fail(fmt::format("{} (in the line \"{}\")", e.what(), to_utf8(entry.first)));
    }

    // The component is appended at the end of this function, so the current size is the position
    // it will get.
    const std::size_t P = m.subspecs.size();
    if (alias && !alias->param_renames.empty()) note_alias_renames(*alias, *s, P, reads.renames);
    for (PendingLink& p : links) {
        p.own_component = P;
        // Source 0 means this component. It becomes a number counted from 1 like the others: the
        // third component has P = 2 and gets source 3. An expression number of 0 has no such
        // meaning and is refused when it is resolved.
        if (p.kind == 1 && p.source == 0) p.source = P + 1;
        reads.pending.push_back(p);
    }
    // A provisional colour, chosen with the ones already in use in view. A "Color" entry read
    // later replaces it.
    const std::uint32_t color = choose_subspec_color(reads.colors);
    reads.colors.insert(color);
    m.subspecs.push_back(std::make_shared<SubModel>(s, color));
}

// The sub-spectra of the "Component" entries, in the list's order, and the
// "XRange" entries.
void read_components(const KWList& list, SpectrumModel& m, const ParamColumns& cols,
                     ComponentReads& reads) {
    // Positions follow the order of the list and not the numbers in the keys. If "Component =
    // 05-..." comes first, it is component 1 for links, locks and colours.
    for (const KWEntry& entry : list) {
        ComponentKey ck;
        if (match_component_key(entry.first, ck)) {
            read_component(entry, ck, m, cols, reads);
            continue;
        }
        if (!is_xrange_key(entry.first)) continue;
        if (const std::optional<XRange> xr = stored_xrange(entry.second.value))
            reads.ranges.push_back(*xr);
    }
}

// Parameter links to their source parameters, which must exist.
void resolve_param_links(SpectrumModel& m, const std::vector<PendingLink>& pending) {
    for (const PendingLink& p : pending) {
        if (p.kind != 1) continue;
        // After read_component a parameter link has a source of at least 1, and the test for 0
        // also protects the subtraction below. A negative number in the text has wrapped to a very
        // large one and is refused by the same line.
        if (p.source == 0 || p.source > m.subspecs.size()) fail_invalid_link();
        const SubModel& src = *m.subspecs[p.source - 1];
        if (p.source_param >= src.param_count) fail_invalid_link();
        m.subspecs[p.own_component]->links[p.own_param] =
            ParamLink{ParamRef{static_cast<std::size_t>(p.source - 1),
                               static_cast<std::size_t>(p.source_param)},
                      p.factor};
    }
}

// "GLock" entries lock every parameter of their component; "Color" entries
// set its colour.
void read_locks_and_colors(KWList& list, SpectrumModel& m, std::vector<std::uint8_t>& fl) {
    // Numbers outside 1 to count are ignored without an error, since a stray lock or colour entry
    // need not keep a model from loading.
    const std::size_t count = m.subspecs.size();
    for (const KWEntry& entry : list) {
        int n = 0;
        if (match_numbered(entry.first, lock_prefix, n)) {
            if (n >= 1 && static_cast<std::size_t>(n) <= count) {
                if (entry.second.value == u"1") {
                    const SubModel& sub = *m.subspecs[n - 1];
                    // The lock bit is added next to the free bit, so what was free before the lock
                    // remains known.
                    for (std::size_t i = 0; i < sub.param_count; ++i) fl[sub.first_param + i] |= 2;
                }
                continue;
            }
        }
        if (match_numbered(entry.first, color_prefix, n) && n >= 1 &&
            static_cast<std::size_t>(n) <= count) {
            Scanner sc(entry.second.value);
            std::uint32_t c = 0;
            // A value that is no hexadecimal number leaves the colour chosen in read_component.
            if (sc.hex32(c)) m.subspecs[n - 1]->color = c;
        }
    }
    kw_set_flags_prefix(list, u"Color", KW_HIDDEN);
    kw_set_flags_prefix(list, u"GLock", KW_HIDDEN);
}

// The ranges in ascending order, those that overlap or touch merged.
std::vector<XRange> merged_xranges(std::vector<XRange> ranges) {
    // With the ranges sorted by start, only neighbours can meet. (5,7), (1,3), (2,4) sort to
    // (1,3), (2,4), (5,7); the first two merge to (1,4), and since 4 lies below 5 the last stays
    // apart. (1,3) and (3,5) touch and become (1,5).
    std::sort(ranges.begin(), ranges.end(),
              [](const XRange& a, const XRange& b) { return a.from < b.from; });
    for (std::size_t i = 0; i + 1 < ranges.size();) {
        if (!(ranges[i].to < ranges[i + 1].from)) {
            // The larger end is kept because the next range may lie wholly inside, as (2,3) does
            // in (1,10). The index stays where it is, as the grown range may now reach the one
            // after.
            ranges[i].to = std::max(ranges[i].to, ranges[i + 1].to);
            ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
    return ranges;
}

// The "Expression" entries, their references renamed; all texts first,
// then compiled: each may use any other as a macro.
void read_expressions(KWList& list, SpectrumModel& m, const RefRenames& renames) {
    m.expressions.clear();
    for (const KWEntry& entry : list) {
        int n = 0;
        // As with components, the place in the list counts: a link "L1*2" follows the second
        // expression entry, whatever number its key has.
        if (!match_numbered(entry.first, expression_prefix, n)) continue;
        ModelExpression& e = m.expressions.emplace_back();
        std::u16string text;
        split_name_value(entry.second.value, e.name, text);
        // The old parameter names have to be replaced before compiling, because the compiled form
        // refers to the parameters by their current names.
        e.text = rename_param_refs(text, renames);
    }
    kw_set_flags_prefix(list, expression_prefix, KW_HIDDEN);
    m.compile_all_expressions();
}

// Links to expressions, which must exist and have compiled; one that did
// not is named with its cycle.
void resolve_expression_links(SpectrumModel& m, const std::vector<PendingLink>& pending) {
    for (const PendingLink& p : pending) {
        if (p.kind != 2) continue;
        if (p.source == 0 || p.source > m.expressions.size()) fail_invalid_link();
        // An expression that did not compile is tolerated until a parameter follows it; only then
        // does the read fail.
        if (!m.expressions[p.source - 1].compiled) {
            // The cast picks the expression alternative of DepNode, as a plain index stands for an
            // expression and a ParamRef for a parameter.
            const DepNode node = static_cast<std::size_t>(p.source - 1);
            throw ExpressionLinkError(m.node_text(node), m.cycle_through(node));
        }
        m.subspecs[p.own_component]->links[p.own_param] =
            ParamLink{static_cast<std::size_t>(p.source - 1), p.factor};
    }
}

// The sign of the scale from "Direction", its size from `scale`.
void read_direction(KWList& list, SpectrumModel& m, double scale) {
    // A missing, unreadable, zero or negative entry gives a negative scale. With a scale of -3, a
    // "Direction" of 1 yields 3, and no entry yields -3.
    double direction = 0;
    if (kw_get_double(list, direction_key, &direction) && direction > 0)
        m.scale = std::abs(scale);
    else
        m.scale = -std::abs(scale);
    kw_set_flags_prefix(list, u"Spectrum", KW_HIDDEN);
    kw_set_flags_prefix(list, direction_key, KW_HIDDEN);
}

}  // namespace

void SpectrumModel::parse_model_file(KWList& list, std::vector<double>& values,
                                     std::vector<std::uint8_t>& flags, std::vector<double>& lower,
                                     std::vector<double>& upper) {
    // The new model keeps this model's kept_entries and not `list`. edit_as_keywords passes
    // kept_entries as the list, so there the two are the same and the edited entries survive the
    // move.
    ReadModel r;
    read_model_entries(list, r.model, r.values, r.flags, r.lower, r.upper);
    r.move_into(std::move(kept_entries), *this, values, flags, lower, upper);
}

void SpectrumModel::read_model_entries(KWList& list, SpectrumModel& m, std::vector<double>& v,
                                       std::vector<std::uint8_t>& fl, std::vector<double>& lo,
                                       std::vector<double>& hi, bool generated) const {
    // Everything is read into the scratch model and vectors; the caller
    // takes them over only when the whole read succeeded.
    m.N0 = N0;
    // The reader takes neither N0 nor the isotope from an entry, so both carry over from the
    // current model, as the size of the scale does in read_direction.
    m.isotope = isotope;
    ComponentReads reads;
    read_components(list, m, ParamColumns{v, fl, lo, hi}, reads);
    kw_set_flags_prefix(list, xrange_prefix, KW_HIDDEN);

    // From here on the steps address parameters through each component's position and first_param,
    // so all components have to be in place and numbered first.
    m.renumber();
    resolve_param_links(m, reads.pending);
    read_locks_and_colors(list, m, fl);

    // The read created these sub-spectra anew, so the automatic base lines among them still have
    // to be given N0.
    for (const SubModelPtr& sp : m.subspecs)
        if (auto* ab = side_interface<IAutoBaseLine>(sp->subspec)) ab->setN0(m.N0);
    if (generated) m.rebuild_area_expressions();
    kw_set_flags_prefix(list, component_prefix, KW_HIDDEN);

    m.xranges = merged_xranges(std::move(reads.ranges));
    // Expressions refer to parameters of the components and so come after them. Links to
    // expressions come last, because they depend on the result of the compilation.
    read_expressions(list, m, reads.renames);
    resolve_expression_links(m, reads.pending);

    read_direction(list, m, scale);
    // Makes sure that a "Comment" entry exists, empty if need be, once the list has been read.
    if (!kw_has(list, u"Comment")) list.emplace_back(u"Comment", KWData{});
}

std::optional<std::u16string> SpectrumModel::load(const std::filesystem::path& path,
                                                  std::vector<double>& values,
                                                  std::vector<std::uint8_t>& flags,
                                                  std::vector<double>& lower,
                                                  std::vector<double>& upper, bool generated) {
    KWList list;
    kwfile_load(path, list);
    require_model_entries(list, path);
    // The steps below work on a list and do not know where it came from, so the path is added to
    // the error here.
    try {
        return take_model_entries(std::move(list), values, flags, lower, upper, generated);
    } catch (const ExpressionLinkError& e) {
        throw e.in_file(path);
    }
}

std::optional<std::u16string> SpectrumModel::take_model_entries(
    KWList list, std::vector<double>& values, std::vector<std::uint8_t>& flags,
    std::vector<double>& lower, std::vector<double>& upper, bool generated) {
    // All that can fail (the read, the graph and its cycle text) is done on
    // scratch storage; the model and the vectors are then replaced by moves.
    ReadModel r;
    read_model_entries(list, r.model, r.values, r.flags, r.lower, r.upper, generated);
    std::u16string cycle = r.model.cycle_text(r.model.dependency_graph().cycle_nodes);
    r.move_into(std::move(list), *this, values, flags, lower, upper);
    // A cycle is reported and not refused: the model has already been taken over at this point,
    // and the returned text names what lies on the cycle. Its text was made earlier because
    // r.model is empty of use after the move.
    if (cycle.empty()) return std::nullopt;
    return cycle;
}

std::optional<std::u16string> SpectrumModel::load_text(std::u16string_view text,
                                                       std::vector<double>& values,
                                                       std::vector<std::uint8_t>& flags,
                                                       std::vector<double>& lower,
                                                       std::vector<double>& upper) {
    // Unlike load(), this does not require a component; a text without one gives a model with no
    // sub-spectra.
    KWList list;
    kwfile_load_from_memory(text, list);
    return take_model_entries(std::move(list), values, flags, lower, upper);
}

// ---- Writing a model

void SpectrumModel::write_model_entries(std::span<const double> values,
                                        std::span<const std::uint8_t> flags,
                                        std::span<const double> lower,
                                        std::span<const double> upper) {
    // All checks come before the first change, so a refusal leaves kept_entries as it was. The
    // sizes have to be checked before the values, because check_values_writable indexes the
    // vectors by the model's parameter numbers.
    check_writable(*this);
    if (values.size() < param_count_ || flags.size() < param_count_ ||
        lower.size() < param_count_ || upper.size() < param_count_)
        throw std::invalid_argument("parameter vectors are shorter than the model");
    check_values_writable(*this, values, lower, upper);

    KWList& list = kept_entries;
    // Foreign entries keep their place and the model's own are appended behind them: ranges first,
    // then each component with its colour and lock, then the expressions.
    kw_erase_prefix(list, component_prefix);
    for (std::u16string_view prefix : numbered_prefixes) kw_erase_prefix(list, prefix);
    // Keys the reader takes as model entries although written differently
    // ("Component= 01-...", "XRange =1") would otherwise be read again
    // beside the entries written now.
    std::erase_if(list, [](const KWEntry& e) { return is_written_entry_key(e.first); });
    // Only the sign of the scale is stored; a scale of 0 counts as positive.
    kw_set_double(list, direction_key, scale < 0 ? -1.0 : 1.0);
    kw_set_flags_prefix(list, direction_key, KW_HIDDEN);

    for (std::size_t n = 0; n < xranges.size(); ++n)
        list.emplace_back(
            numbered_key(xrange_prefix, n + 1),
            KWData{widen(fmt::format("{} {}", shortest(xranges[n].from), shortest(xranges[n].to))),
                   KW_HIDDEN});
    for (const SubModelPtr& sp : subspecs) {
        const SubModel& sub = *sp;
        // The reader numbers components by their order in the list, so this number and the order
        // of `subspecs` have to agree for links, colours and locks to find their component again.
        const std::size_t n = sub.position + 1;
        std::u16string text = subspec_param_text(sub, values, flags, lower, upper);
        // "Sextet: pos=0.1" becomes "pos=0.1". The first ": " is the end of the name, because
        // check_writable has refused a name with a colon.
        const std::size_t colon = text.find(u": ");
        if (text.size() >= 2 && colon != std::u16string::npos) text.erase(0, colon + 2);
        list.emplace_back(numbered_key(component_prefix, n) + u"-" + sub.subspec->name(),
                          KWData{std::move(text), KW_HIDDEN});
        list.emplace_back(numbered_key(color_prefix, n),
                          KWData{widen(fmt::format("{:06x}", sub.color)), KW_HIDDEN});
        bool locked = false;
        // The file knows a lock only for a whole component: one locked parameter is enough to
        // write the entry, and reading it sets the bit on all of them.
        for (std::size_t i = 0; i < sub.param_count; ++i)
            locked = locked || (flags[sub.first_param + i] & 2) != 0;
        if (locked) list.emplace_back(numbered_key(lock_prefix, n), KWData{u"1", KW_HIDDEN});
    }
    // Numbers run from 1 in the order of the vector, matching the index plus 1 that param_suffix
    // writes for a link.
    for (std::size_t n = 0; n < expressions.size(); ++n)
        list.emplace_back(numbered_key(expression_prefix, n + 1),
                          KWData{expression_entry_text(expressions[n]), KW_HIDDEN});
}

void SpectrumModel::save(const std::filesystem::path& path, std::span<const double> values,
                         std::span<const std::uint8_t> flags, std::span<const double> lower,
                         std::span<const double> upper) {
    // The bytes are complete before the file is touched, so a model that is refused does not
    // disturb an existing file.
    write_file_replacing(path, file_bytes(values, flags, lower, upper));
}

std::string SpectrumModel::file_bytes(std::span<const double> values,
                                      std::span<const std::uint8_t> flags,
                                      std::span<const double> lower,
                                      std::span<const double> upper) {
    // A file without a component does not open as a model.
    if (subspecs.empty()) fail(to_utf8(message(50160)));
    // As a side effect this brings kept_entries up to date; these are then turned into bytes
    // together with the foreign entries.
    write_model_entries(values, flags, lower, upper);
    return kwfile_bytes(kept_entries);
}

KeywordEditResult SpectrumModel::edit_as_keywords(const std::function<bool(KWList&)>& edit,
                                                  std::vector<double>& values,
                                                  std::vector<std::uint8_t>& flags,
                                                  std::vector<double>& lower,
                                                  std::vector<double>& upper) {
    // The entries are written first so that the editor sees the current values. A model that
    // cannot be written throws from here, and so does a missing callback below, instead of coming
    // back in the result.
    write_model_entries(values, flags, lower, upper);
    if (!edit) throw std::bad_function_call();
    // When the callback declines, the model and the vectors stay unchanged, but changes it made to
    // kept_entries remain there. The next write replaces the model's own entries among them.
    if (!edit(kept_entries)) return KeywordEditResult(false);
    // A failed read leaves the model and vectors as they were, since parsing works on scratch
    // storage, while kept_entries holds the edited list. The result carries the exception itself,
    // so a caller can still tell its type.
    try {
        parse_model_file(kept_entries, values, flags, lower, upper);
        return KeywordEditResult(true);
    } catch (const std::exception& e) {
        return KeywordEditResult(std::current_exception(), e.what());
    }
}

// ---- Named expressions

void SpectrumModel::append_expression(std::u16string name, std::u16string text) {
    // The new expression is a node the dependency graph does not yet hold, so the graph has to be
    // invalidated after it is added.
    expressions.emplace_back(std::move(name), std::move(text), *this);
    invalidate_graph();
}

std::u16string SpectrumModel::expression_text(std::size_t index) const {
    // An index past the end throws std::out_of_range.
    return expression_entry_text(expressions.at(index));
}

// ---- Display texts

std::u16string SpectrumModel::link_source_text(const ParamLink& link) const {
    if (const ParamRef* ref = link.param_source()) {
        std::u16string_view name;
        // A source that no longer exists still gives a text, with an empty name after the colon.
        if (ref->position < subspecs.size() && ref->param < subspecs[ref->position]->param_count)
            name = subspecs[ref->position]->subspec->paramDesc(ref->param).name_view();
        return fmt::format(u"[{}:{}]", ref->position, name);
    }
    if (const std::size_t* e = link.expression_source()) {
        if (*e < expressions.size() && !expressions[*e].name.empty()) return expressions[*e].name;
        // The number counts from 0, unlike the one in a file: the third expression, when unnamed,
        // shows as "<E2>" but is written as 3 in a link.
        return fmt::format(u"<E{}>", *e);
    }
    return {};
}

std::u16string SpectrumModel::link_text(const SubModel& sub, std::size_t param) const {
    return link_source_text(sub.links.at(param));
}

std::u16string SpectrumModel::param_ref_text(const SubModel& sub, std::size_t param) const {
    const ISubSpec& s = *sub.subspec;
    // The only parameter of a "FreeVar" is shown by its description, if it has one. A description
    // with brackets is passed over, as it would blur where the bracketed reference ends, and the
    // parameter's own name is used.
    if (param == 0 && s.shapeParamCount() == 1 && s.name() == u"FreeVar") {
        if (const auto* d = dynamic_cast<const ISubSpecDesc*>(&s)) {
            const std::u16string text = d->description();
            if (!text.empty() && text.find_first_of(u"[]") == std::u16string::npos)
                return fmt::format(u"[{}:{}]", sub.position, text);
        }
    }
    return fmt::format(u"[{}:{}]", sub.position, s.paramDesc(param).name_view());
}

std::u16string SpectrumModel::node_text(const DepNode& node) const {
    // Only the position is checked, giving a text such as "[7:?]" when there is no such component.
    // The parameter index has to be valid for a component that exists.
    if (const ParamRef* ref = std::get_if<ParamRef>(&node)) {
        if (ref->position < subspecs.size())
            return param_ref_text(*subspecs[ref->position], ref->param);
        return fmt::format(u"[{}:?]", ref->position);
    }
    if (const std::size_t* e = std::get_if<std::size_t>(&node)) {
        if (*e < expressions.size() && !expressions[*e].name.empty()) return expressions[*e].name;
        return fmt::format(u"<E{}>", *e);
    }
    return {};
}

}  // namespace ost
