// Spectrum documents: the keyword documents (".spc") that hold a spectrum.
//
// Data keys, tried in this order: "Spectrum" and "Data" (counts, one per
// channel), "VelocitySpectrum" (x, count pairs), "VelocitySpectrumStdDev"
// (x, count, deviation triples). A channel spectrum's axis is
// x_i = (FirstChannel + i - ZeroChannel) * ChannelPrice(mm/s), each key
// defaulting to 1. The reading and writing members are those of
// SpectrumData (spectrum_data.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text/keyword_document.h"

namespace ost {

// Reads the value of `key` as numbers separated by white space and commas,
// with the "C" conventions ("1e5", "inf", hexadecimal forms). False when
// the key is absent. Throws std::runtime_error "Invalid floating point
// format for <key>" at text that does not start a number; out is then
// untouched.
bool kw_get_numbers(const KWList& document, std::u16string_view key, std::vector<double>& out);

// The channel axis of n points.
std::vector<double> channel_axis(const KWList& document, size_t n);

// The number of points the document says it holds: "NumberChannel", else
// "LastChannel" - "FirstChannel" + 1 ("FirstChannel" 1 when absent).
// Nothing when neither gives a positive count. A file cut short holds
// fewer points than it says.
std::optional<size_t> declared_point_count(const KWList& document);

}  // namespace ost
