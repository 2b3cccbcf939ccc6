#include "core/spectrum/spectrum_document.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/base/huge_pages.h"
#include "core/base/parallel_chunks.h"
#include "core/spectrum/spectrum_data.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

std::optional<double> spectrum_number(const KWList& document, std::u16string_view key) {
    const KWEntry* e = kw_find(document, key);
    return e ? parse_whole_number(e->second.value, true) : std::nullopt;
}

namespace {

constexpr std::u16string_view kSpectrum = u"Spectrum";
constexpr std::u16string_view kData = u"Data";
constexpr std::u16string_view kStdDev = u"StdDev";
constexpr std::u16string_view kPriceAlt = u"(mm/s)PerChannel";
constexpr std::u16string_view kNumber = u"NumberChannel";
constexpr std::u16string_view kItem = u"Item";
constexpr std::u16string_view kMultiple = u"Multiple";

// White space as the wide classification sees it, and the comma.
bool is_wide_separator(char16_t c) {
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

inline bool is_separator(char16_t c) {
    if (c < 0x80) return c == u' ' || c == u',' || (c >= u'\t' && c <= u'\r');
    return is_wide_separator(c);
}

locale_t c_numeric_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

// The data keys in the order the reader tries them.
constexpr std::u16string_view kDataKeys[] = {kSpectrum, kData, velocity_key,
                                             velocity_deviations_key};

// The first data key the document holds; empty when none.
std::u16string_view first_data_key(const KWList& doc) {
    for (std::u16string_view key : kDataKeys)
        if (kw_has(doc, key)) return key;
    return {};
}

// The data written as (x, count, deviation) triples: a velocity spectrum
// read from them.
bool writes_triples(const KWList& doc) {
    return !spectrum_number(doc, channel_price_key) && kw_has(doc, velocity_deviations_key) &&
           !kw_has(doc, velocity_key);
}

// The data key update_document writes the points under: a channel
// spectrum's counts go back to the key the reader takes first.
std::u16string_view written_data_key(const KWList& doc) {
    if (spectrum_number(doc, channel_price_key))
        return kw_has(doc, kSpectrum) ? kSpectrum : kw_has(doc, kData) ? kData : kSpectrum;
    return writes_triples(doc) ? velocity_deviations_key : velocity_key;
}

// A piece of a document quoted in a message: at most 80 characters, each
// control character shown as U+FFFD.
std::u16string shown(std::u16string_view text) {
    std::u16string out(text_head(text, 80));
    for (char16_t& c : out)
        if (c < 32) c = u'\uFFFD';
    if (out.size() < text.size()) out += u'\u2026';
    return out;
}

[[noreturn]] void refuse(const std::optional<std::u16string>& text) {
    throw std::runtime_error(to_utf8(text.value_or(u"The spectrum document cannot be read")));
}

// A line of a block that holds a byte-order mark, which only the start of
// a file may: the mark may hide the block's end line.
std::optional<std::u16string> marked_line_message(std::u16string line) {
    std::erase(line, u'\uFEFF');
    return format_message(50135, shown(trim_view(line)));
}

double number_or(const KWList& doc, std::u16string_view key, double def) {
    return spectrum_number(doc, key).value_or(def);
}

// The value of a number key; nothing when absent. Text that is not one
// finite number is refused.
std::optional<double> number_key(const KWList& doc, std::u16string_view key) {
    const KWEntry* e = kw_find(doc, key);
    if (!e) return std::nullopt;
    const std::optional<double> v = parse_whole_number(e->second.value, true);
    if (!v) refuse(format_message(50131, key, shown(e->second.value)));
    return v;
}

// A channel price; 0 would put every point at the same velocity.
std::optional<double> price_key(const KWList& doc, std::u16string_view key) {
    const std::optional<double> price = number_key(doc, key);
    if (price && *price == 0)
        refuse(format_message(50133, key, shown(kw_find(doc, key)->second.value)));
    return price;
}

// x rounded to `digits` significant digits.
double rounded(double x, int digits) {
    const std::string text = shown_text(x, ShownSpec{0, digits - 1, 'e'}, 0);
    double r = x;
    std::from_chars(text.data(), text.data() + text.size(), r);
    return r;
}

// An x of a channel axis as the user reads it: in its shortest form at
// fifteen significant digits, which leave out the rounding of the computed
// value, or at as many more as tell it from `other`.
std::u16string axis_value_text(double x, double other) {
    int digits = 15;
    while (digits < 17 && x != other && rounded(x, digits) == rounded(other, digits)) ++digits;
    return format_shortest_w(rounded(x, digits));
}

// Why the channel axis x cannot be drawn, the price named as the file
// gives it.
std::optional<std::u16string> axis_fault(const KWList& doc, std::span<const double> x,
                                         std::u16string_view price_name,
                                         std::u16string_view price_text) {
    if (x.empty()) return std::nullopt;
    const KWEntry* zero_entry = kw_find(doc, zero_channel_key);
    const std::u16string price = shown(price_text);
    const std::u16string zero = zero_entry ? shown(zero_entry->second.value) : u"1";
    const double first = number_or(doc, first_channel_key, 1);
    auto channel = [&](size_t i) { return format_shortest_w(first + double(i)); };
    const std::u16string limit = format_shortest_w(axis_limit);
    // The axis runs one way: its ends are its largest values.
    for (size_t i : {size_t(0), x.size() - 1}) {
        if (std::abs(x[i]) <= axis_limit) continue;
        if (!std::isfinite(x[i]))
            return format_message(50152, price_name, price, zero_channel_key, zero, channel(i),
                                  limit);
        return format_message(50141, price_name, price, zero_channel_key, zero, channel(i),
                              axis_value_text(x[i], x[i]), limit);
    }
    for (size_t i = 1; i < x.size(); ++i) {
        const double a = x[i - 1], b = x[i];
        const double scale = std::max({1.0, std::abs(a), std::abs(b)});
        if (std::abs(b - a) >= axis_resolution * scale) continue;
        if (a == b)
            return format_message(50142, price_name, price, zero_channel_key, zero, channel(i - 1),
                                  channel(i), axis_value_text(b, b));
        return format_message(50143, price_name, price, zero_channel_key, zero, channel(i - 1),
                              channel(i), axis_value_text(a, b), axis_value_text(b, a));
    }
    return std::nullopt;
}

// One integer of at most 2^53 in magnitude, exact as a double.
std::optional<int64_t> whole_integer(std::u16string_view text) {
    const std::optional<double> v = parse_whole_number(text, true);
    if (!v || *v != std::floor(*v) || std::abs(*v) > 9007199254740992.0) return std::nullopt;
    return int64_t(*v);
}

std::optional<int64_t> integer_value(const KWList& doc, std::u16string_view key) {
    const KWEntry* e = kw_find(doc, key);
    return e ? whole_integer(e->second.value) : std::nullopt;
}

// Counts as "{:7}" writes them: shortest form, right-aligned in seven
// characters, eight a line.
std::u16string format_counts(std::span<const double> values) {
    std::u16string out;
    char buf[32];
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t len = write_shortest(values[i], buf);
        if (len < 7) out.append(7 - len, u' ');
        out.append(buf, buf + len);
        out.push_back((i + 1) % 8 == 0 ? u'\n' : u' ');
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Point order by ascending x (stable; NaN last): order[k] is the input
// index of the k-th point.
std::vector<size_t> ascending_order(const std::vector<double>& x) {
    std::vector<size_t> order(x.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (std::isnan(x[b])) return !std::isnan(x[a]);
        return x[a] < x[b];
    });
    return order;
}

// The channel of each point of a channel spectrum of n points, as the
// reader orders them; empty when that is the channels' own order (an
// ascending axis, or no channel axis at all).
std::vector<size_t> channels_of_points(const KWList& doc, size_t n) {
    if (!spectrum_number(doc, channel_price_key)) return {};
    const std::vector<double> x = channel_axis(doc, n);
    bool ascending = true;
    for (size_t i = 1; i < n && ascending; ++i)
        ascending = !(std::isnan(x[i - 1]) ? !std::isnan(x[i]) : x[i] < x[i - 1]);
    if (ascending) return {};
    return ascending_order(x);
}

// The channels of the points, found once for the arrays of one spectrum.
struct ChannelOrder {
    ChannelOrder(const KWList& doc, size_t n)
        : doc(doc), n(n), channel(channels_of_points(doc, n)) {}

    // Per-point values in channel order; an array of another length finds
    // its own order.
    std::vector<double> operator()(std::span<const double> values) const {
        if (values.size() != n) return ChannelOrder(doc, values.size())(values);
        if (channel.empty()) return std::vector<double>(values.begin(), values.end());
        std::vector<double> out(values.size());
        for (size_t k = 0; k < channel.size(); ++k) out[channel[k]] = values[k];
        return out;
    }

    const KWList& doc;
    size_t n;
    std::vector<size_t> channel;
};

// Any key of a spectrum document: a file with none is no spectrum (a
// column of numbers, a text in another encoding).
bool has_spectrum_key(const KWList& doc) {
    for (const KWEntry& e : doc)
        for (std::u16string_view key :
             {kSpectrum, kData, velocity_key, velocity_deviations_key, stddev_spectrum_key, kStdDev,
              channel_price_key, kPriceAlt, zero_channel_key, first_channel_key, last_channel_key,
              kNumber, nonresonant_key, kItem, kMultiple})
            if (e.first == key) return true;
    return false;
}

// The item a text ends with: after its last separator or ':'.
std::u16string_view last_item(std::u16string_view text) {
    size_t from = text.size();
    while (from > 0 && !is_separator(text[from - 1]) && text[from - 1] != u':') --from;
    return text.substr(from);
}

// An item a cut inside a number leaves: it starts as a number does and
// ends on a character a number goes on with.
bool looks_cut_number(std::u16string_view item) {
    if (item.empty()) return false;
    const auto numeric = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || c == u'.' || c == u'+' || c == u'-';
    };
    const char16_t last = item.back();
    return numeric(item.front()) && (numeric(last) || last == u'e' || last == u'E');
}

// A last line without its line end that a cut would have changed: a
// block's, a key cut before its colon or after it, a number cut short.
// Only a whole entry or a block's end line may stand there.
bool last_line_cut(const KWTextEnd& end) {
    if (end.last_line_in_block) return true;
    const std::u16string_view line = trim_view(end.last_line);
    if (line.empty()) return false;
    const size_t colon = line.find(u':');
    if (colon == std::u16string_view::npos) return true;
    if (colon + 1 == line.size())
        return !(line.starts_with(u"End") && kw_find_block_key(line.substr(3, colon - 3)));
    return looks_cut_number(last_item(line));
}

// Per-point values in channel order.
std::vector<double> in_channel_order(const KWList& doc, std::span<const double> values) {
    return ChannelOrder(doc, values.size())(values);
}

}  // namespace

