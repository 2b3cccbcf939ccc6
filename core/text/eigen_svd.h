// Eigen's SVD classes on dense double matrices, compiled once.
//
// Instantiating BDCSVD (and the JacobiSVD it falls back on for small
// matrices) costs about a minute of compile time per translation unit, so
// eigen_svd.cpp instantiates both and every other file includes this header
// instead of <Eigen/SVD>.
#pragma once

#include <Eigen/Core>
#include <Eigen/SVD>

extern template class Eigen::JacobiSVD<Eigen::MatrixXd>;
extern template class Eigen::BDCSVD<Eigen::MatrixXd>;
