#include "core/text/keyword_document.h"

#include <locale.h>
#include <wctype.h>
#include <cstdio>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "core/base/huge_pages.h"
#include "core/text/file_write.h"
#include "core/text/shortest.h"
#include "core/text/text_file.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

constexpr KWBlockKey kBlockKeys[] = {
    {u"Comment", u"EndComment"},
    {u"Data", u"EndData"},
    {u"Spectrum", u"EndSpectrum"},
    {u"VelocitySpectrum", u"EndVelocitySpectrum"},
    {u"VelocitySpectrumStdDev", u"EndVelocitySpectrumStdDev"},
    {u"StdDevSpectrum", u"EndStdDevSpectrum"},
    {u"DataX", u"EndDataX"},
    {u"SpectrumX", u"EndSpectrumX"},
};

// The first LF in text from `from` on (npos when none), eight characters
// at a time: a data block is scanned for its line ends twice.
size_t find_line_feed(std::u16string_view text, size_t from) {
    const char16_t* const p = text.data();
    const size_t n = text.size();
    size_t i = from;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(v, lf));
        if (hits != 0) return i + size_t(__builtin_ctz(unsigned(hits))) / 2;
    }
#endif
    for (; i < n; ++i)
        if (p[i] == u'\n') return i;
    return std::u16string_view::npos;
}

// Where a line's key begins: after its blanks and byte-order marks. A
// mark at the start of a line is left over from joined or twice-marked
// files and is no part of the key, in whichever reader the line arrives.
size_t key_start(std::u16string_view line) {
    size_t i = 0;
    while (i < line.size() && (is_blank(line[i]) || line[i] == u'\uFEFF')) ++i;
    return i;
}

// Line reader over text: lines end at LF (not part of the line). With
// file semantics a final LF does not start another line; in memory it
// yields a last, empty line. Lines are views into the text.
class LineSource {
public:
    LineSource(std::u16string_view text, bool file_semantics)
        : text_(text), file_(file_semantics) {}

    bool operator()(std::u16string_view& line) {
        if (pos_ > text_.size()) return false;
        if (pos_ == text_.size() && (file_ || text_.empty() || done_)) return false;
        size_t lf = find_line_feed(text_, pos_);
        if (lf == std::u16string_view::npos) {
            line = text_.substr(pos_);
            pos_ = text_.size();
            done_ = true;
            if (file_ && line.empty()) return false;
            return true;
        }
        line = text_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        return true;
    }

    // At most the length of the block text that the lines from here up to
    // the end line (or the end of the text) can make, line breaks included.
    size_t block_size_bound(std::u16string_view end_line) const {
        size_t at = std::min(pos_, text_.size());
        for (;;) {
            const size_t lf = find_line_feed(text_, at);
            const size_t end = lf == std::u16string_view::npos ? text_.size() : lf;
            if (trim_view(text_.substr(at, end - at)) == end_line ||
                lf == std::u16string_view::npos)
                return end - std::min(pos_, text_.size());
            at = lf + 1;
        }
    }

private:
    std::u16string_view text_;
    bool file_;
    size_t pos_ = 0;
    bool done_ = false;
};

// A line callback without look-ahead; a line stays valid until the next.
struct CallbackSource {
    const std::function<bool(std::u16string&)>& read_line;
    std::u16string buffer;
    bool operator()(std::u16string_view& line) {
        if (!read_line(buffer)) return false;
        line = buffer;
        return true;
    }
    size_t block_size_bound(std::u16string_view) const { return 0; }
};

// The reader both sources share. A source that can bound a block's size
// lets the block text be allocated once, at its final size.
template <class Source>
void parse_entries(Source&& read_line, KWList& list, KWTextEnd* end = nullptr) {
    std::u16string_view line;
    std::u16string key, value;
    bool have_line = read_line(line);
    while (have_line) {
        if (end) end->last_line_in_block = false;
        if (!kw_split_line(line, key, value)) {
            have_line = read_line(line);
            continue;
        }
        auto block = kw_find_block_key(key);
        if (!block) {
            list.emplace_back(std::move(key), KWData{std::move(value), 0});
            key.clear();
            value.clear();
            have_line = read_line(line);
            continue;
        }
        std::u16string block_key = std::move(key);
        std::u16string text = std::move(value);
        key.clear();
        value.clear();
        have_line = read_line(line);
        if (!have_line || line.find(u':') != std::u16string_view::npos) {
            // The block held only the text of its own line; the current line
            // (if any) is handled as a fresh one.
            if (end && !have_line) {
                end->last_line_in_block = true;
                if (text.empty()) end->open_block = block_key;
            }
            list.emplace_back(std::move(block_key), KWData{std::move(text), 0});
            continue;
        }
        std::u16string end_line(block->end_key);
        end_line.push_back(u':');
        text.reserve(text.size() + 1 + line.size() + read_line.block_size_bound(end_line));
        advise_huge_pages(text.data(), text.capacity() * sizeof(char16_t));
        if (!text.empty()) text.push_back(u'\n');
        text += line;
        while ((have_line = read_line(line))) {
            line = trim_view(line);
            if (line == end_line) break;
            if (!text.empty()) text.push_back(u'\n');
            text += line;
        }
        if (end && !have_line) {
            end->open_block = block_key;
            end->last_line_in_block = true;
        }
        list.emplace_back(std::move(block_key), KWData{std::move(text), 0});
        if (have_line) have_line = read_line(line);
    }
}

