/*
 * Holds the checks and fallbacks that the report and the results table share, so that both state
 * the same numbers.
 */
#include "app/report/report_numbers.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/spectrum/spectrum_document.h"

namespace ost {

CovarianceView::CovarianceView(span2d covariance, std::size_t n) {
    // A larger matrix is accepted too. The view is taken over without a copy, so the caller's
    // matrix must outlive this object.
    if (n == 0 || (!covariance.empty() && covariance.rows >= n && covariance.columns >= n &&
                   covariance.stride >= n)) {
        view_ = covariance;
        return;
    }
    zeros_.assign(n * n, 0.0);
    // Points into zeros_, so it stays valid just as long as this object.
    view_ = {zeros_.data(), n, n, n};
}

void check_values_fit(const SpectrumModel& model, const std::vector<double>& values) {
    const std::size_t n = model.param_count();
    if (values.size() != n)
        throw std::runtime_error(fmt::format(
            "The parameter values ({}) do not match the model ({} parameters)", values.size(), n));
}

const IExpr* expr_at(const std::vector<ModelExpression>& list, std::size_t i) {
    return i < list.size() ? list[i].compiled.get() : nullptr;
}

// A part of 0.3 gives 0.7. A part of 1 gives 0 and a negative part more than 1; both fall back to
// 1, as does NaN.
double nonresonant_factor(const KWList& document) {
    const double f = 1 - spectrum_number(document, nonresonant_key).value_or(0);
    return f > 0 && f <= 1 ? f : 1;
}

PointRanges statistics_ranges(const IDistribution& d) {
    PointRanges ranges;
    // Ranges include both ends: 50 points give (0, 49).
    if (d.point_count() > 0) ranges.emplace_back(0, d.point_count() - 1);
    const PointRanges& info = d.info_ranges();
    ranges.insert(ranges.end(), info.begin(), info.end());
    return ranges;
}

}  // namespace ost
