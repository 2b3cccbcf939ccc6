#include "core/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/base/huge_pages.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// Windows-1252 for 0x80..0x9F; the five undefined bytes map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Strict UTF-8: appends the decoded prefix; returns the bytes consumed,
// less than the size at the first undecodable sequence.
size_t decode_utf8_strict(std::string_view s, std::u16string& out) {
    for (size_t i = 0, len; i < s.size(); i += len) {
        // Runs of ASCII, the bulk of every number file, go straight through.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            // Widened through a small buffer: appending the byte range would
            // go through a temporary string as long as the run, and growing
            // the text first would clear it before it is written.
            char16_t wide[4096];
            size_t used = 0;
            for (;;) {
#if defined(__SSE2__)
                // Sixteen bytes at a time while all are ASCII.
                const __m128i zero = _mm_setzero_si128();
                while (i + 16 <= s.size() && used + 16 <= std::size(wide)) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s[i]));
                    if (_mm_movemask_epi8(v) != 0) break;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + used),
                                     _mm_unpacklo_epi8(v, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + used + 8),
                                     _mm_unpackhi_epi8(v, zero));
                    used += 16;
                    i += 16;
                }
#endif
                if (i == s.size() || static_cast<unsigned char>(s[i]) >= 0x80) break;
                if (used == std::size(wide)) {
                    out.append(wide, used);
                    used = 0;
                }
                wide[used++] = char16_t(s[i++]);
            }
            out.append(wide, used);
            len = 0;
            continue;
        }
        uint32_t c;
        if (!decode_utf8_at(s, i, c, len)) return i;
        append_utf16(out, c);
    }
    return s.size();
}

// Decodes file bytes after the byte-order-mark check. Returns false when an
// undecodable sequence ended the text early (out holds what came before).
bool decode_file_bytes(std::string_view bytes, std::u16string& out) {
    auto u = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
        bytes.remove_prefix(3);
        out.reserve(out.size() + bytes.size());
        advise_huge_pages(out.data(), out.capacity() * sizeof(char16_t));
        return decode_utf8_strict(bytes, out) == bytes.size();
    }
    if (bytes.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) {
        out.reserve((bytes.size() - 2) / 2);
        advise_huge_pages(out.data(), out.capacity() * sizeof(char16_t));
        size_t i = 2;
        for (; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<char16_t>(u(i) | (u(i + 1) << 8)));
        return i == bytes.size();
    }
    // No mark: UTF-8 when the whole file is valid UTF-8, else Windows-1252.
    out.reserve(out.size() + bytes.size());
    advise_huge_pages(out.data(), out.capacity() * sizeof(char16_t));
    const size_t start = out.size();
    if (decode_utf8_strict(bytes, out) == bytes.size()) return true;
    out.resize(start);
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned b = u(i);
        out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
    }
    return true;
}

void remove_cr_before_lf(std::u16string& t) {
    size_t w = 0;
    for (size_t r = 0; r < t.size(); ++r) {
        if (t[r] == u'\r' && r + 1 < t.size() && t[r + 1] == u'\n') continue;
        t[w++] = t[r];
    }
    t.resize(w);
}

bool read_all(const std::filesystem::path& path, std::string& bytes, int& read_error) {
    // Not blocking on a FIFO nobody writes to; only a regular file is read,
    // not a device that never ends or a folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw_errno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw_errno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("Not a regular file (a folder, a device or a pipe)");
    }
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        throw_errno(err);
    }
    read_error = 0;
    if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
    advise_huge_pages(bytes.data(), bytes.capacity());
    char buf[65536];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        bytes.append(buf, n);
        if (n < sizeof buf) {
            if (std::ferror(f)) read_error = errno ? errno : EIO;
            break;
        }
    }
    std::fclose(f);
    return read_error == 0;
}

}  // namespace

std::u16string read_text_file(const std::filesystem::path& path, int* read_error) {
    std::string bytes;
    int err = 0;
    read_all(path, bytes, err);
    int decode_error = 0;
    std::u16string text = text_of_file_bytes(std::move(bytes), &decode_error);
    *read_error = err ? err : decode_error;
    return text;
}

std::u16string text_of_file_bytes(std::string bytes, int* read_error) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF)
        throw std::runtime_error(
            "The file starts with the byte-order mark of UTF-16 big-endian (FE FF), which "
            "cannot be read; save it as UTF-8 or UTF-16 little-endian");
    std::u16string text;
    const bool complete = decode_file_bytes(bytes, text);
    bytes.clear();
    bytes.shrink_to_fit();
    remove_cr_before_lf(text);
    // A mark written twice (a file saved again by a tool that adds its own)
    // would hide the first key.
    const size_t marks = text.find_first_not_of(u'\uFEFF');
    text.erase(0, marks == std::u16string::npos ? text.size() : marks);
    *read_error = complete ? 0 : EILSEQ;
    return text;
}

bool text_file_ends_inside_line(const std::filesystem::path& path) {
    int read_error = 0;
    const std::u16string text = read_text_file(path, &read_error);
    // A sequence that does not decode ends the text early: that is the
    // fault, not a cut.
    if (read_error == EILSEQ) {
        const size_t line_start = text.rfind(u'\n') + 1;  // 0 without one
        const size_t line = 1 + size_t(std::count(text.begin(), text.end(), u'\n'));
        throw std::runtime_error(
            fmt::format("The file holds bytes that are not valid text at line {}, character {}",
                        line, text.size() - line_start + 1));
    }
    if (read_error) throw_errno(read_error);
    return !text.empty() && text.back() != u'\n' && text.back() != u'\r';
}

}  // namespace ost
