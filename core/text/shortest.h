// The shortest text that reads back as the same double, as "{}" writes it
// in the program's files (100000 -> "1e+05", 0.1 -> "0.1"). fmt 9 prints
// doubles differently, so every "{}" of a double goes through here:
//
//     fmt::format("{}", ost::shortest(x));
//     fmt::format(u"{}", ost::shortest(x));
//
// A double in a text the user reads (status bar, captions, grids, reports)
// goes through `shown`, with its field's own format:
//
//     fmt::format(u"χ² = {:.2f}", ost::shown(chi2, ost::chi2_place));
#pragma once

#include <cmath>
#include <string>
#include <string_view>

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

// What a value that does not exist (NaN) or is infinite shows in place of a
// number.
inline constexpr std::u16string_view no_number = u"\u2014";
inline constexpr std::string_view no_number_utf8 = "\xE2\x80\x94";

// The characters a χ² (and the Q beside it) may take in the status bar,
// the plot captions and the fit log before it is written in the exponent
// form.
inline constexpr int chi2_place = 12;

// The characters any other value may take in a text the user reads (grids,
// lists, reports, hover boxes) before it is written in the exponent form;
// no measured value comes near it.
inline constexpr int number_place = 16;

// A double as a text shows it: as its format spec writes it ("{:.2f}",
// "{:6.2e}", "{:.3g}", "{:.3}"; "{}" the shortest form, as `shortest`), but
// no_number for NaN and ±inf; with a place of w > 0 characters, a finite
// value whose text would be wider than that is written in the exponent form
// with the same decimals, at least two ("{:.2f}" of 1e150 gives
// "1.00e+150").
struct shown {
    double value;
    int place;
    explicit shown(double v, int place_width = 0) : value(v), place(place_width) {}
};

// The parts of a format spec that `shown` takes: [width][.precision][type].
struct ShownSpec {
    int width = 0;
    int precision = -1;
    char type = 0;  // 'f', 'e', 'g' or none
};

// The text of a finite `shown` value (plain ASCII).
std::string shown_text(double v, const ShownSpec& spec, int place);

}  // namespace ost

template <typename Char>
struct fmt::formatter<ost::shown, Char> {
    ost::ShownSpec spec;

    constexpr auto parse(fmt::basic_format_parse_context<Char>& ctx) {
        auto it = ctx.begin();
        const auto end = ctx.end();
        auto digits = [&](int& n) {
            n = 0;
            while (it != end && *it >= '0' && *it <= '9' && n < 1000) n = n * 10 + (*it++ - '0');
        };
        if (it != end && *it >= '0' && *it <= '9') digits(spec.width);
        if (it != end && *it == '.') {
            ++it;
            digits(spec.precision);
        }
        if (it != end && (*it == 'f' || *it == 'e' || *it == 'g'))
            spec.type = static_cast<char>(*it++);
        if (it != end && *it != '}') throw fmt::format_error("invalid format for a shown number");
        return it;
    }
    template <typename Ctx>
    auto format(const ost::shown& s, Ctx& ctx) const {
        auto out = ctx.out();
        if (!std::isfinite(s.value)) {
            if constexpr (sizeof(Char) == 1) {
                for (char c : ost::no_number_utf8) *out++ = static_cast<Char>(c);
            } else {
                for (char16_t c : ost::no_number) *out++ = static_cast<Char>(c);
            }
            return out;
        }
        for (char c : ost::shown_text(s.value, spec, s.place)) *out++ = static_cast<Char>(c);
        return out;
    }
};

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
