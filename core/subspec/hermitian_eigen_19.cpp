/*
 * Instantiates hermitian_eigen for 19 partial derivatives, at matrix sizes 2 and 4.
 */
#include "core/subspec/hermitian_eigen_impl.h"

namespace ost {
OST_HERMITIAN_EIGEN_INSTANCES(, 19)
}  // namespace ost
