// Sub-spectra of the registered types bound to Fe57, and an even velocity
// axis: shared by the tests and the benchmarks.
#pragma once

#include <cstddef>
#include <vector>

#include "core/subspec/sub_spec_impl.h"
#include "testing/fe57.h"

namespace ost::testing {

template <class T>
SubSpecPtr make(const Isotope* isotope) {
    SubSpecPtr s;
    SubSpecImpl<T>::create(s, nullptr, isotope);
    return s;
}

template <class T>
SubSpecPtr make_fe57() {
    return make<T>(&fe57());
}

// `points` velocities evenly from -v to +v.
inline std::vector<double> velocity_axis(std::size_t points, double v) {
    std::vector<double> x(points);
    for (std::size_t i = 0; i < points; ++i)
        x[i] = -v + 2 * v * static_cast<double>(i) / static_cast<double>(points - 1);
    return x;
}

// calc of a sub-spectrum at x.
inline std::vector<double> eval(const SubSpecPtr& s, const std::vector<double>& x,
                                const std::vector<double>& p) {
    std::vector<double> out(x.size());
    s->calc(x, p, out.data());
    return out;
}

// calcDerivs of a sub-spectrum at x: per point the value and the partials.
inline std::vector<double> derivs(const SubSpecPtr& s, const std::vector<double>& x,
                                  const std::vector<double>& p) {
    std::vector<double> out(x.size() * (p.size() + 1));
    s->calcDerivs(x, p, out);
    return out;
}

}  // namespace ost::testing