namespace {

// Runs of non-separators in p[0..n), p[-1] taken for a separator.
size_t count_runs(const char16_t* p, size_t n) {
    size_t runs = 0;
    bool after_separator = true;
    size_t i = 0;
#if defined(__SSE2__)
    // Eight characters at a time while they are ASCII: bit j of `sep` says
    // whether character j is a separator, a run starts where one is not
    // and the one before is.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-128)), zero);
        if (_mm_movemask_epi8(ascii) != 0xFFFF) {
            for (size_t j = i; j < i + 8; ++j) {
                const bool separator = is_separator(p[j]);
                runs += after_separator && !separator;
                after_separator = separator;
            }
            continue;
        }
        const __m128i control = _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(u'\t' - 1)),
                                              _mm_cmplt_epi16(v, _mm_set1_epi16(u'\r' + 1)));
        const __m128i blank = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u' ')),
                                           _mm_cmpeq_epi16(v, _mm_set1_epi16(u',')));
        const unsigned sep =
            unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_or_si128(control, blank), zero)));
        const unsigned before = ((sep << 1) | (after_separator ? 1u : 0u)) & 0xFFu;
        // Bits set in a byte by nibbles: without the POPCNT instruction
        // the builtin is a library call.
        static constexpr unsigned char kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        const unsigned starts = ~sep & before & 0xFFu;
        runs += size_t(kBits[starts & 15u] + kBits[starts >> 4]);
        after_separator = (sep >> 7) & 1u;
    }
