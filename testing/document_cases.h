// Documents for the window's benchmarks and tests: a fit case put into a
// document as its spectrum (a channel spectrum of the case's counts) and
// its whole model, with the case's free marks and the table bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/document/change_records.h"
#include "app/document/model_state.h"
#include "testing/fit_cases.h"

namespace ost::testing {

// The case's counts, simulated on `channels` even velocities from -v to v,
// as the channel spectrum of those velocities.
inline std::u16string channel_spectrum_text(const std::vector<double>& counts, double v) {
    const std::size_t n = counts.size();
    std::u16string text =
        fmt::format(u"ChannelPrice(mm/s): {}\nZeroChannel: {}\nFirstChannel: 1\n",
                    2 * v / static_cast<double>(n - 1), 1 + static_cast<double>(n - 1) / 2);
    text += u"Spectrum:";
    for (std::size_t i = 0; i < n; ++i)
        text += fmt::format(u"{}{}", i % 8 == 0 ? u"\n" : u" ", counts[i]);
    return text + u"\n";
}

// The case (simulated from -v to v) as the document's spectrum and model,
// both histories empty, its start values committed and shown.
inline void load_fit_case(ModelState& doc, FitCase& c, double v) {
    doc.spectrum.load_text(channel_spectrum_text(c.data.counts, v));
    doc.reapply_estimate();
    c.use_table_bounds();
    std::vector<std::uint8_t> flags(c.free.size());
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = c.free[i] ? 1 : 0;
    doc.model_undo.push(std::make_shared<ModelState::ChangeRecordWholeModel>(
        doc, c.model, c.start, std::move(flags), c.lower, c.upper));
    doc.shown_values = doc.values;
    doc.model_undo.clear();
    doc.spectrum_undo.clear();
}

}  // namespace ost::testing
