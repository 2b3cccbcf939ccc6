// The statistics of a spectrum as labelled texts, in the interface
// language: shared by the HTML report, the results table and the
// "Statistics..." command.
#pragma once

#include "core/text/keyword_document.h"

namespace ost {

struct SpectrumEstimate;

// Nine entries, always, flags 0: N₀, Q, width and centre at half height,
// velocity interval centre, area, centre of mass, dispersion and standard
// deviation (values with their errors where the estimate has them; "—"
// for one that does not exist). Pass the estimate of the model's direction.
KWList spectrum_statistics_list(const SpectrumEstimate& estimate);

}  // namespace ost
