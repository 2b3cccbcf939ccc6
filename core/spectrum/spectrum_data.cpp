/*
 * Keeps a spectrum's point arrays and its two estimates in step, and answers index queries on the
 * x axis. The emission estimate is a copy of the absorption estimate with apply(true) run on it,
 * so it has to be rebuilt whenever the latter changes. Cutting out a range leaves the estimates
 * stale until update_estimates is called.
 */
#include "core/spectrum/spectrum_data.h"

#include <algorithm>
#include <cmath>

namespace ost {

SpectrumData::SpectrumData() { emission_estimate.apply(true); }

double SpectrumData::depth() const { return std::abs(absorption_estimate.depth); }

void SpectrumData::update_estimates() {
    // A failed estimate is reset before the copy below, so neither estimate keeps values from
    // earlier data.
    if (!absorption_estimate.estimate(*this, 0)) absorption_estimate.reset();
    emission_estimate.assign(absorption_estimate);
    emission_estimate.apply(true);
}

void SpectrumData::delete_range(double lo, double hi) {
    std::vector<double> x, y, s;
    const size_t n = std::min({x_values.size(), counts.size(), stddevs.size()});
    for (size_t i = 0; i < n; ++i) {
        const double v = x_values[i];
        if (v < lo || v > hi) {
            x.push_back(v);
            y.push_back(counts[i]);
            s.push_back(stddevs[i]);
        }
    }
    x.shrink_to_fit();
    y.shrink_to_fit();
    s.shrink_to_fit();
    // The remaining points are off the channel grid: a velocity spectrum.
    for (std::u16string_view key : {u"ChannelPrice(mm/s)", u"ZeroChannel", u"Spectrum", u"Data"})
        kw_erase(document, key);
    x_values = std::move(x);
    counts = std::move(y);
    stddevs = std::move(s);
}

size_t SpectrumData::upper_index(double x) const {
    // The binary search needs x_values ascending.
    return size_t(std::upper_bound(x_values.begin(), x_values.end(), x) - x_values.begin());
}

double SpectrumData::x_clamped(int index) const {
    if (x_values.empty()) return 0;
    // Tested before the cast, which would turn −1 into a huge index and return the last value.
    if (index < 0) return x_values.front();
    if (size_t(index) >= x_values.size()) return x_values.back();
    return x_values[size_t(index)];
}

// Leaves `document` alone; the callers assign it separately.
void SpectrumData::take_data(SpectrumData&& from) noexcept {
    x_values = std::move(from.x_values);
    counts = std::move(from.counts);
    stddevs = std::move(from.stddevs);
    absorption_estimate = std::move(from.absorption_estimate);
    emission_estimate = std::move(from.emission_estimate);
}

}  // namespace ost