#endif
    for (; i < n; ++i) {
        const bool separator = is_separator(p[i]);
        runs += after_separator && !separator;
        after_separator = separator;
    }
    return runs;
}

// Appends the numbers of p[0..n) to values; a number never reads past a
// separator, so a text split at separators parses piece by piece alike.
// Returns the offset of the first text that is no decimal number, n when
// there is none.
size_t parse_numbers(const char16_t* p, size_t n, std::vector<double>& values) {
    std::string token;
    size_t i = 0;
    while (true) {
        while (i < n && is_separator(p[i])) ++i;
        if (i == n) break;
        // A number ends at a separator, and anything else than ASCII ends
        // it anyway. Whole numbers of at most 15 characters, the usual
        // counts, are exact as doubles: the same value strtod gives,
        // without its general machinery.
        {
            const bool neg = p[i] == u'-';
            size_t k = i + (neg ? 1 : 0);
            uint64_t whole = 0;
            while (k < n && k - i < 16 && p[k] >= u'0' && p[k] <= u'9')
                whole = whole * 10 + uint64_t(p[k++] - u'0');
            const bool ends = k == n || is_separator(p[k]) || p[k] == 0 || p[k] >= 128;
            if (ends && k - i <= 15 && k > i + (neg ? 1 : 0)) {
                values.push_back(neg ? -double(whole) : double(whole));
                i = k;
                continue;
            }
        }
        // The ASCII run up to the next separator.
        token.clear();
        for (size_t j = i; j < n && !is_separator(p[j]) && p[j] != 0 && p[j] < 128; ++j)
            token.push_back(char(p[j]));
        // strtod reads hexadecimal forms ("0x10", "0x1p3"); a count is
        // decimal.
        const size_t digits = token.starts_with('-') || token.starts_with('+') ? 1 : 0;
        if (token.size() > digits + 1 && token[digits] == '0' &&
            (token[digits + 1] == 'x' || token[digits + 1] == 'X'))
            return i;
        char* end = nullptr;
        const double v = strtod_l(token.c_str(), &end, c_numeric_locale());
        const size_t used = size_t(end - token.c_str());
        // A number may run into the sign of the next ("1-2", columns that
        // touch), but "99.00.1" is no two numbers.
        if (used == 0 || (used < token.size() && token[used] == '.')) return i;
        values.push_back(v);
        i += used;
    }
    return n;
}