// The text of one entry as written (LF line ends), or nothing when it is
// not written.
void append_entry_text(const KWEntry& e, std::u16string& out) {
    const auto& [key, data] = e;
    auto block = kw_find_block_key(key);
    if (block && (data.value.empty() || data.value.find(u'\n') != std::u16string::npos)) {
        out += key;
        out += u":\n";
        // A first line with ':' would read as an entry of its own; after an
        // empty first line it reads back as block text.
        if (data.value.substr(0, data.value.find(u'\n')).find(u':') != std::u16string::npos)
            out += u"\n";
        out += data.value;
        out += u"\n";
        out += block->end_key;
        out += u":\n";
    } else {
        out += key;
        out += u":";
        out += data.value;
        out += u"\n";
    }
}

[[noreturn]] void throw_unwritable(const char* what, const std::u16string& key, const char* why) {
    throw std::runtime_error(
        fmt::format("The {} \"{}\" cannot be written: {}", what, to_utf8(key), why));
}

// Text of the whole list with LF line ends. Entries whose text would not
// read back as one entry are refused, so that a value can never inject
// entries into the document: line breaks in keys and in values of ordinary
// keys, and block lines that would end the block early.
std::u16string document_text(const KWList& list) {
    std::u16string out;
    std::u16string one;
    KWList check;
    for (const auto& e : list) {
        if (e.second.flags & KW_TRANSIENT) continue;
        if (e.first.find(u'\n') != std::u16string::npos)
            throw_unwritable("key", e.first, "it contains a line break");
        // The reader takes a mark before a key for no part of it.
        if (e.first.find(u'\uFEFF') < key_start(e.first))
            throw_unwritable("key", e.first, "it begins with a byte-order mark");
        one.clear();
        append_entry_text(e, one);
        if (one.find(u'\n') + 1 != one.size()) {
            if (!kw_find_block_key(e.first))
                throw_unwritable("value of", e.first, "it contains a line break");
            check.clear();
            parse_entries(LineSource(one, true), check);
            if (check.size() != 1)
                throw_unwritable("value of", e.first, "a line of it would end the block");
        }
        out += one;
    }
    return out;
}

std::string file_bytes(const KWList& list) {
    std::string utf8 = to_utf8(document_text(list));
    std::string bytes = "\xEF\xBB\xBF";
    bytes.reserve(utf8.size() + utf8.size() / 16 + 3);
    for (char c : utf8) {
        if (c == '\n') {
            // CRs that end a line of a value (text kept with CR LF line ends)
            // are not written: the file's own CR LF ends the line.
            while (bytes.back() == '\r') bytes.pop_back();
            bytes.push_back('\r');
        }
        bytes.push_back(c);
    }
    return bytes;
}

// Unsigned 32-bit flags: decimal, or hexadecimal after "0x"; no digit or
// overflow gives 0.
uint32_t parse_flags(std::u16string_view s) {
    return static_cast<uint32_t>(parse_c_unsigned(s, UINT32_MAX));
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool is_alnum_unicode(char16_t c) {
    if (c < 128)
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!loc) return false;  // without Unicode classes, escaping more is still read back
    return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

std::u16string format_number(double v, std::u16string_view format) {
    if (format == u"{}") return format_shortest_w(v);
    return fmt::vformat(fmt::basic_string_view<char16_t>(format.data(), format.size()),
                        fmt::make_format_args<fmt::buffer_context<char16_t>>(v));
}

}  // namespace

std::optional<KWBlockKey> kw_find_block_key(std::u16string_view key) {
    for (const auto& b : kBlockKeys)
        if (b.key == key) return b;
    return std::nullopt;
}

bool kw_split_line(std::u16string_view line, std::u16string& key, std::u16string& value) {
    size_t colon = line.find(u':');
    const size_t start = key_start(line);  // never past the colon
    if (colon == std::u16string_view::npos) {
        key.assign(line.substr(start));
        collapse_spaces(key);
        value.clear();
        return false;
    }
    key.assign(line.substr(start, colon - start));
    collapse_spaces(key);
    value.assign(trim_view(line.substr(colon + 1)));
    return true;
}

