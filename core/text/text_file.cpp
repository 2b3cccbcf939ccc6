#include "core/text/text_file.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "core/text/text_utils.h"

namespace ost {

namespace {

// Windows-1252 for 0x80..0x9F; the five undefined bytes map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Strict UTF-8: appends the decoded prefix; returns the bytes consumed,
// less than the size at the first undecodable sequence.
size_t decode_utf8_strict(std::string_view s, std::u16string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned b0 = p[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<char16_t>(b0));
            ++i;
            continue;
        }
        int need;
        unsigned lo = 0x80, hi = 0xBF;
        uint32_t c;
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
            return i;
        }
        if (i + need >= n) return i;
        for (int k = 1; k <= need; ++k) {
            unsigned b = p[i + k];
            if (b < lo || b > hi) return i;
            c = (c << 6) | (b & 0x3F);
            lo = 0x80, hi = 0xBF;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += need + 1;
    }
    return n;
}

// Decodes file bytes after the byte-order-mark check. Returns false when an
// undecodable sequence ended the text early (out holds what came before).
bool decode_file_bytes(std::string_view bytes, std::u16string& out) {
    auto u = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF) throw_errno(EINVAL);
    if (bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
        bytes.remove_prefix(3);
        return decode_utf8_strict(bytes, out) == bytes.size();
    }
    if (bytes.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) {
        out.reserve((bytes.size() - 2) / 2);
        size_t i = 2;
        for (; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<char16_t>(u(i) | (u(i + 1) << 8)));
        return i == bytes.size();
    }
    // No mark: UTF-8 when the whole file is valid UTF-8, else Windows-1252.
    std::u16string tmp;
    tmp.reserve(bytes.size());
    if (decode_utf8_strict(bytes, tmp) == bytes.size()) {
        out += tmp;
        return true;
    }
    out.reserve(out.size() + bytes.size());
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
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw_errno(errno);
    read_error = 0;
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
    std::u16string text;
    bool complete = decode_file_bytes(bytes, text);
    bytes.clear();
    bytes.shrink_to_fit();
    remove_cr_before_lf(text);
    if (!err && !complete) err = EILSEQ;
    *read_error = err;
    return text;
}

}  // namespace ost