// The error of a number list at text[at]: the separator-delimited run
// there and its line are named, or the byte-order mark the line holds.
[[noreturn]] void refuse_number_text(std::u16string_view key, std::u16string_view text, size_t at) {
    const size_t line_start = text.rfind(u'\n', at) + 1;  // 0 without one
    const std::u16string_view line = text.substr(line_start, text.find(u'\n', at) - line_start);
    if (line.find(u'\uFEFF') != std::u16string_view::npos)
        refuse(marked_line_message(std::u16string(line)));
    size_t from = at, to = at;
    while (from > line_start && !is_separator(text[from - 1])) --from;
    while (to < text.size() && !is_separator(text[to])) ++to;
    refuse(format_message(50134, shown(text.substr(from, to - from)), shown(trim_view(line)), key));
}

// Texts from this length on are read in two halves side by side.
constexpr size_t kParallelChars = size_t(1) << 18;

}  // namespace

bool kw_get_numbers(const KWList& document, std::u16string_view key, std::vector<double>& out) {
    const KWEntry* entry = kw_find(document, key);
    if (!entry) return false;
    const std::u16string_view text = entry->second.value;
    const size_t n = text.size();
    const char16_t* const p = text.data();
    // Split at a separator, so that no number spans the halves; the
    // halves' values joined are the whole text's, and a failing first
    // half is the error reported, as reading in order would.
    size_t mid = n;
    if (n >= kParallelChars) {
        mid = n / 2;
        while (mid < n && !is_separator(p[mid])) ++mid;
    }
    std::vector<double> values;
    size_t bad = n;
    if (mid == n) {
        // One allocation of the final size: count the runs between
        // separators.
        const size_t runs = count_runs(p, n);
        values.reserve(runs);
        advise_huge_pages(values.data(), runs * sizeof(double));
        bad = parse_numbers(p, n, values);
    } else {
        const size_t halves[] = {0, 1};
        size_t runs[2] = {0, 0};
        for_each_chunk(std::span<const size_t>(halves), true, [&](size_t k) {
            runs[k] = k == 0 ? count_runs(p, mid) : count_runs(p + mid, n - mid);
        });
        values.reserve(runs[0] + runs[1]);
        advise_huge_pages(values.data(), values.capacity() * sizeof(double));
        std::vector<double> second;
        size_t bad_in[2] = {mid, n};
        for_each_chunk(std::span<const size_t>(halves), true, [&](size_t k) {
            if (k == 0) {
                bad_in[0] = parse_numbers(p, mid, values);
            } else {
                second.reserve(runs[1]);
                advise_huge_pages(second.data(), runs[1] * sizeof(double));
                bad_in[1] = mid + parse_numbers(p + mid, n - mid, second);
            }
        });
        bad = bad_in[0] < mid ? bad_in[0] : bad_in[1];
        if (bad == n) values.insert(values.end(), second.begin(), second.end());
    }
    if (bad < n) refuse_number_text(key, text, bad);
    out = std::move(values);
    return true;
}

std::vector<double> channel_axis(const KWList& document, size_t n) {
    const double first = number_or(document, first_channel_key, 1);
    const double zero = number_or(document, zero_channel_key, 1);
    const double price = number_or(document, channel_price_key, 1);
    std::vector<double> x;
    x.reserve(n);
    advise_huge_pages(x.data(), n * sizeof(double));
    for (size_t i = 0; i < n; ++i) x.push_back((first + double(i) - zero) * price);
    return x;
}

std::optional<std::u16string> channel_axis_fault(const KWList& document,
                                                 std::span<const double> x) {
    const KWEntry* price = kw_find(document, channel_price_key);
    return axis_fault(document, x, channel_price_key, price ? price->second.value : u"1");
}

std::optional<size_t> declared_point_count(const KWList& document) {
    const std::optional<int64_t> number = integer_value(document, kNumber);
    if (number && *number > 0) return size_t(*number);
    const std::optional<int64_t> last = integer_value(document, last_channel_key);
    if (!last) return std::nullopt;
    const int64_t count = *last - integer_value(document, first_channel_key).value_or(1) + 1;
    if (count <= 0) return std::nullopt;
    return size_t(count);
}

struct SpectrumData::DataRead {
    std::u16string_view key;  // the data key read
    int per_point = 0;        // 1 counts, 2 pairs, 3 triples
    size_t values = 0;        // the numbers it holds
};

