// The Hermitian solver on ComplexDual<1>, for the plain form of
// hamilton_lines: the dual code with zero partials gives its values.
#include "core/subspec/hermitian_eigen_impl.h"

namespace ost {
OST_HERMITIAN_EIGEN_INSTANCES(, 1)
}  // namespace ost
