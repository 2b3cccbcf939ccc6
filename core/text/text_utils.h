// Small stateless helpers on wide (UTF-16) text: trimming, replacement,
// superscript digits, reading numbers as typed or shown, UTF-8 conversion,
// errors from C library error numbers, and the value-with-error notation
// the program shows everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ost {

// Blank: any character with a code up to 32.
constexpr bool is_blank(char16_t c) { return c <= 32; }

void trim(std::u16string& s);
void collapse_spaces(std::u16string& s);
std::u16string_view trim_view(std::u16string_view s);

// Replaces every occurrence left to right without overlap; replaced text is
// not searched again. The pattern must not be empty.
void replace_all(std::u16string& s, std::u16string_view pattern, std::u16string_view replacement);
void erase_all(std::u16string& s, std::u16string_view pattern);

char16_t superscript_char(char16_t c);
// Superscript and subscript digits and signs back to ASCII.
char16_t unscript_char(char16_t c);
std::u16string to_superscript(std::u16string_view s);

// A "C" decimal number at the start of the text (no blanks, no '+');
// the rest of the text is ignored.
std::optional<double> parse_double(std::u16string_view s);
// The whole text (blanks around it allowed, and one leading '+') as one "C"
// decimal number: no hexadecimal, no ',' and nothing after the number; a
// value that is not finite only when `finite` is false.
std::optional<double> parse_whole_number(std::u16string_view s, bool finite);
// A number typed into a field or a grid cell: the whole text as
// parse_whole_number reads it, with a decimal comma read as the point
// ("1,5" is 1.5; "1,5,0" is nothing); "-0" is 0, without a sign.
std::optional<double> parse_typed_number(std::u16string_view s, bool finite = true);
// Two finite numbers apart, from and to ("-1.5 2"), each read whole: as
// typed (parse_typed_number) or as stored (parse_whole_number). "1 2 3",
// "1,2" and "nan 1" are nothing.
std::optional<std::pair<double, double>> parse_number_pair(std::u16string_view s, bool typed);
// A number as the program shows it: "S=1.5", "0,345±0,012",
// "(1.23±0.05)×10⁻⁵".
std::optional<double> parse_display_number(std::u16string_view s);
// A number typed or pasted into the cell of parameter `name`: the forms
// parse_display_number reads, but a "name=" prefix only with the cell's own
// name, and only when the value (and an error, when given, unless it is
// "—") reads as one whole number, blanks around it allowed, and the value
// is finite. Nothing
// for "2*3", "0x10", "nan", "inf", "1e400" or "other=3".
std::optional<double> parse_entered_number(std::u16string_view s, std::u16string_view name);
// An unsigned number as the C library's scanners read it in stored texts:
// hexadecimal after "0x" or "0X", else decimal; only the first 32 characters
// count; reading stops at the first non-digit. No digits, or a value above
// max, give 0.
uint64_t parse_c_unsigned(std::u16string_view s, uint64_t max = UINT64_MAX);
// The same with an optional '-' after the prefix ("0x-10" is -16), for a
// signed 32-bit number; out of range gives 0.
int32_t parse_c_int32(std::u16string_view s);

// "a-b" (one-based, 1 <= a <= b <= count) to zero-based indices; a single
// number only when allow_single is set. Each number is whole: decimal
// digits with blanks around them ("2x-5", "0x2" and "1.5" are nothing).
std::optional<std::pair<size_t, size_t>> parse_index_range(std::u16string_view s, size_t count,
                                                           bool allow_single);

// The first `most` UTF-16 units of s at most, without splitting a surrogate
// pair.
std::u16string_view text_head(std::u16string_view s, size_t most);

// Invalid sequences and unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view s);
// Appends the UTF-8 sequence of one code point (below 0x110000).
void append_utf8(std::string& out, uint32_t c);
// One UTF-8 sequence at s[i] (i < s.size()). On success stores its code
// point in c and its length in len; otherwise returns false with len the
// bytes of the maximal invalid part (at least 1).
bool decode_utf8_at(std::string_view s, size_t i, uint32_t& c, size_t& len);
// Appends a code point as one or two UTF-16 units.
void append_utf16(std::u16string& out, uint32_t c);

std::u16string from_utf8(std::string_view s);

// Throws std::runtime_error "<C library text> [N]".
[[noreturn]] void throw_errno(int err);

// "%6.4f", "%.3e", "%.3g"...: formats the double as "{:6.4f}" would; a
// value that is not finite (NaN, ±inf) does not exist and is "—".
std::u16string format_printf(std::u16string_view format, double v);
// As format_printf, with the exponent written "×10" and superscript digits.
std::u16string format_sci(std::u16string_view format, double v);
// As format_sci, but in the exponent form with the format's decimals (at
// least two: "1.00×10³⁰⁰") where the format would write more than
// number_place characters, padding aside.
std::u16string format_value(std::u16string_view format, double v);
// "value±error" rounded to the error's significant digits; honour_format
// shows at least the format's digits, except for an error whose last
// significant digit lies above 10⁴, which is written "(m±n)×10ᵏ" either
// way. A value without a usable error is written alone by format_value.
// A value that is not finite is "—"; an error that is not finite is written
// "±—" after the value.
std::u16string format_value_error(double v, double err, std::u16string_view format,
                                  bool honour_format);

}  // namespace ost
