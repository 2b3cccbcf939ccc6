#include "app/report/report_numbers.h"

namespace ost {

CovarianceView::CovarianceView(span2d covariance, std::size_t n) {
    if (n == 0 || (!covariance.empty() && covariance.rows >= n && covariance.columns >= n &&
                   covariance.stride >= n)) {
        view_ = covariance;
        return;
    }
    zeros_.assign(n * n, 0.0);
    view_ = {zeros_.data(), n, n, n};
}

double nonresonant_factor(const KWList& document) {
    double part = 0;
    if (!kw_get_double(document, u"NonresonantPart", &part)) part = 0;
    const double f = 1 - part;
    return f > 0 && f <= 1 ? f : 1;
}

}  // namespace ost
