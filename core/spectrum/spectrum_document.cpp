#include "core/spectrum/spectrum_document.h"

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <string>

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

namespace {

constexpr std::u16string_view kSpectrum = u"Spectrum";
constexpr std::u16string_view kData = u"Data";
constexpr std::u16string_view kVelocity = u"VelocitySpectrum";
constexpr std::u16string_view kVelocityStdDev = u"VelocitySpectrumStdDev";
constexpr std::u16string_view kStdDevSpectrum = u"StdDevSpectrum";
constexpr std::u16string_view kStdDev = u"StdDev";
constexpr std::u16string_view kPriceAlt = u"(mm/s)PerChannel";
constexpr std::u16string_view kNumber = u"NumberChannel";
constexpr std::u16string_view kNonresonant = u"NonresonantPart";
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

double get_double_or(const KWList& doc, std::u16string_view key, double def) {
    double v = def;
    return kw_get_double(doc, key, &v) ? v : def;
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
    double price = 0;
    if (!kw_get_double(doc, channel_price_key, &price)) return {};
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

[[noreturn]] void throw_not_finite(std::u16string_view key, double v) {
    throw std::runtime_error(
        fmt::format("\"{}\" is not a finite number: {}", to_utf8(key), shortest(v)));
}

void require_finite(std::u16string_view key, double v) {
    if (!std::isfinite(v)) throw_not_finite(key, v);
}

// Any key of a spectrum document: a file with none is no spectrum (a
// column of numbers, a text in another encoding).
bool has_spectrum_key(const KWList& doc) {
    for (const KWEntry& e : doc)
        for (std::u16string_view key :
             {kSpectrum, kData, kVelocity, kVelocityStdDev, kStdDevSpectrum, kStdDev,
              channel_price_key, kPriceAlt, zero_channel_key, first_channel_key, last_channel_key,
              kNumber, kNonresonant, kItem, kMultiple})
            if (e.first == key) return true;
    return false;
}

// A line that stops inside a number: its last item starts as a number does
// and ends on a character a number goes on with.
bool ends_inside_number(std::u16string_view line) {
    const size_t from = line.find_last_of(u" \t,:") + 1;  // 0 without one
    const std::u16string_view item = line.substr(from);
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
    return ends_inside_number(line);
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
void parse_numbers(const char16_t* p, size_t n, std::u16string_view key,
                   std::vector<double>& values) {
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
        char* end = nullptr;
        const double v = strtod_l(token.c_str(), &end, c_numeric_locale());
        const size_t used = size_t(end - token.c_str());
        // A number may run into the sign of the next ("1-2", columns that
        // touch), but "99.00.1" is no two numbers.
        if (used == 0 || (used < token.size() && token[used] == '.'))
            throw std::runtime_error(
                fmt::format("Invalid floating point format for <{}>", to_utf8(key)));
        values.push_back(v);
        i += used;
    }
}

// Texts from this length on are read in two halves side by side.
constexpr size_t kParallelChars = size_t(1) << 18;

}  // namespace

bool kw_get_numbers(const KWList& document, std::u16string_view key, std::vector<double>& out) {
    const KWEntry* entry = nullptr;
    for (const KWEntry& e : document)
        if (e.first == key) {
            entry = &e;
            break;
        }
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
    if (mid == n) {
        // One allocation of the final size: count the runs between
        // separators.
        const size_t runs = count_runs(p, n);
        values.reserve(runs);
        advise_huge_pages(values.data(), runs * sizeof(double));
        parse_numbers(p, n, key, values);
    } else {
        const size_t halves[] = {0, 1};
        size_t runs[2] = {0, 0};
        for_each_chunk(std::span<const size_t>(halves), true, [&](size_t k) {
            runs[k] = k == 0 ? count_runs(p, mid) : count_runs(p + mid, n - mid);
        });
        values.reserve(runs[0] + runs[1]);
        advise_huge_pages(values.data(), values.capacity() * sizeof(double));
        std::vector<double> second;
        for_each_chunk(std::span<const size_t>(halves), true, [&](size_t k) {
            if (k == 0) {
                parse_numbers(p, mid, key, values);
            } else {
                second.reserve(runs[1]);
                advise_huge_pages(second.data(), runs[1] * sizeof(double));
                parse_numbers(p + mid, n - mid, key, second);
            }
        });
        values.insert(values.end(), second.begin(), second.end());
    }
    out = std::move(values);
    return true;
}

std::vector<double> channel_axis(const KWList& document, size_t n) {
    const double first = get_double_or(document, first_channel_key, 1);
    const double zero = get_double_or(document, zero_channel_key, 1);
    const double price = get_double_or(document, channel_price_key, 1);
    std::vector<double> x;
    x.reserve(n);
    advise_huge_pages(x.data(), n * sizeof(double));
    for (size_t i = 0; i < n; ++i) x.push_back((first + double(i) - zero) * price);
    return x;
}

std::optional<SpectrumFileCut> spectrum_file_cut(const SpectrumData& spectrum,
                                                 const KWTextEnd& end) {
    const std::optional<size_t> declared = declared_point_count(spectrum.document);
    if (declared && *declared > spectrum.counts.size())
        return SpectrumFileCut{SpectrumFileCut::fewer_points, *declared, {}};
    if (!end.open_block.empty())
        return SpectrumFileCut{SpectrumFileCut::open_block, 0, end.open_block};
    if (last_line_cut(end)) return SpectrumFileCut{SpectrumFileCut::last_line, 0, {}};
    return std::nullopt;
}

std::optional<size_t> declared_point_count(const KWList& document) {
    int32_t number = 0;
    if (kw_get_int(document, kNumber, &number) && number > 0) return size_t(number);
    int32_t last = 0, first = 1;
    if (!kw_get_int(document, last_channel_key, &last)) return std::nullopt;
    kw_get_int(document, first_channel_key, &first);
    const int64_t count = int64_t(last) - first + 1;
    if (count <= 0) return std::nullopt;
    return size_t(count);
}

void SpectrumData::parse_fresh(KWList& doc, bool keep_data_text) {
    // 1. The data: the first data key present.
    std::vector<double> values;
    int per_point = 0;  // 1 counts, 2 pairs, 3 triples
    std::u16string_view data_key;
    for (std::u16string_view key : {kSpectrum, kData, kVelocity, kVelocityStdDev}) {
        if (!kw_get_numbers(doc, key, values)) continue;
        data_key = key;
        per_point = key == kVelocity ? 2 : key == kVelocityStdDev ? 3 : 1;
        break;
    }
    if (per_point == 0) throw std::runtime_error("The file contains no data points");
    if (!keep_data_text) {
        // The arrays hold the data from here on; the entry (the one
        // update_document rewrites) gives its text back.
        for (KWEntry& e : doc)
            if (e.first == data_key) {
                std::u16string().swap(e.second.value);
                break;
            }
    }

    // 2-3.
    if (!kw_has(doc, kNonresonant)) kw_set_string(doc, kNonresonant, u"0");
    const double item = get_double_or(doc, kItem, 0);
    const double multiple = get_double_or(doc, kMultiple, 1);

    // Arrays are built in place, one at a time, so that a large file needs
    // little more than the arrays it ends up in.
    std::vector<double>& x = x_values;
    std::vector<double>& y = counts;
    std::vector<double>& s = stddevs;
    if (per_point > 1) {
        // 4. Velocity spectrum; values left over at the end are ignored.
        for (std::u16string_view key : {kPriceAlt, channel_price_key, zero_channel_key})
            kw_erase(doc, key);
        const size_t n = values.size() / size_t(per_point);
        for (std::vector<double>* v : {&x, &y, &s}) {
            if (v == &s && per_point != 3) break;
            v->reserve(n);
            advise_huge_pages(v->data(), n * sizeof(double));
            v->resize(n);
        }
        for (size_t i = 0; i < n; ++i) {
            x[i] = values[i * per_point];
            y[i] = values[i * per_point + 1];
            if (per_point == 3) s[i] = values[i * per_point + 2];
        }
        values = {};
    } else {
        // 5. Channel spectrum: the price under its current name. A default
        // stored for an unreadable key is not written, so it must be the
        // only entry of that key: a later one would win on the next load.
        // A calibration that reads as NaN or an infinity would make every x
        // so; refused like a count that is not a number.
        double price = 0;
        if (kw_get_double(doc, channel_price_key, &price)) {
            require_finite(channel_price_key, price);
            kw_erase(doc, kPriceAlt);
        } else if (kw_get_double(doc, kPriceAlt, &price)) {
            require_finite(kPriceAlt, price);
            kw_set_double(doc, channel_price_key, price);
            kw_erase(doc, kPriceAlt);
        } else {
            kw_erase(doc, channel_price_key);
            kw_set_double_transient(doc, channel_price_key, 1);
        }
        double zero = 0;
        if (!kw_get_double(doc, zero_channel_key, &zero)) {
            kw_erase(doc, zero_channel_key);
            kw_set_double_transient(doc, zero_channel_key, 1);
        }
        require_finite(zero_channel_key, zero);
        double first = 1;
        if (kw_get_double(doc, first_channel_key, &first)) require_finite(first_channel_key, first);
        y = std::move(values);
        x = channel_axis(doc, y.size());
    }
    const bool own_deviations = per_point == 3;

    // 9. The scaling is applied once and leaves the document.
    for (double& c : y) c = (c + item) * multiple;
    kw_erase(doc, kItem);
    kw_erase(doc, kMultiple);

    // A count that is not a number poisons every sum over the spectrum (a
    // fit could only fail without saying why): name the first one.
    for (size_t i = 0; i < y.size(); ++i) {
        if (std::isfinite(y[i])) continue;
        if (per_point == 1) {
            int32_t first = 1;
            kw_get_int(doc, first_channel_key, &first);
            throw std::runtime_error(
                fmt::format("Channel {} holds a count that is not a number: {}",
                            int64_t(first) + int64_t(i), shortest(y[i])));
        }
        throw std::runtime_error(
            fmt::format("Point {} (x = {}) holds a count that is not a number: {}", i + 1,
                        shortest(x[i]), shortest(y[i])));
    }

    // 7-8. Ascending x, each count and deviation moving with its x.
    sort_points(own_deviations);

    // 6, 10-11.
    if (!own_deviations) derive_stddev(doc);
    update_estimates();

    // 12. Data entries are rewritten from the arrays: hidden from the editor.
    for (std::u16string_view key : {kSpectrum, kData, kVelocity, kVelocityStdDev, kStdDevSpectrum})
        kw_set_flags(doc, key, KW_HIDDEN);
}

void SpectrumData::sort_points(bool with_deviations) {
    std::vector<double>& x = x_values;
    auto before = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    // A channel axis is ascending already, or strictly descending for a
    // negative price: no permutation is needed then.
    bool ascending = true, descending = true;
    for (size_t i = 1; i < x.size() && (ascending || descending); ++i) {
        if (before(x[i], x[i - 1])) ascending = false;
        if (!before(x[i], x[i - 1])) descending = false;
    }
    if (ascending) return;
    if (descending) {
        std::reverse(x.begin(), x.end());
        std::reverse(counts.begin(), counts.end());
        if (with_deviations) std::reverse(stddevs.begin(), stddevs.end());
        return;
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
}

void SpectrumData::parse(KWList& doc) {
    // Parse a copy into a fresh record; commit both only on success.
    KWList work = doc;
    SpectrumData next;
    next.parse_fresh(work, true);
    take_data(std::move(next));
    doc = std::move(work);
}

void SpectrumData::load_file(const std::filesystem::path& path, KWTextEnd* end) {
    KWList work;
    kwfile_load(path, work, end);
    if (!has_spectrum_key(work))
        throw std::runtime_error(to_utf8(
            format_message(50109, path.u16string()).value_or(u"The file is not a spectrum file")));
    SpectrumData next;
    next.parse_fresh(work, false);
    take_data(std::move(next));
    document = std::move(work);
}

void SpectrumData::load_text(std::u16string_view text) {
    KWList work;
    kwfile_load_from_memory(text, work);
    SpectrumData next;
    next.parse_fresh(work, false);
    take_data(std::move(next));
    document = std::move(work);
}

void SpectrumData::derive_stddev(const KWList& doc) {
    const size_t n = counts.size();
    if (kw_has(doc, kStdDevSpectrum)) {
        kw_get_numbers(doc, kStdDevSpectrum, stddevs);
        if (stddevs.size() == n) {
            // Listed by channel, like the counts.
            const std::vector<size_t> channel = channels_of_points(doc, n);
            if (!channel.empty()) {
                std::vector<double> by_point(n);
                for (size_t k = 0; k < n; ++k) by_point[k] = stddevs[channel[k]];
                stddevs = std::move(by_point);
            }
            return;
        }
    }
    double s = 0;
    if (kw_get_double(doc, kStdDev, &s)) {
        stddevs.assign(n, s);
        return;
    }
    const double item = get_double_or(doc, kItem, 0);
    double multiple = get_double_or(doc, kMultiple, 1);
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
    double price = 0;
    if (kw_get_double(doc, channel_price_key, &price)) {
        // A channel spectrum. The counts go back to the key the reader
        // takes first, so an edit is read back on the next load.
        const std::u16string_view key = kw_has(doc, kSpectrum) ? kSpectrum
                                        : kw_has(doc, kData)   ? kData
                                                               : kSpectrum;
        kw_set_string(doc, key, format_counts(channel_order(counts)), KW_HIDDEN);
    } else if (kw_has(doc, kVelocityStdDev) && !kw_has(doc, kVelocity)) {
        std::u16string text;
        for (size_t i = 0; i < x_values.size(); ++i)
            text += fmt::format(u"{} {} {}\n", shortest(x_values[i]), shortest(counts[i]),
                                shortest(stddevs[i]));
        if (!text.empty()) text.pop_back();
        kw_set_string(doc, kVelocityStdDev, std::move(text), KW_HIDDEN);
    } else {
        kw_set_string(doc, kVelocity, format_number_lines(x_values, u"{}", counts), KW_HIDDEN);
    }
    if (kw_has(doc, kStdDevSpectrum))
        kw_set_string(doc, kStdDevSpectrum, format_number_lines(channel_order(stddevs), u"{}"),
                      KW_HIDDEN);

    const size_t n = x_values.size();
    if (n == 0) {
        for (std::u16string_view key : {kNumber, first_channel_key, last_channel_key})
            kw_erase(doc, key);
        return;
    }
    kw_set_size(doc, kNumber, n);
    int32_t first = 0;
    if (kw_get_int(doc, first_channel_key, &first))
        kw_set_string(doc, last_channel_key, fmt::format(u"{}", int64_t(n) + first - 1));
}

void SpectrumData::set_values(std::span<const double> new_counts,
                              std::span<const double> new_deviations) {
    const bool own_deviations = kw_has(document, kStdDevSpectrum) ||
                                kw_has(document, kVelocityStdDev) || kw_has(document, kStdDev);
    if (new_counts.size() != x_values.size() ||
        (own_deviations && new_deviations.size() != x_values.size()))
        throw std::invalid_argument("set_values: one count and one deviation per point expected");
    counts.assign(new_counts.begin(), new_counts.end());
    if (own_deviations) {
        stddevs.assign(new_deviations.begin(), new_deviations.end());
        kw_set_string(document, kStdDevSpectrum,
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
