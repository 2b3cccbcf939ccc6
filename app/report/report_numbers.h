// What the report and the results table share of their numbers.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/model/distribution_access.h"
#include "core/model/spectrum_model.h"
#include "core/numeric/span2d.h"
#include "core/text/keyword_document.h"

namespace ost {

// The fit covariance over all n model parameters: the given view when it
// covers them, else a zero matrix (no covariance was computed, so no
// errors).
class CovarianceView {
public:
    CovarianceView(span2d covariance, std::size_t n);
    CovarianceView(const CovarianceView&) = delete;
    CovarianceView& operator=(const CovarianceView&) = delete;

    span2d view() const { return view_; }
    // False for the zero matrix: the errors it gives are none.
    bool computed() const { return zeros_.empty(); }

private:
    std::vector<double> zeros_;
    span2d view_;
};

// The χ² of a fit whose results a report or a results table states, as the
// fit gave it.
struct FitChi2 {
    double chi2 = 0;
    double reduced_chi2 = 0;  // χ²/ν
    // √(2/ν), the spread of χ²/ν; NaN (no number) for a χ² of 0.
    double spread() const { return std::sqrt(2 * reduced_chi2 / chi2); }
};

// Throws std::runtime_error unless there is one value per model parameter.
void check_values_fit(const SpectrumModel& model, const std::vector<double>& values);

// Entry i of a list of generated area expressions, or null when there is
// none or it did not compile.
const IExpr* expr_at(const std::vector<ModelExpression>& list, std::size_t i);

// f = 1 − "NonresonantPart" of the spectrum document (0 when absent);
// 1 when that is not in (0, 1]. Normalised areas are divided by it.
double nonresonant_factor(const KWList& spectrum_document);

// The point ranges a distribution's statistics are given for: all its
// points (when it has any), then each of its info ranges.
PointRanges statistics_ranges(const IDistribution& d);

}  // namespace ost
