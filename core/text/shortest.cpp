#include "core/text/shortest.h"

#include <charconv>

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

}  // namespace ost
