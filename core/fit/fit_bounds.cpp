/*
 * Turns a pair of limits into a bound and answers questions about parameter values against it. A
 * two-sided bound is kept as midpoint, half width and inverse half width, so its tests work on a
 * scaled offset that runs from -1 to 1; a one-sided bound compares directly with its single limit.
 */
#include "core/fit/fit_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ost {

FitBound FitBound::from_limits(double lower, double upper) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    FitBound b;
    // The negated comparison also catches NaN limits; these, like equal or reversed ones, yield
    // the default-constructed bound.
    if (!(upper > lower)) return b;
    if (lower == -inf) {
        if (upper != inf) {
            b.kind = FitBoundKind::upper;
            b.value = upper;
        }
    } else if (upper == inf) {
        b.kind = FitBoundKind::lower;
        b.value = lower;
    } else {
        b.kind = FitBoundKind::both;
        // Limits 2 and 6 give value 4, scale 0.5 and half_width 2; clamp(7) then finds s = 1.5 and
        // returns 6.
        b.value = (lower + upper) * 0.5;
        b.scale = 2 / (upper - lower);
        b.half_width = (upper - lower) * 0.5;
    }
    return b;
}

double FitBound::clamp(double p) const {
    switch (kind) {
        case FitBoundKind::both: {
            const double s = (p - value) * scale;
            if (s < -1) return value - half_width;
            if (s > 1) return value + half_width;
            return p;
        }
        case FitBoundKind::lower:
            return std::max(value, p);
        case FitBoundKind::upper:
            return std::min(value, p);
        case FitBoundKind::none:
            break;
    }
    return p;
}

bool FitBound::violated_by(double q) const {
    switch (kind) {
        case FitBoundKind::both:
            return std::abs((q - value) * scale) > 1;
        case FitBoundKind::lower:
            return q < value;
        case FitBoundKind::upper:
            return q > value;
        case FitBoundKind::none:
            break;
    }
    return false;
}

bool FitBound::at_limit(double p) const {
    // With two limits the distance is measured in half widths, with one limit in the parameter's
    // own units.
    if (kind == FitBoundKind::both)
        return std::abs(std::abs((p - value) * scale) - 1) < fit_pin_distance;
    return std::abs(p - value) < fit_pin_distance;
}

double FitBound::fraction_to_limit(double p, double t) const {
    // Returns before any division by a t this close to zero.
    if (std::abs(t) < 1e-20) return 1;
    switch (kind) {
        case FitBoundKind::upper:
            return (value - p) / t;
        case FitBoundKind::lower:
            return (p - value) / t;
        default:
            return t < 0 ? (p - value + half_width) / t : (value + half_width - p) / t;
    }
}

}  // namespace ost
