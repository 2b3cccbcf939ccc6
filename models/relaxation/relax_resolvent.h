// The tridiagonal relaxation resolvent: x solves
//
//     (T + z·I)·x = (1, 1, …, 1)ᵀ
//
// for an n×n matrix T with complex diagonal diag[k] = T[k][k] and real
// off-diagonals by row, lower[k] = T[k][k−1] (k ≥ 1) and upper[k] =
// T[k][k+1] (k ≤ n−2). Thomas elimination without pivoting: the chain
// models' matrices are strictly diagonally dominant by rows (real parts of
// the diagonal are −Γ/2 minus the rates out of the state). The chain
// models themselves call relax_chain_resolvent below, the same elimination
// given the diagonal without its rates.
//
//   w₀ = diag₀ + z, x₀ = 1/w₀
//   c_k = upper_k/w_k, w_{k+1} = diag_{k+1} + z − lower_{k+1}·c_k,
//   x_{k+1} = (1 − lower_{k+1}·x_k)/w_{k+1}
//   x_k ← x_k − c_k·x_{k+1} for k = n−2 … 0
//
// Instances: double with PlainComplex (value paths), Dual<N> with
// ComplexDual<N> for every odd N up to 13 (derivative paths, the narrower
// ones for selected partials); the dual ones give the values of the plain
// one to the bit.
// The elimination coefficients c_k go into `scratch` (n elements) when the
// caller passes one; the six-argument form uses a stack buffer for small n
// and the heap beyond, and writes NaN into x when that allocation fails.
// Nothing throws.
#pragma once

#include <cstddef>

#include "models/relaxation/relax_common.h"

namespace ost {

template <class R>
void relax_resolvent(size_t n, const relax::Cplx<R>* z, const R* lower, const relax::Cplx<R>* diag,
                     const R* upper, relax::Cplx<R>* x, relax::Cplx<R>* scratch) noexcept;

template <class R>
void relax_resolvent(size_t n, const relax::Cplx<R>* z, const R* lower, const relax::Cplx<R>* diag,
                     const R* upper, relax::Cplx<R>* x) noexcept;

// The chain models' form: the same solution for a matrix whose real
// off-diagonal rates sum to zero with the rate part of the diagonal by row,
// T[k][k] = a_k − lower_k − upper_k, given a_k (−Γ/2 + i·position). It
// stays accurate when the rates exceed the widths by more than 1/ε, where
// forming T[k][k] would already have rounded the width away. `scratch`
// holds n elements.
template <class R>
void relax_chain_resolvent(size_t n, const relax::Cplx<R>* z, const R* lower,
                           const relax::Cplx<R>* a, const R* upper, relax::Cplx<R>* x,
                           relax::Cplx<R>* scratch) noexcept;

#define OST_RELAX_RESOLVENT_EXTERN(R)                                                         \
    extern template void relax_resolvent<R>(size_t, const relax::Cplx<R>*, const R*,          \
                                            const relax::Cplx<R>*, const R*, relax::Cplx<R>*, \
                                            relax::Cplx<R>*) noexcept;                        \
    extern template void relax_resolvent<R>(size_t, const relax::Cplx<R>*, const R*,          \
                                            const relax::Cplx<R>*, const R*,                  \
                                            relax::Cplx<R>*) noexcept;                        \
    extern template void relax_chain_resolvent<R>(size_t, const relax::Cplx<R>*, const R*,    \
                                                  const relax::Cplx<R>*, const R*,            \
                                                  relax::Cplx<R>*, relax::Cplx<R>*) noexcept;
OST_RELAX_RESOLVENT_EXTERN(double)
OST_RELAX_RESOLVENT_EXTERN(Dual<1>)
OST_RELAX_RESOLVENT_EXTERN(Dual<3>)
OST_RELAX_RESOLVENT_EXTERN(Dual<5>)
OST_RELAX_RESOLVENT_EXTERN(Dual<7>)
OST_RELAX_RESOLVENT_EXTERN(Dual<9>)
OST_RELAX_RESOLVENT_EXTERN(Dual<11>)
OST_RELAX_RESOLVENT_EXTERN(Dual<13>)
#undef OST_RELAX_RESOLVENT_EXTERN

}  // namespace ost