namespace {

// The numbers of the first data key present. A document without one
// holds no data points.
std::vector<double> read_data_values(const KWList& doc, std::u16string_view& key) {
    key = first_data_key(doc);
    if (key.empty()) refuse(format_message(50055));
    std::vector<double> values;
    kw_get_numbers(doc, key, values);
    return values;
}

// The arrays hold the data from here on; the entry (the one
// update_document rewrites) gives its text back.
void release_data_text(KWList& doc, std::u16string_view key) {
    std::u16string().swap(kw_find(doc, key)->second.value);
}

void add_nonresonant_part(KWList& doc) {
    if (!kw_has(doc, nonresonant_key)) kw_set_string(doc, nonresonant_key, u"0");
}

// Each count c becomes (c + Item) * Multiple.
struct Scaling {
    double item = 0;
    double multiple = 1;
};

Scaling read_scaling(const KWList& doc) {
    return {number_key(doc, kItem).value_or(0), number_key(doc, kMultiple).value_or(1)};
}

// "StdDev", the field step, the non-resonant part and the temperature are
// one finite number each; the channel numbers and the count are integers,
// which the document then holds in their plain form, as the readers of
// integers read them.
void check_number_keys(KWList& doc) {
    for (std::u16string_view key : {kStdDev, price_koe_key, nonresonant_key, temperature_key})
        number_key(doc, key);
    for (std::u16string_view key : {first_channel_key, last_channel_key, kNumber}) {
        KWEntry* e = kw_find(doc, key);
        if (!e) continue;
        const std::optional<int64_t> n = whole_integer(e->second.value);
        if (!n || (key == first_channel_key && (*n < INT32_MIN || *n > INT32_MAX)))
            refuse(format_message(50132, key, shown(e->second.value)));
        e->second.value = fmt::format(u"{}", *n);
    }
}

// The channel price under its current name, else a transient 1; the zero
// channel, else a transient 1. Returns the price's key and text as the
// document gave them.
std::pair<std::u16string_view, std::u16string> read_calibration(KWList& doc) {
    std::pair<std::u16string_view, std::u16string> given{channel_price_key, u"1"};
    if (price_key(doc, channel_price_key)) {
        given.second = kw_find(doc, channel_price_key)->second.value;
        kw_erase(doc, kPriceAlt);
    } else if (const std::optional<double> price = price_key(doc, kPriceAlt)) {
        given = {kPriceAlt, kw_find(doc, kPriceAlt)->second.value};
        kw_set_double(doc, channel_price_key, *price);
        kw_erase(doc, kPriceAlt);
    } else {
        kw_set_double_transient(doc, channel_price_key, 1);
    }
    if (!number_key(doc, zero_channel_key)) kw_set_double_transient(doc, zero_channel_key, 1);
    return given;
}

// The deviations "StdDevSpectrum" lists, one a point; empty without the
// list. A list of another length is refused: no deviation could be told
// its point, and the file's own would be lost on the next save.
std::vector<double> read_listed_deviations(const KWList& doc, size_t n) {
    std::vector<double> listed;
    if (!kw_get_numbers(doc, stddev_spectrum_key, listed)) return {};
    if (listed.size() == n) return listed;
    const std::u16string deviations = fmt::format(u"{}", listed.size());
    const std::u16string points = fmt::format(u"{}", n);
    // One deviation and one point have texts of their own.
    if (listed.size() == 1) refuse(format_message(50197, stddev_spectrum_key, points));
    if (n == 1) refuse(format_message(50198, stddev_spectrum_key, deviations));
    refuse(format_message(50193, stddev_spectrum_key, deviations, points));
}

// The scaling is applied once and leaves the document.
void apply_scaling(std::vector<double>& counts, const Scaling& scaling, KWList& doc) {
    for (double& c : counts) c = (c + scaling.item) * scaling.multiple;
    kw_erase(doc, kItem);
    kw_erase(doc, kMultiple);
}

// Data entries are rewritten from the arrays: hidden from the editor.
void hide_data_entries(KWList& doc) {
    for (std::u16string_view key :
         {kSpectrum, kData, velocity_key, velocity_deviations_key, stddev_spectrum_key})
        kw_set_flags(doc, key, KW_HIDDEN);
}

}  // namespace

