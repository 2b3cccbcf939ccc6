#include "core/text/shortest.h"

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
    return std::u16string(buf, buf + n);
}

namespace {

// Whether the decimal text reads back as a number beyond the doubles.
bool overflows(const char* text, size_t n) {
    double back = 0;
    const auto r = std::from_chars(text, text + n, back);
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
