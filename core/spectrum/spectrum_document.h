// Spectrum documents: the keyword documents (".spc") that hold a spectrum.
//
// Data keys, tried in this order: "Spectrum" and "Data" (counts, one per
// channel), "VelocitySpectrum" (x, count pairs), "VelocitySpectrumStdDev"
// (x, count, deviation triples). A channel spectrum's axis is
// x_i = (FirstChannel + i - ZeroChannel) * ChannelPrice(mm/s), each key
// defaulting to 1 when absent. Every key read as a number holds one whole
// decimal number, or the document is refused: the calibration keys,
// "ChannelPrice(kOe)", "NonresonantPart", "Temperature", "Item",
// "Multiple" and "StdDev" one finite number (a channel price not 0),
// "FirstChannel", "LastChannel" and "NumberChannel" one integer. So is a
// calibration that puts a channel beyond ±axis_limit, two channels at the
// same x or two neighbouring channels closer than axis_resolution allows,
// a velocity point whose x is not finite or lies beyond ±axis_limit,
// velocity points that all lie closer together than axis_resolution
// allows, a count or a deviation that is not a finite number, and a
// "StdDevSpectrum" that does not list one deviation for each point.
// The reading and writing members are those of SpectrumData
// (spectrum_data.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/keyword_document.h"

namespace ost {

// The keys of a channel spectrum's axis.
inline constexpr std::u16string_view channel_price_key = u"ChannelPrice(mm/s)";
inline constexpr std::u16string_view zero_channel_key = u"ZeroChannel";
inline constexpr std::u16string_view first_channel_key = u"FirstChannel";
inline constexpr std::u16string_view last_channel_key = u"LastChannel";
inline constexpr std::u16string_view price_koe_key = u"ChannelPrice(kOe)";
inline constexpr std::u16string_view nonresonant_key = u"NonresonantPart";
inline constexpr std::u16string_view temperature_key = u"Temperature";
// The data keys of (x, count) pairs and (x, count, deviation) triples, and
// the deviations listed one a channel or point.
inline constexpr std::u16string_view velocity_key = u"VelocitySpectrum";
inline constexpr std::u16string_view velocity_deviations_key = u"VelocitySpectrumStdDev";
inline constexpr std::u16string_view stddev_spectrum_key = u"StdDevSpectrum";

// The largest magnitude of a channel's x. Velocities, fields, frequencies
// and channel numbers of real spectra lie far within it; the plots and the
// estimates, which square x, fail long before the doubles end.
inline constexpr double axis_limit = 1e12;

// Neighbouring channels lie at least axis_resolution * max(1, |x|) apart:
// closer ones a plot and its tick labels cannot tell apart.
inline constexpr double axis_resolution = 1e-12;

// The value of a number key of a spectrum document, read whole; nothing
// when the key is absent. Every reader of such a key takes it from here: a
// document the reader took holds one finite number under each.
std::optional<double> spectrum_number(const KWList& document, std::u16string_view key);

// Reads the value of `key` as decimal numbers separated by white space and
// commas, with the "C" conventions ("1e5", "inf" and "nan" read;
// hexadecimal forms do not). False when the key is absent. Throws
// std::runtime_error naming the key, the line and the text that is no
// decimal number, also one that runs on into a point ("99.00.1"); out is
// then untouched.
bool kw_get_numbers(const KWList& document, std::u16string_view key, std::vector<double>& out);

// The channel axis of n points.
std::vector<double> channel_axis(const KWList& document, size_t n);

// Why the channel axis x of a document (channel_axis) cannot be drawn: a
// channel beyond ±axis_limit, two channels at the same x, or neighbouring
// channels closer than axis_resolution allows. The message names the
// calibration; nothing when the axis can be drawn.
std::optional<std::u16string> channel_axis_fault(const KWList& document, std::span<const double> x);

// The number of points the document says it holds: "NumberChannel", else
// "LastChannel" - "FirstChannel" + 1 ("FirstChannel" 1 when absent).
// Nothing when neither gives a positive count. A file cut short holds
// fewer points than it says.
std::optional<size_t> declared_point_count(const KWList& document);

// Why a spectrum file looks cut short. The program writes the data block
// with its end line and ends every line; a file that holds fewer points
// than it declares, whose block runs to the end without its end line
// (unless it holds the points it declares and ends with a line break), or
// whose last line stops without its line end inside a number, a key or a
// block was cut.
struct SpectrumFileCut {
    enum Kind { fewer_points, open_block, last_line } kind = fewer_points;
    size_t declared = 0;   // fewer_points: the count declared
    std::u16string block;  // open_block: the block's key
    // The text of the data's last value when the file stops inside it; the
    // spectrum was read without it.
    std::u16string cut_value;
};

}  // namespace ost
