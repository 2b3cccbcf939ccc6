// The shortest text that reads back as the same double, as "{}" writes it
// in the program's files (100000 -> "1e+05", 0.1 -> "0.1"). fmt 9 prints
// doubles differently, so every "{}" of a double goes through here:
//
//     fmt::format("{}", ost::shortest(x));
//     fmt::format(u"{}", ost::shortest(x));
#pragma once

#include <string>

#include <fmt/format.h>

namespace ost {

// Writes the shortest round-trip form of v into buf (at least 32 chars);
// returns the length.
size_t write_shortest(double v, char* buf);

std::string format_shortest(double v);
std::u16string format_shortest_w(double v);

// v with sixteen significant digits as "{:.15e}" writes it
// ("1.000000000000000e+06"), the form of the values in model files. The
// form of a finite v never reads back as infinity: where the rounding would
// pass the largest double (1.7976931348623157e308 gives
// "1.797693134862316e+308"), the nearest such form toward zero is written
// instead ("1.797693134862315e+308"). buf holds at least 32 chars; returns
// the length.
size_t write_sixteen_digits(double v, char* buf);
std::string format_sixteen_digits(double v);

struct shortest {
    double value;
    explicit shortest(double v) : value(v) {}
};

}  // namespace ost

template <typename Char>
struct fmt::formatter<ost::shortest, Char> {
    constexpr auto parse(fmt::basic_format_parse_context<Char>& ctx) { return ctx.begin(); }
    template <typename Ctx>
    auto format(const ost::shortest& s, Ctx& ctx) const {
        char buf[32];
        size_t n = ost::write_shortest(s.value, buf);
        auto out = ctx.out();
        for (size_t i = 0; i < n; ++i) *out++ = static_cast<Char>(buf[i]);
        return out;
    }
};
