#include "core/text/shortest.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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
            s = p < 0 ? fmt::format("{:{}}", v, w) : fmt::format("{:{}.{}}", v, w, p);
            break;
    }
    if (place > 0 && s.size() > static_cast<std::size_t>(place) && std::isfinite(v))
        s = fmt::format("{:.{}e}", v, std::max(p, 2));
    return s;
}

}  // namespace ost
