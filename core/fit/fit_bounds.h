#pragma once
// Bounds of the fitted parameters: built once per fit from the caller's
// lower and upper limits, they clamp the start values, shorten steps that
// would leave them and tell when a parameter sits at a limit (and is pinned
// there: see the iteration in fit_model.cpp).

#include <cstdint>

namespace ost {

// Within this distance of a limit a parameter counts as lying on it (for
// `both`: in the scaled coordinate, at either end).
inline constexpr double fit_pin_distance = 1e-5;

enum class FitBoundKind : std::int32_t {
    none = 0,   // always holds: no limit, or equal, reversed or NaN limits
    both = 1,   // holds while |(p - value)·scale| <= 1; value the midpoint
    lower = 2,  // holds while p >= value, the lower limit
    upper = 3,  // holds while p <= value, the upper limit
};

struct FitBound {
    double value = 0;       // both: (lower + upper)/2; lower, upper: that limit
    double scale = 0;       // both: 2/(upper - lower), so s = (p - value)·scale runs -1 … +1
    double half_width = 0;  // both: (upper - lower)/2
    FitBoundKind kind = FitBoundKind::none;

    // `none` unless upper > lower; an infinite limit is no limit.
    static FitBound from_limits(double lower, double upper);

    // p moved onto the nearer limit when it lies outside.
    double clamp(double p) const;
    // True when q lies outside.
    bool violated_by(double q) const;
    // True when p lies within fit_pin_distance of a limit.
    bool at_limit(double p) const;
    // The fraction of the move t from p (inside) that reaches the limit t
    // points at: below 1 in magnitude, or exactly 1 for |t| < 1e-20.
    double fraction_to_limit(double p, double t) const;
};

}  // namespace ost
