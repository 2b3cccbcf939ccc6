// The body of SelectedDerivs<T> (sub_spec_impl.h), included by the source
// file of each type that uses it, next to its explicit instantiations.
#pragma once

#include <cstddef>
#include <span>

#include "core/subspec/sub_spec_impl.h"

namespace ost {

namespace detail {

// The width after M: M + 2, or 2·M + 1 where T says
// `static constexpr bool few_selected_widths = true` (each width is one more
// instance of its dual computation), at most that of all P partials.
template <class T>
constexpr int next_selected_width(int M) {
    constexpr int all = static_cast<int>(dual_size(T::param_count));
    int next = M + 2;
    if constexpr (requires { T::few_selected_widths; })
        if (T::few_selected_widths) next = 2 * M + 1;
    return next < all ? next : all;
}

// Seeds the selected parameters on Dual<M>, M the narrowest width of the
// ladder (1, next_selected_width …) that holds `count` of them, and writes
// value and selected partials per point.
template <class T, int M>
void selected_derivs(const T& self, std::span<const double> x, std::span<const double> params,
                     std::span<const bool> selected, size_t count, std::span<double> out) {
    constexpr size_t P = T::param_count;
    if constexpr (static_cast<size_t>(M) < dual_size(P)) {
        if (count > static_cast<size_t>(M))
            return selected_derivs<T, next_selected_width<T>(M)>(self, x, params, selected, count,
                                                                 out);
    }
    Dual<M> seeded[P];
    int slot = 0;
    for (size_t j = 0; j < P; ++j)
        seeded[j] = selected[j] ? Dual<M>::variable(params[j], slot++) : Dual<M>(params[j]);
    const std::span<const Dual<M>> p(seeded, P);
    write_dual_records<M>(x.size(), count, out.data(),
                          [&](Dual<M>* records) { self.calcDual(x, p, records); });
}

}  // namespace detail

template <class T>
void SelectedDerivs<T>::calcSelectedDerivs(std::span<const double> x,
                                           std::span<const double> params,
                                           std::span<const bool> selected,
                                           std::span<double> out) const {
    if (x.empty()) return;
    size_t count = 0;
    for (size_t j = 0; j < T::param_count; ++j) count += selected[j] ? 1 : 0;
    // As calcDerivs: a model that throws gives NaN values.
    try {
        detail::selected_derivs<T, 1>(static_cast<const T&>(*this), x, params, selected, count,
                                      out);
    } catch (...) {
        detail::fill_nan(out.data(), x.size() * (count + 1));
    }
}

}  // namespace ost
