// Eigen in a namespace of its own, so that its BDCSVD<MatrixXd> is Eigen's
// own code and not the project's instance. Compiled apart: it must see
// Eigen's headers first.
#define Eigen ost_reference_eigen
#include <Eigen/Core>
#include <Eigen/SVD>
#undef Eigen

#include "tests/core/numeric/bdcsvd_reference.h"

namespace ost::svd_reference {

SvdOutcome reference_bdcsvd(const std::vector<double>& a, std::int64_t rows, std::int64_t cols,
                            unsigned options) {
    namespace E = ost_reference_eigen;
    const E::Map<const E::MatrixXd> m(a.data(), rows, cols);
    E::BDCSVD<E::MatrixXd> svd(m, options);
    SvdOutcome r;
    r.info = static_cast<int>(svd.info());
    if (svd.info() != E::Success) return r;
    r.nonzero = svd.nonzeroSingularValues();
    const auto& s = svd.singularValues();
    r.s.assign(s.data(), s.data() + s.size());
    if (svd.computeU())
        r.u.assign(svd.matrixU().data(), svd.matrixU().data() + svd.matrixU().size());
    if (svd.computeV())
        r.v.assign(svd.matrixV().data(), svd.matrixV().data() + svd.matrixV().size());
    return r;
}

}  // namespace ost::svd_reference
