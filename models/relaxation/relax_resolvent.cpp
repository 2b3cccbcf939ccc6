#include "models/relaxation/relax_resolvent.h"

#include <array>
#include <memory>
#include <new>

namespace ost {

namespace {

// Quotients a/b by one divisor b. The value is the scaled division of the
// plain path, so both paths agree to the bit; the partials follow the
// quotient rule (a/b)' = (a' − (a/b)·b')·(1/b) with 1/b formed once per
// divisor, about a third of the work of carrying the scaled division
// through every partial.
template <class C>
struct Divisor;

template <>
struct Divisor<PlainComplex> {
    PlainComplex b;
    explicit Divisor(const PlainComplex& divisor) noexcept : b(divisor) {}
    PlainComplex quotient(const PlainComplex& a) const noexcept { return a / b; }
};

template <int N>
struct Divisor<ComplexDual<N>> {
    ComplexDual<N> b;
    PlainComplex value, inv;

    explicit Divisor(const ComplexDual<N>& divisor) noexcept
        : b(divisor),
          value(divisor.real().value(), divisor.imag().value()),
          inv(PlainComplex(1.0) / value) {}

    ComplexDual<N> quotient(const ComplexDual<N>& a) const noexcept {
        const PlainComplex q = PlainComplex(a.real().value(), a.imag().value()) / value;
        ComplexDual<N> r;
        r.real().value() = q.real();
        r.imag().value() = q.imag();
        for (int k = 1; k <= N; ++k) {
            const double br = b.real()[k], bi = b.imag()[k];
            const double tr = a.real()[k] - (q.real() * br - q.imag() * bi);
            const double ti = a.imag()[k] - (q.real() * bi + q.imag() * br);
            r.real()[k] = tr * inv.real() - ti * inv.imag();
            r.imag()[k] = tr * inv.imag() + ti * inv.real();
        }
        return r;
    }
};

template <class R>
void eliminate(size_t n, const relax::Cplx<R>& z, const R* lower, const relax::Cplx<R>* diag,
               const R* upper, relax::Cplx<R>* x, relax::Cplx<R>* c) noexcept {
    using C = relax::Cplx<R>;
    if (n == 0) return;
    Divisor<C> w(diag[0] + z);
    x[0] = w.quotient(C(1.0));
    for (size_t k = 0; k + 1 < n; ++k) {
        c[k] = w.quotient(C(upper[k]));
        w = Divisor<C>((diag[k + 1] + z) - c[k] * lower[k + 1]);
        x[k + 1] = w.quotient(C(1.0) - x[k] * lower[k + 1]);
    }
    for (size_t k = n - 1; k-- > 0;) x[k] = x[k] - c[k] * x[k + 1];
}

// The same elimination for a chain whose rates sum to zero by row, given
// the local part a_k of the diagonal (T[k][k] = a_k − lower_k − upper_k).
// It carries d_k = w_k + upper_k, which stays of the size of a_k, instead
// of w_k itself: d_{k+1} = a_{k+1} + z − lower_{k+1}·d_k/w_k and
// w_{k+1} = d_{k+1} − upper_{k+1}. Forming T[k][k] first would round the
// width away once the rates pass 1/ε times it.
template <class R>
void eliminate_chain(size_t n, const relax::Cplx<R>& z, const R* lower, const relax::Cplx<R>* a,
                     const R* upper, relax::Cplx<R>* x, relax::Cplx<R>* c) noexcept {
    using C = relax::Cplx<R>;
    if (n == 0) return;
    C d = a[0] + z;
    Divisor<C> w(n > 1 ? d - C(upper[0]) : d);
    x[0] = w.quotient(C(1.0));
    for (size_t k = 0; k + 1 < n; ++k) {
        c[k] = w.quotient(C(upper[k]));
        d = (a[k + 1] + z) - w.quotient(d) * lower[k + 1];
        w = Divisor<C>(k + 2 < n ? d - C(upper[k + 1]) : d);
        x[k + 1] = w.quotient(C(1.0) - x[k] * lower[k + 1]);
    }
    for (size_t k = n - 1; k-- > 0;) x[k] = x[k] - c[k] * x[k + 1];
}

// Coefficients of up to this many states live on the stack.
constexpr size_t stack_states = 16;

}  // namespace

template <class R>
void relax_resolvent(size_t n, const relax::Cplx<R>* z, const R* lower, const relax::Cplx<R>* diag,
                     const R* upper, relax::Cplx<R>* x, relax::Cplx<R>* scratch) noexcept {
    eliminate<R>(n, *z, lower, diag, upper, x, scratch);
}

template <class R>
void relax_resolvent(size_t n, const relax::Cplx<R>* z, const R* lower, const relax::Cplx<R>* diag,
                     const R* upper, relax::Cplx<R>* x) noexcept {
    using C = relax::Cplx<R>;
    if (n <= stack_states) {
        std::array<C, stack_states> c;
        eliminate<R>(n, *z, lower, diag, upper, x, c.data());
        return;
    }
    std::unique_ptr<C[]> c(new (std::nothrow) C[n]);
    if (!c) {
        for (size_t k = 0; k < n; ++k) x[k] = C(R(relax::nan), R(relax::nan));
        return;
    }
    eliminate<R>(n, *z, lower, diag, upper, x, c.get());
}

template <class R>
void relax_chain_resolvent(size_t n, const relax::Cplx<R>* z, const R* lower,
                           const relax::Cplx<R>* a, const R* upper, relax::Cplx<R>* x,
                           relax::Cplx<R>* scratch) noexcept {
    eliminate_chain<R>(n, *z, lower, a, upper, x, scratch);
}

#define OST_RELAX_RESOLVENT_INSTANCE(R)                                                          \
    template void relax_resolvent<R>(size_t, const relax::Cplx<R>*, const R*,                    \
                                     const relax::Cplx<R>*, const R*, relax::Cplx<R>*,           \
                                     relax::Cplx<R>*) noexcept;                                  \
    template void relax_resolvent<R>(size_t, const relax::Cplx<R>*, const R*,                    \
                                     const relax::Cplx<R>*, const R*, relax::Cplx<R>*) noexcept; \
    template void relax_chain_resolvent<R>(size_t, const relax::Cplx<R>*, const R*,              \
                                           const relax::Cplx<R>*, const R*, relax::Cplx<R>*,     \
                                           relax::Cplx<R>*) noexcept;
OST_RELAX_RESOLVENT_INSTANCE(double)
OST_RELAX_RESOLVENT_INSTANCE(Dual<1>)
OST_RELAX_RESOLVENT_INSTANCE(Dual<3>)
OST_RELAX_RESOLVENT_INSTANCE(Dual<5>)
OST_RELAX_RESOLVENT_INSTANCE(Dual<7>)
OST_RELAX_RESOLVENT_INSTANCE(Dual<9>)
OST_RELAX_RESOLVENT_INSTANCE(Dual<11>)
OST_RELAX_RESOLVENT_INSTANCE(Dual<13>)
#undef OST_RELAX_RESOLVENT_INSTANCE

}  // namespace ost
