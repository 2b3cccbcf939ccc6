// Whole-spectrum operations on a SpectrumData: filtering the counts,
// halving the point count, an even axis, a spectrum simulated from a model
// and the difference between data and model.
#pragma once

#include <cstddef>
#include <span>

#include "core/model/model_interfaces.h"
#include "core/spectrum/spectrum_data.h"

namespace ost {

// Filters the counts with fir_filter, re-derives the deviations from the
// document, updates the estimates and rewrites the document.
void apply_filter(SpectrumData& data, std::span<const double> coefficients);

// Merges neighbouring pairs of points (an odd last point is dropped); a
// channel spectrum keeps its calibration, a velocity axis takes the pair
// means. Updates the estimates and rewrites the document. false, with
// nothing changed, for fewer than two points; std::runtime_error, with
// nothing changed, for a calibration whose axis cannot be drawn
// (channel_axis_fault).
bool decimate(SpectrumData& data);

// count points evenly from vmin to vmax, zero counts and deviations (the
// document's own go with the old points: SpectrumData::replace_counts),
// and the channel keys that reproduce the axis. "ChannelPrice(kOe)" follows
// the new price in mm/s in proportion to the old one (it goes where there
// was none). Throws, changing nothing,
// std::invalid_argument when count < 2 and std::runtime_error for an axis
// that cannot be drawn (channel_axis_fault).
void set_uniform_axis(SpectrumData& data, size_t count, double vmin, double vmax);

// The model curve on an even axis, optionally with Poisson noise (a mean
// that is negative or not finite gives 0), with deviations derived from
// it, never the replaced spectrum's; then the estimates. The document's
// data keys are not rewritten.
void simulate(SpectrumData& data, size_t count, double vmin, double vmax, bool noise,
              const IModel& model, std::span<const double> params);

// counts[i] = level − model(x[i]) + counts[i]; then the deviations from the
// document and the estimates. The document is not rewritten.
void set_difference(SpectrumData& data, double level, const IModel& model,
                    std::span<const double> params);

}  // namespace ost
