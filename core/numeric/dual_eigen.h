// Eigen on dual scalars: Dual<N> as a real scalar, ComplexDual<N> as a
// complex scalar whose real type is Dual<N>.
//
// Numeric traits are those of double applied to the value (epsilon 2^-52, so
// the eigen-solver's deflation test scales by 2^52); every comparison Eigen
// makes looks at values only; a plain 0 assigned to a scalar clears value and
// partials. Mixed products and quotients of ComplexDual<N>, Dual<N> and
// double are declared valid, so a complex matrix can be scaled by a real
// dual and a Jacobi rotation on Dual<N> applied to complex columns.
//
// The solvers scale by the largest modulus, reflect with Householder vectors
// and deflate small subdiagonal entries. An entry that is exactly zero must
// not poison these steps: inside Eigen the modulus of a ComplexDual<N> and
// the square root of a Dual<N> give zero partials at an exact zero
// (eigen_abs, eigen_sqrt), where the model rules of dual.h give NaN. Model
// formulas keep the rules of dual.h.
//
// Include this header, never Eigen's solver headers, before instantiating
// Eigen on dual scalars; heavy solver instances live in their own units
// (hermitian_eigen.h, inverse3.h).
#pragma once

#include <limits>

#include <Eigen/Core>

#include "core/numeric/dual.h"

namespace ost {

// sqrt as Eigen's internals take it: an exact zero gives zero partials.
template <int N>
inline Dual<N> eigen_sqrt(const Dual<N>& a) noexcept {
    if (a.value() == 0.0) return Dual<N>(a.value());
    return sqrt(a);
}

// |z| as Eigen's internals take it: an exact zero modulus gives zero partials.
template <int N>
inline Dual<N> eigen_abs(const ComplexDual<N>& z) noexcept {
    const Dual<N> m = abs2(z);
    if (m.value() == 0.0) return Dual<N>();
    return sqrt(m);
}

}  // namespace ost

namespace Eigen {

template <int N>
struct NumTraits<ost::Dual<N>> : GenericNumTraits<ost::Dual<N>> {
    using Real = ost::Dual<N>;
    using NonInteger = ost::Dual<N>;
    using Nested = ost::Dual<N>;
    using Literal = double;
    enum {
        IsComplex = 0,
        IsInteger = 0,
        IsSigned = 1,
        RequireInitialization = 1,
        ReadCost = 1,
        AddCost = N + 1,
        MulCost = 3 * (N + 1)
    };
    static Real epsilon() { return Real(std::numeric_limits<double>::epsilon()); }
    static Real dummy_precision() { return Real(NumTraits<double>::dummy_precision()); }
    static Real highest() { return Real(std::numeric_limits<double>::max()); }
    static Real lowest() { return Real(std::numeric_limits<double>::lowest()); }
    static Real infinity() { return Real(std::numeric_limits<double>::infinity()); }
    static Real quiet_NaN() { return Real(std::numeric_limits<double>::quiet_NaN()); }
    static int digits10() { return std::numeric_limits<double>::digits10; }
    static int digits() { return std::numeric_limits<double>::digits; }
    static int max_digits10() { return std::numeric_limits<double>::max_digits10; }
};

template <int N>
struct NumTraits<ost::ComplexDual<N>> : GenericNumTraits<ost::ComplexDual<N>> {
    using Real = ost::Dual<N>;
    using NonInteger = ost::ComplexDual<N>;
    using Nested = ost::ComplexDual<N>;
    using Literal = double;
    enum {
        IsComplex = 1,
        IsInteger = 0,
        IsSigned = 1,
        RequireInitialization = 1,
        ReadCost = 2,
        AddCost = 2 * (N + 1),
        MulCost = 4 * 3 * (N + 1) + 2 * (N + 1)
    };
    static Real epsilon() { return NumTraits<Real>::epsilon(); }
    static Real dummy_precision() { return NumTraits<Real>::dummy_precision(); }
    static int digits10() { return NumTraits<Real>::digits10(); }
    static int digits() { return NumTraits<Real>::digits(); }
    static int max_digits10() { return NumTraits<Real>::max_digits10(); }
};

// Mixed arithmetic with a plain double. ComplexDual<N> with Dual<N> is
// covered by Eigen's own rule for a complex scalar and its real type.
template <int N, typename Op>
struct ScalarBinaryOpTraits<ost::Dual<N>, double, Op> {
    using ReturnType = ost::Dual<N>;
};
template <int N, typename Op>
struct ScalarBinaryOpTraits<double, ost::Dual<N>, Op> {
    using ReturnType = ost::Dual<N>;
};
template <int N, typename Op>
struct ScalarBinaryOpTraits<ost::ComplexDual<N>, double, Op> {
    using ReturnType = ost::ComplexDual<N>;
};
template <int N, typename Op>
struct ScalarBinaryOpTraits<double, ost::ComplexDual<N>, Op> {
    using ReturnType = ost::ComplexDual<N>;
};

namespace internal {

// scalar_abs_op and sqrt_impl below are Eigen internals, not its interface,
// and were written against Eigen 3.4. Under another version they may be
// renamed or bypassed, and then the solvers fall back to the model rules of
// dual.h without a word: NaN partials at an exact zero, which poison the
// eigenvectors of real-valued Hamiltonians (hermitian_eigen_test checks the
// result). Check them against the new Eigen before raising this.
static_assert(EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION == 4,
              "dual_eigen.h specialises Eigen 3.4 internals: check them for this Eigen version");

// cwiseAbs() and the scaling of the solvers: zero partials at an exact zero.
template <int N>
struct scalar_abs_op<ost::ComplexDual<N>> {
    using result_type = ost::Dual<N>;
    EIGEN_STRONG_INLINE result_type operator()(const ost::ComplexDual<N>& a) const {
        return ost::eigen_abs(a);
    }
};
template <int N>
struct functor_traits<scalar_abs_op<ost::ComplexDual<N>>> {
    enum { Cost = NumTraits<ost::ComplexDual<N>>::MulCost, PacketAccess = false };
};

// numext::sqrt (norm(), normalized(), hypot): zero partials at an exact zero.
template <int N>
struct sqrt_impl<ost::Dual<N>> {
    static EIGEN_STRONG_INLINE ost::Dual<N> run(const ost::Dual<N>& x) {
        return ost::eigen_sqrt(x);
    }
};

}  // namespace internal
}  // namespace Eigen
