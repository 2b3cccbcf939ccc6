/*
 * Turns a spectrum estimate into label and text pairs, appended in a fixed order by a local helper
 * that looks each label up by message number.
 */
#include "app/report/statistics_list.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/spectrum/spectrum_estimate.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"

namespace ost {

KWList spectrum_statistics_list(const SpectrumEstimate& e) {
    KWList list;
    auto add = [&](std::uint32_t id, std::u16string value) {
        list.emplace_back(message(id), KWData{std::move(value), 0});
    };
    add(50076, format_value(u"%.0f", e.baseline));
    add(50077, format_value(u"%.0f", e.depth_snr));
    add(50078, format_value(u"%.3f", e.half_depth_span));
    add(50079, format_value(u"%.3f", e.half_depth_centre));
    add(50080, format_value(u"%.3f", e.axis_centre));
    add(50081, format_value_error(e.area, e.area_error, u"%.0f", false));
    // Without an area the moments do not exist.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN marks a missing value, so the entry is still appended and the list keeps its length and
    // order.
    const double centroid = e.moments ? e.centroid : nan;
    add(50082, format_value_error(centroid, e.centroid_error, u"%.3f", true));
    const double D = e.moments ? e.second_moment : nan, dD = e.second_moment_error;
    add(50083, format_value_error(D, dD, u"%.3f", false));
    // A NaN dispersion fails the comparison and stays NaN through the root. The error follows from
    // the derivative of the root: D = 4 ± 0.4 gives 2 ± 0.4 / (2 · 2) = 2 ± 0.1.
    const double sd = D < 0 ? nan : std::sqrt(D);
    const double sd_err = D < 0 ? nan : dD / (2 * sd);
    add(50084, format_value_error(sd, sd_err, u"%.3f", false));
    return list;
}

}  // namespace ost
