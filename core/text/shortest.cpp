/*
 * Turns doubles into text with std::to_chars and fmt. The write functions fill a caller's buffer
 * and return a length without a terminating null; the format functions wrap them in strings. Text
 * for readers also starts from the shortest form when its spec names neither type nor precision.
 */
#include "core/text/shortest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace ost {

size_t write_shortest(double v, char* buf) {
    auto r = std::to_chars(buf, buf + 32, v);
    return static_cast<size_t>(r.ptr - buf);
}

std::string format_shortest(double v) {
    char buf[32];
    return std::string(buf, write_shortest(v, buf));
}

std::u16string format_shortest_w(double v) {
    char buf[32];
    size_t n = write_shortest(v, buf);
    // Widening char by char is enough because the text is plain ASCII.
    return std::u16string(buf, buf + n);
}

std::string shown_text(double v, const ShownSpec& spec, int place) {
    const int w = spec.width, p = spec.precision;
    std::string s;
    switch (spec.type) {
        case 'f':
            s = p < 0 ? fmt::format("{:{}f}", v, w) : fmt::format("{:{}.{}f}", v, w, p);
            break;
        case 'e':
            s = p < 0 ? fmt::format("{:{}e}", v, w) : fmt::format("{:{}.{}e}", v, w, p);
            break;
        case 'g':
            s = p < 0 ? fmt::format("{:{}g}", v, w) : fmt::format("{:{}.{}g}", v, w, p);
            break;
        default:
            // "{}" writes the shortest form, as `shortest` does.
            s = p < 0 ? fmt::format("{:>{}}", format_shortest(v), w)
                      : fmt::format("{:{}.{}}", v, w, p);
            break;
    }
    // Padding counts towards the size, and the rewritten text drops the width. With no precision,
    // 1e20 as 'f' takes 28 characters, so a place of 16 gives "1.00e+20".
    if (place > 0 && s.size() > static_cast<std::size_t>(place) && std::isfinite(v))
        s = fmt::format("{:.{}e}", v, std::max(p, 2));
    return s;
}

namespace {

// Whether the decimal text reads back as a number beyond the doubles.
bool overflows(const char* text, size_t n) {
    double back = 0;
    const auto r = std::from_chars(text, text + n, back);
    // On a range error from_chars leaves `back` at 0, so the error code must be tested. Underflow
    // reports the same code, hence the caller's magnitude check.
    return r.ec == std::errc::result_out_of_range || std::isinf(back);
}

// One unit less in the last digit of the mantissa of "d.ddd…e±x".
void step_toward_zero(char* buf, size_t n) {
    size_t i = 0;
    while (i < n && buf[i] != 'e') ++i;
    while (i-- > 0) {
        if (buf[i] == '.') continue;
        if (buf[i] != '0') {
            --buf[i];
            return;
        }
        // A zero borrows from the digit to its left: "20e" becomes "19e".
        buf[i] = '9';
    }
}

}  // namespace

size_t write_sixteen_digits(double v, char* buf) {
    auto r = std::to_chars(buf, buf + 32, v, std::chars_format::scientific, 15);
    const size_t n = static_cast<size_t>(r.ptr - buf);
    // Only the largest magnitudes can round past the doubles.
    if (std::isfinite(v) && std::abs(v) > 1 && overflows(buf, n)) step_toward_zero(buf, n);
    return n;
}

std::string format_sixteen_digits(double v) {
    char buf[32];
    return std::string(buf, write_sixteen_digits(v, buf));
}

}  // namespace ost