SpectrumData::DataRead SpectrumData::parse_fresh(KWList& doc, bool keep_data_text) {
    DataRead read;
    std::vector<double> values = read_data_values(doc, read.key);
    read.per_point = read.key == velocity_key ? 2 : read.key == velocity_deviations_key ? 3 : 1;
    read.values = values.size();
    if (!keep_data_text) release_data_text(doc, read.key);
    add_nonresonant_part(doc);
    const Scaling scaling = read_scaling(doc);
    check_number_keys(doc);
    take_points(doc, std::move(values), read.per_point);
    apply_scaling(counts, scaling, doc);
    // Each deviation the file gives belongs to the point at its place in
    // the file: a triple's own, or the one "StdDevSpectrum" (read once)
    // lists there. They are checked in the file's order and then sorted
    // with their points.
    bool listed = false;
    if (read.per_point != 3 && kw_has(doc, stddev_spectrum_key)) {
        stddevs = read_listed_deviations(doc, counts.size());
        listed = true;
    }
    const bool given = read.per_point == 3 || listed;
    require_finite_values(doc, read.per_point == 1,
                          given ? std::span<const double>(stddevs) : std::span<const double>());
    const bool moved = sort_points(given);
    if (!given) derive_unlisted_stddev(doc);
    // A velocity spectrum the sort reordered lists both in point order
    // from here on, as update_document writes them: the document reads
    // back to the same points. A channel spectrum keeps its lists by
    // channel.
    if (listed && moved && read.per_point == 2) {
        if (keep_data_text)
            kw_set_string(doc, velocity_key, format_number_lines(x_values, u"{}", counts),
                          KW_HIDDEN);
        kw_set_string(doc, stddev_spectrum_key, format_number_lines(stddevs, u"{}"), KW_HIDDEN);
    }
    update_estimates();
    hide_data_entries(doc);
    return read;
}

// The arrays, built in place one at a time, so that a large file needs
// little more than the arrays it ends up in. A velocity spectrum drops the
// channel keys and any values left over at the end; a channel spectrum
// reads its calibration.
void SpectrumData::take_points(KWList& doc, std::vector<double> values, int per_point) {
    if (per_point == 1) {
        const auto [given_key, given_text] = read_calibration(doc);
        counts = std::move(values);
        x_values = channel_axis(doc, counts.size());
        if (std::optional<std::u16string> fault = axis_fault(doc, x_values, given_key, given_text))
            refuse(fault);
        return;
    }
    for (std::u16string_view key : {kPriceAlt, channel_price_key, zero_channel_key})
        kw_erase(doc, key);
    const size_t n = values.size() / size_t(per_point);
    for (std::vector<double>* v : {&x_values, &counts, &stddevs}) {
        if (v == &stddevs && per_point != 3) break;
        v->reserve(n);
        advise_huge_pages(v->data(), n * sizeof(double));
        v->resize(n);
    }
    for (size_t i = 0; i < n; ++i) {
        x_values[i] = values[i * per_point];
        counts[i] = values[i * per_point + 1];
        if (per_point == 3) stddevs[i] = values[i * per_point + 2];
    }
    // As a channel's: a point lies where a plot can draw it.
    auto point = [](size_t i) { return fmt::format(u"{}", i + 1); };
    for (size_t i = 0; i < n; ++i) {
        const double x = x_values[i];
        if (!std::isfinite(x)) refuse(format_message(50144, point(i)));
        if (std::abs(x) > axis_limit)
            refuse(format_message(50145, point(i), format_shortest_w(x),
                                  format_shortest_w(axis_limit)));
    }
    // Points may share an x, but not all of them one a plot cannot spread.
    if (n < 2) return;
    const auto [low, high] = std::minmax_element(x_values.begin(), x_values.end());
    if (*high - *low >= axis_resolution * std::max({1.0, std::abs(*low), std::abs(*high)})) return;
    if (*low == *high) refuse(format_message(50146, point(n - 1), format_shortest_w(*low)));
    refuse(format_message(50147, point(n - 1), format_shortest_w(*low), format_shortest_w(*high)));
}

// A count or a deviation that is not a finite number poisons every sum
// over the spectrum (a fit could only fail without saying why). The
// points are still in the file's order.
void SpectrumData::require_finite_values(const KWList& doc, bool by_channel,
                                         std::span<const double> deviations) const {
    const int64_t first = integer_value(doc, first_channel_key).value_or(1);
    auto refuse_value = [&](size_t i, uint32_t channel_text, uint32_t point_text) {
        if (by_channel)
            refuse(format_message(channel_text, fmt::format(u"{}", first + int64_t(i))));
        refuse(
            format_message(point_text, fmt::format(u"{}", i + 1), format_shortest_w(x_values[i])));
    };
    for (size_t i = 0; i < counts.size(); ++i)
        if (!std::isfinite(counts[i])) refuse_value(i, 50148, 50149);
    for (size_t i = 0; i < deviations.size() && i < counts.size(); ++i)
        if (!std::isfinite(deviations[i])) refuse_value(i, 50150, 50151);
}

