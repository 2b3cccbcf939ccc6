// The body of SelectedDerivs<T> (sub_spec_impl.h), included by the source
// file of each type that uses it, next to its explicit instantiations.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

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
// ladder (1, next_selected_width …) that holds `count` of them, and calls
// run with them (a std::span<const Dual<M>>).
template <class T, int M, class Run>
void with_selected_duals(std::span<const double> params, std::span<const bool> selected,
                         size_t count, Run&& run) {
    constexpr size_t P = T::param_count;
    if constexpr (static_cast<size_t>(M) < dual_size(P)) {
        if (count > static_cast<size_t>(M))
            return with_selected_duals<T, next_selected_width<T>(M)>(params, selected, count, run);
    }
    Dual<M> seeded[P];
    int slot = 0;
    for (size_t j = 0; j < P; ++j)
        seeded[j] = selected[j] ? Dual<M>::variable(params[j], slot++) : Dual<M>(params[j]);
    run(std::span<const Dual<M>>(seeded, P));
}

// Value and selected partials per point.
template <class T>
void selected_derivs(const T& self, std::span<const double> x, std::span<const double> params,
                     std::span<const bool> selected, size_t count, std::span<double> out) {
    with_selected_duals<T, 1>(params, selected, count, [&](auto p) {
        using D = std::remove_const_t<typename decltype(p)::element_type>;
        write_dual_records<D::kDerivs>(x.size(), count, out.data(),
                                       [&](D* records) { self.calcDual(x, p, records); });
    });
}

template <class T>
concept DualToRows = requires(const T& t, std::span<const double> x, std::span<const Dual<1>> p,
                              const RowsOut& out) {
    t.calcDual(x, p, out);
};

inline size_t selected_count(std::span<const bool> selected, size_t param_count) {
    size_t count = 0;
    for (size_t j = 0; j < param_count; ++j) count += selected[j] ? 1 : 0;
    return count;
}

}  // namespace detail

template <class T>
void SelectedDerivs<T>::calcSelectedDerivs(std::span<const double> x,
                                           std::span<const double> params,
                                           std::span<const bool> selected,
                                           std::span<double> out) const {
    if (x.empty()) return;
    const size_t count = detail::selected_count(selected, T::param_count);
    // As calcDerivs: a model that throws gives NaN values.
    try {
        detail::selected_derivs<T>(static_cast<const T&>(*this), x, params, selected, count, out);
    } catch (...) {
        detail::fill_nan(out.data(), x.size() * (count + 1));
    }
}

template <class T>
bool SelectedDerivs<T>::addSelectedDerivs(std::span<const double> x, std::span<const double> params,
                                          std::span<const bool> selected,
                                          const DerivRows& out) const {
    if constexpr (!detail::DualToRows<T>) {
        return false;
    } else {
        if (x.empty()) return true;
        const detail::RowsOut rows{out, detail::selected_count(selected, T::param_count)};
        try {
            detail::with_selected_duals<T, 1>(params, selected, rows.count, [&](auto p) {
                static_cast<const T&>(*this).calcDual(x, p, rows);
            });
        } catch (...) {
            rows.fail(0, x.size());
        }
        return true;
    }
}

}  // namespace ost