std::u16string kw_key_as_read(std::u16string_view key) {
    std::u16string read, rest;
    kw_split_line(key, read, rest);
    return read;
}

void kwfile_parse(const std::function<bool(std::u16string&)>& read_line, KWList& list) {
    parse_entries(CallbackSource{read_line, {}}, list);
}

void kwfile_load(const std::filesystem::path& path, KWList& list, KWTextEnd* end) {
    int read_error = 0;
    std::u16string text = read_text_file(path, &read_error);
    if (end) {
        *end = KWTextEnd{};
        if (!text.empty() && text.back() != u'\n' && text.back() != u'\r')
            end->last_line.assign(text, text.rfind(u'\n') + 1);  // from 0 without a line feed
    }
    parse_entries(LineSource(text, true), list, end);
    if (end && end->last_line.empty()) end->last_line_in_block = false;
    if (read_error) throw_errno(read_error);
}

void kwfile_load_from_memory(std::u16string_view text, KWList& list) {
    parse_entries(LineSource(text, false), list);
}

void kwfile_save(const std::filesystem::path& path, const KWList& list) {
    write_file_replacing(path, file_bytes(list));
}

std::string kwfile_bytes(const KWList& list) { return file_bytes(list); }

void kw_read_back(KWEntry& entry) {
    if (entry.second.flags & KW_TRANSIENT) return;
    int read_error = 0;
    const std::u16string text = text_of_file_bytes(file_bytes(KWList{entry}), &read_error);
    KWList back;
    parse_entries(LineSource(text, true), back);
    // The writer refuses an entry that would read back as more than one.
    if (back.size() != 1) throw std::logic_error("kw_read_back: one entry expected");
    entry.first = std::move(back.front().first);
    entry.second.value = std::move(back.front().second.value);
}

void kw_read_back_edits(KWList& list, const KWList& before) {
    for (size_t i = 0; i < list.size(); ++i)
        if (i >= before.size() || list[i] != before[i]) kw_read_back(list[i]);
}

void kw_escape(std::u16string_view text, std::u16string& out) {
    static constexpr char16_t hex[] = u"0123456789abcdef";
    for (char16_t c : text) {
        if (is_alnum_unicode(c)) {
            out.push_back(c);
        } else {
            out.push_back(u'$');
            out.push_back(hex[(c >> 12) & 15]);
            out.push_back(hex[(c >> 8) & 15]);
            out.push_back(hex[(c >> 4) & 15]);
            out.push_back(hex[c & 15]);
        }
    }
}

void kw_unescape(std::u16string& text) {
    size_t w = 0;
    for (size_t r = 0; r < text.size();) {
        if (text[r] != u'$') {
            text[w++] = text[r++];
            continue;
        }
        size_t end = std::min(text.size(), r + 5);
        uint32_t code = 0;
        for (size_t i = r + 1; i < end; ++i) {
            int d = hex_digit(text[i]);
            if (d < 0) break;
            code = code * 16 + static_cast<uint32_t>(d);
        }
        text[w++] = static_cast<char16_t>(code);
        r = end;
    }
    text.resize(w);
}

std::u16string kw_encode_line(const KWList& list) {
    std::u16string out;
    for (const auto& [key, data] : list) {
        if (data.flags & KW_TRANSIENT) continue;
        out += fmt::format(u"{}", data.flags);
        out.push_back(u'|');
        kw_escape(key, out);
        out.push_back(u'|');
        kw_escape(data.value, out);
        out.push_back(u'|');
    }
    if (!out.empty()) out.pop_back();
    return out;
}

void kw_decode_line(std::u16string_view text, KWList& list) {
    auto field = [&text]() {
        size_t bar = text.find(u'|');
        std::u16string_view f = text.substr(0, bar);
        text.remove_prefix(bar == std::u16string_view::npos ? text.size() : bar + 1);
        return f;
    };
    while (!text.empty()) {
        uint32_t flags = parse_flags(field());
        std::u16string key(field());
        std::u16string value(field());
        kw_unescape(key);
        kw_unescape(value);
        list.emplace_back(std::move(key), KWData{std::move(value), flags});
    }
}

void kw_decode_stored_line(std::u16string_view text, KWList& list) {
    const size_t first = list.size();
    kw_decode_line(text, list);
    for (size_t i = first; i < list.size(); ++i) list[i].second.flags &= ~KW_TRANSIENT;
}

std::u16string format_number_lines(std::span<const double> values, std::u16string_view format,
                                   std::span<const double> second) {
    std::u16string out;
    const size_t per_line = second.empty() ? 8 : 2;
    for (size_t i = 0; i < values.size(); ++i) {
        out += format_number(values[i], format);
        if (!second.empty() && i < second.size()) {
            out.push_back(u' ');
            out += format_number(second[i], format);
        }
        out.push_back((i + 1) % per_line == 0 ? u'\n' : u' ');
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace ost
