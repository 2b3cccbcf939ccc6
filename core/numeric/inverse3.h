// Inverse of a fixed 3x3 matrix of ComplexDual<N> by Eigen's cofactor
// formula: cofactors, the determinant along the first column, one complex
// dual reciprocal of the determinant (the quotient of dual.h), then the
// cofactors times that reciprocal. A singular matrix gives infinities or NaN.
//
// The instances live in inverse3.cpp; a new N is one line there and one
// extern line here.
#pragma once

#include <Eigen/Core>

#include "core/numeric/dual_eigen.h"

namespace ost {

template <int N>
using CDualMatrix3 = Eigen::Matrix<ComplexDual<N>, 3, 3>;

template <int N>
CDualMatrix3<N> inverse3(const CDualMatrix3<N>& m);

extern template CDualMatrix3<11> inverse3<11>(const CDualMatrix3<11>&);

}  // namespace ost