bool SpectrumData::sort_points(bool with_deviations) {
    std::vector<double>& x = x_values;
    auto before = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    // A channel axis is ascending already, or strictly descending for a
    // negative price: no permutation is needed then.
    bool ascending = true, descending = true;
    for (size_t i = 1; i < x.size() && (ascending || descending); ++i) {
        if (before(x[i], x[i - 1])) ascending = false;
        if (!before(x[i], x[i - 1])) descending = false;
    }
    if (ascending) return false;
    if (descending) {
        std::reverse(x.begin(), x.end());
        std::reverse(counts.begin(), counts.end());
        if (with_deviations) std::reverse(stddevs.begin(), stddevs.end());
        return true;
    }
    const std::vector<size_t> order = ascending_order(x);
    std::vector<double> sorted(x.size());
    auto permute = [&](std::vector<double>& v) {
        for (size_t i = 0; i < order.size(); ++i) sorted[i] = v[order[i]];
        v.swap(sorted);
    };
    permute(x);
    permute(counts);
    if (with_deviations) permute(stddevs);
    return true;
}

void SpectrumData::parse(KWList& doc) {
    // Parse a copy into a fresh record; commit both only on success.
    KWList work = doc;
    SpectrumData next;
    next.parse_fresh(work, true);
    take_data(std::move(next));
    doc = std::move(work);
}

namespace {

// A file whose last line stops inside a number of the data block: that
// number is cut short and is taken off the data. Returns its text, empty
// when there is none.
std::u16string drop_cut_value(KWList& doc, const KWTextEnd& end, std::u16string_view data_key) {
    if (!end.last_line_in_block || doc.empty() || kw_find(doc, data_key) != &doc.back()) return {};
    const std::u16string_view item = last_item(end.last_line);
    std::u16string& value = doc.back().second.value;
    if (!looks_cut_number(item) || last_item(value) != item) return {};
    std::u16string cut(item);
    value.resize(value.size() - item.size());
    return cut;
}

// Why the file looks cut short, if it does. A data block without its end
// line is whole when it holds the points the file declares and the text
// ends with a line break.
std::optional<SpectrumFileCut> file_cut(const KWList& doc, const KWTextEnd& end,
                                        std::u16string_view data_key, bool no_values_left,
                                        size_t points, std::u16string cut_value) {
    const std::optional<size_t> declared = declared_point_count(doc);
    if (declared && *declared > points)
        return SpectrumFileCut{SpectrumFileCut::fewer_points, *declared, {}, std::move(cut_value)};
    if (!end.open_block.empty()) {
        const bool whole = end.open_block == data_key && declared == points && no_values_left &&
                           end.last_line.empty();
        if (whole) return std::nullopt;
        return SpectrumFileCut{SpectrumFileCut::open_block, 0, end.open_block,
                               std::move(cut_value)};
    }
    if (last_line_cut(end))
        return SpectrumFileCut{SpectrumFileCut::last_line, 0, {}, std::move(cut_value)};
    return std::nullopt;
}

}  // namespace

void SpectrumData::load_file(const std::filesystem::path& path,
                             std::optional<SpectrumFileCut>* cut) {
    const std::u16string file = path.u16string();
    KWList work;
    KWTextEnd end;
    kwfile_load(path, work, &end);
    if (!has_spectrum_key(work)) refuse(format_message(50109, file));
    const std::u16string_view data_key = first_data_key(work);
    if (data_key.empty()) refuse(format_message(50136, file));
    std::u16string cut_value = drop_cut_value(work, end, data_key);
    SpectrumData next;
    DataRead read;
    try {
        read = next.parse_fresh(work, false);
    } catch (const std::runtime_error& e) {
        refuse(format_message(50130, file, from_utf8(e.what())));
    }
    const size_t points = next.counts.size();
    if (points == 0) refuse(format_message(50137, file, data_key));
    if (cut)
        *cut = file_cut(work, end, data_key, read.values == points * size_t(read.per_point), points,
                        std::move(cut_value));
    take_data(std::move(next));
    document = std::move(work);
}

std::optional<std::u16string> SpectrumData::reopen_fault() const {
    if (counts.empty()) return format_message(50153);
    SpectrumData written;
    written.x_values = x_values;
    written.counts = counts;
    written.stddevs = stddevs;
    written.document = document;
    written.update_document();
    try {
        SpectrumData().parse_fresh(written.document, false);
    } catch (const std::runtime_error& e) {
        return from_utf8(e.what());
    }
    return std::nullopt;
}

void SpectrumData::load_text(std::u16string_view text) {
    KWList work;
    kwfile_load_from_memory(text, work);
    SpectrumData next;
    next.parse_fresh(work, false);
    take_data(std::move(next));
    document = std::move(work);
}

bool SpectrumData::lists_deviations() const {
    return kw_has(document, stddev_spectrum_key) || writes_triples(document);
}

void SpectrumData::derive_stddev(const KWList& doc) {
    // Read with their points and written from them: they are the points'
    // own, whatever changed the counts.
    if (kw_has(doc, stddev_spectrum_key)) return;
    derive_unlisted_stddev(doc);
}

