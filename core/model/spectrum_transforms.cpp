#include "core/model/spectrum_transforms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/numeric/smoothing.h"
#include "core/spectrum/spectrum_document.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {
double first_channel(const KWList& document) {
    return spectrum_number(document, first_channel_key).value_or(1);
}

// A calibration whose axis no plot can draw is refused.
void check_axis(const KWList& document, std::span<const double> axis) {
    if (const std::optional<std::u16string> fault = channel_axis_fault(document, axis))
        throw std::runtime_error(to_utf8(*fault));
}
}  // namespace

void apply_filter(SpectrumData& data, std::span<const double> coefficients) {
    if (!data.counts.empty()) {
        std::vector<double> filtered(data.counts.size());
        fir_filter(coefficients, data.counts, filtered.data());
        data.counts = std::move(filtered);
    }
    data.derive_stddev(data.document);
    data.update_estimates();
    data.update_document();
}

bool decimate(SpectrumData& data) {
    const size_t n = data.counts.size();
    if (n < 2 || data.stddevs.size() < n || data.x_values.size() < n) return false;
    const size_t half = n / 2;
    // Neighbouring channels merge: the points of a negative channel price
    // lie in reverse channel order.
    const auto [by_channel, devs_by_channel] = data.counts_by_channel();
    std::vector<double> counts(half), devs(half);
    for (size_t i = 0; i < half; ++i) {
        counts[i] = by_channel[2 * i] + by_channel[2 * i + 1];
        const double a = devs_by_channel[2 * i], b = devs_by_channel[2 * i + 1];
        devs[i] = std::sqrt(a * a + b * b);
    }

    std::vector<double> axis;
    KWList document = data.document;
    if (const std::optional<double> price = spectrum_number(document, channel_price_key)) {
        if (*price != 1) {
            kw_set_double(document, channel_price_key, 2 * *price);
            if (const std::optional<double> koe = spectrum_number(document, price_koe_key))
                kw_set_double(document, price_koe_key, 2 * *koe);
            const double f = first_channel(document);
            if (const std::optional<double> zero = spectrum_number(document, zero_channel_key))
                kw_set_double(document, zero_channel_key, (*zero - f - 0.5) * 0.5 + f);
        }
        axis = channel_axis(document, half);
        check_axis(document, axis);
        if (half >= 2 && axis.back() < axis.front()) {
            std::reverse(axis.begin(), axis.end());
            std::reverse(counts.begin(), counts.end());
            std::reverse(devs.begin(), devs.end());
        }
    } else {
        axis.resize(half);
        for (size_t i = 0; i < half; ++i)
            axis[i] = (data.x_values[2 * i] + data.x_values[2 * i + 1]) / 2;
    }

    data.counts = std::move(counts);
    data.stddevs = std::move(devs);
    data.x_values = std::move(axis);
    data.document = std::move(document);
    data.update_estimates();
    data.update_document();
    return true;
}

void set_uniform_axis(SpectrumData& data, size_t count, double vmin, double vmax) {
    if (count < 2) throw std::invalid_argument("an even axis needs at least two points");
    const double step = (vmax - vmin) / static_cast<double>(count - 1);
    std::vector<double> axis(count);
    for (size_t i = 0; i < count; ++i) axis[i] = static_cast<double>(i) * step + vmin;
    KWList document = data.document;
    // A field price keeps the field each unit of x stands for, as
    // decimation keeps it; without a price in mm/s to go by (a velocity
    // list's) it priced no channel and goes.
    if (const std::optional<double> koe = spectrum_number(document, price_koe_key)) {
        if (const std::optional<double> price = spectrum_number(document, channel_price_key))
            kw_set_double(document, price_koe_key, *koe * (step / *price));
        else
            kw_erase(document, price_koe_key);
    }
    kw_set_int(document, first_channel_key, 1);
    kw_set_size(document, last_channel_key, count);
    kw_set_double(document, channel_price_key, step);
    const double f = first_channel(document);
    kw_set_double(document, zero_channel_key, f - vmin / step);
    // The axis and the one the calibration gives when the file is read again.
    check_axis(document, axis);
    check_axis(document, channel_axis(document, count));

    data.x_values = std::move(axis);
    data.document = std::move(document);
    // Points of their own: no deviation the document gave the old ones
    // applies to them.
    data.replace_counts(std::vector<double>(count, 0.0));
}

void simulate(SpectrumData& data, size_t count, double vmin, double vmax, bool noise,
              const IModel& model, std::span<const double> params) {
    set_uniform_axis(data, count, vmin, vmax);
    std::vector<double> counts(count);
    model.calc(data.x_values, params, counts);
    if (noise) {
        for (double& c : counts) {
            // The model may dip below zero or fail at a point: no counts there.
            c = std::isfinite(c) && c > 0 ? static_cast<double>(poisson_noise(c)) : 0.0;
        }
    }
    data.replace_counts(std::move(counts));
    data.update_estimates();
}

void set_difference(SpectrumData& data, double level, const IModel& model,
                    std::span<const double> params) {
    const size_t n = data.counts.size();
    std::vector<double> buffer(n, 0.0);
    const size_t m = std::min(n, data.x_values.size());
    model.calc(std::span<const double>(data.x_values).first(m), params,
               std::span<double>(buffer).first(m));
    for (size_t i = 0; i < n; ++i) data.counts[i] = level - buffer[i] + data.counts[i];
    data.derive_stddev(data.document);
    data.update_estimates();
}

}  // namespace ost
