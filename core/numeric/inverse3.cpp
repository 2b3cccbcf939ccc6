/*
 * Compiles inverse3 for N = 11 here, so other files only link it.
 */
#include "core/numeric/inverse3.h"

#include <Eigen/LU>

namespace ost {

template <int N>
CDualMatrix3<N> inverse3(const CDualMatrix3<N>& m) {
    return m.inverse();
}

template CDualMatrix3<11> inverse3<11>(const CDualMatrix3<11>&);

}  // namespace ost