void SpectrumData::keep_one_data_entry() {
    // The one update_document writes, else the first data entry, which
    // takes its key.
    const std::u16string_view written = written_data_key(document);
    auto data_entry = [](const KWEntry& e) {
        return std::find(std::begin(kDataKeys), std::end(kDataKeys), e.first) !=
               std::end(kDataKeys);
    };
    auto kept = std::find_if(document.begin(), document.end(),
                             [&](const KWEntry& e) { return e.first == written; });
    if (kept == document.end()) {
        kept = std::find_if(document.begin(), document.end(), data_entry);
        if (kept != document.end()) {
            kept->first = written;
            kept->second.value.clear();
        }
    }
    KWList rest;
    rest.reserve(document.size());
    for (auto e = document.begin(); e != document.end(); ++e)
        if (e == kept || !data_entry(*e)) rest.push_back(std::move(*e));
    document = std::move(rest);
}

void SpectrumData::replace_counts(std::vector<double> new_counts) {
    // What the document said of the replaced points' deviations goes with
    // them.
    keep_one_data_entry();
    kw_erase(document, stddev_spectrum_key);
    kw_erase(document, kStdDev);
    counts = std::move(new_counts);
    derive_unlisted_stddev(document);
}

void SpectrumData::derive_unlisted_stddev(const KWList& doc) {
    const size_t n = counts.size();
    if (const std::optional<double> s = spectrum_number(doc, kStdDev)) {
        stddevs.assign(n, *s);
        return;
    }
    const double item = number_or(doc, kItem, 0);
    double multiple = number_or(doc, kMultiple, 1);
    if (multiple == 0) multiple = 1;
    std::vector<double> derived;
    derived.reserve(n);
    advise_huge_pages(derived.data(), n * sizeof(double));
    for (size_t i = 0; i < n; ++i)
        derived.push_back(std::sqrt(std::abs(counts[i] * multiple + item)) / multiple);
    stddevs = std::move(derived);
}

void SpectrumData::update_document() {
    KWList& doc = document;
    const ChannelOrder channel_order(doc, counts.size());
    const std::u16string_view data_key = written_data_key(doc);
    if (data_key == kSpectrum || data_key == kData) {
        // A channel spectrum, read back from this key on the next load.
        kw_set_string(doc, data_key, format_counts(channel_order(counts)), KW_HIDDEN);
    } else if (data_key == velocity_deviations_key) {
        std::u16string text;
        for (size_t i = 0; i < x_values.size(); ++i)
            text += fmt::format(u"{} {} {}\n", shortest(x_values[i]), shortest(counts[i]),
                                shortest(stddevs[i]));
        if (!text.empty()) text.pop_back();
        kw_set_string(doc, velocity_deviations_key, std::move(text), KW_HIDDEN);
    } else {
        kw_set_string(doc, velocity_key, format_number_lines(x_values, u"{}", counts), KW_HIDDEN);
    }
    if (kw_has(doc, stddev_spectrum_key))
        kw_set_string(doc, stddev_spectrum_key, format_number_lines(channel_order(stddevs), u"{}"),
                      KW_HIDDEN);

    const size_t n = x_values.size();
    if (n == 0) {
        for (std::u16string_view key : {kNumber, first_channel_key, last_channel_key})
            kw_erase(doc, key);
        return;
    }
    kw_set_size(doc, kNumber, n);
    if (const std::optional<int64_t> first = integer_value(doc, first_channel_key))
        kw_set_string(doc, last_channel_key, fmt::format(u"{}", int64_t(n) + *first - 1));
}

void SpectrumData::set_values(std::span<const double> new_counts,
                              std::span<const double> new_deviations) {
    const bool own_deviations = lists_deviations() || kw_has(document, kStdDev);
    if (new_counts.size() != x_values.size() ||
        (own_deviations && new_deviations.size() != x_values.size()))
        throw std::invalid_argument("set_values: one count and one deviation per point expected");
    counts.assign(new_counts.begin(), new_counts.end());
    if (own_deviations) {
        stddevs.assign(new_deviations.begin(), new_deviations.end());
        kw_set_string(document, stddev_spectrum_key,
                      format_number_lines(in_channel_order(document, stddevs), u"{:.7f}"),
                      KW_HIDDEN);
    } else {
        derive_stddev(document);
    }
    update_estimates();
}

std::vector<double> SpectrumData::by_channel(std::span<const double> per_point) const {
    return in_channel_order(document, per_point);
}

std::pair<std::vector<double>, std::vector<double>> SpectrumData::counts_by_channel() const {
    const ChannelOrder channel_order(document, counts.size());
    return {channel_order(counts), channel_order(stddevs)};
}

SpectrumData::EditResult SpectrumData::edit_properties(const std::function<bool(KWList&)>& editor) {
    update_document();
    if (!editor(document)) return false;
    try {
        parse(document);
    } catch (const std::exception& e) {
        return std::runtime_error(e.what());
    }
    return true;
}

}  // namespace ost
