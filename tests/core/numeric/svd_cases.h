// The matrices the divide-and-conquer SVD is checked on, and the
// fingerprint of a decomposition's bits. Shared by eigen_svd_test.cpp and
// the tool that records the fingerprints of Eigen's own code
// (tests/tools/bdcsvd_fingerprints.cpp): both must draw the same matrices.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace ost::svd_cases {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Orthogonal n×n: the columns of a random matrix orthonormalised by
// Gram-Schmidt, twice per column (orthogonal to rounding).
inline MatrixXd random_orthogonal(Index n, std::mt19937& rng) {
    std::normal_distribution<double> g;
    MatrixXd a(n, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i) a(i, j) = g(rng);
    for (Index j = 0; j < n; ++j) {
        for (int pass = 0; pass < 2; ++pass)
            for (Index k = 0; k < j; ++k) a.col(j) -= a.col(k).dot(a.col(j)) * a.col(k);
        a.col(j) /= a.col(j).norm();
    }
    return a;
}

// Q·diag(s)·Qᵀ.
inline MatrixXd with_values(const VectorXd& s, std::mt19937& rng) {
    const MatrixXd q = random_orthogonal(s.size(), rng);
    return q * s.asDiagonal() * q.transpose();
}

// D·JᵀJ·D + μI from a random r-column J of `rows` rows, column scales D
// spread over 10^±spread: the damped normal matrix of a fit.
inline MatrixXd normal_matrix(Index n, Index r, double spread, double mu, std::mt19937& rng) {
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> e(-spread, spread);
    MatrixXd j(3 * n, n);
    for (Index c = 0; c < n; ++c) {
        const double scale = std::pow(10.0, e(rng));
        for (Index i = 0; i < j.rows(); ++i) j(i, c) = c < r ? scale * g(rng) : 0.0;
    }
    // Columns beyond r repeat earlier ones: rank r, not zero columns.
    for (Index c = r; c < n; ++c) j.col(c) = j.col(c % r) * 0.5;
    MatrixXd a = j.transpose() * j;
    a.diagonal().array() += mu;
    return a;
}

struct Case {
    std::string name;
    std::function<MatrixXd(std::mt19937&)> make;
};

inline std::vector<Case> cases() {
    std::vector<Case> c;
    for (Index n : {16, 17, 23, 31, 32, 33, 40, 47, 54, 63, 64, 65, 80}) {
        const std::string at = std::to_string(n);
        c.push_back({"spd wide scales " + at,
                     [n](std::mt19937& r) { return normal_matrix(n, n, 6, 0, r); }});
        c.push_back(
            {"damped " + at, [n](std::mt19937& r) { return normal_matrix(n, n, 3, 1e-3, r); }});
        c.push_back({"rank deficient " + at,
                     [n](std::mt19937& r) { return normal_matrix(n, n / 3 + 1, 2, 0, r); }});
        c.push_back({"general " + at, [n](std::mt19937& r) {
                         std::uniform_real_distribution<double> u(-1, 1);
                         MatrixXd a(n, n);
                         for (Index j = 0; j < n; ++j)
                             for (Index i = 0; i < n; ++i) a(i, j) = u(r);
                         return a;
                     }});
        c.push_back({"repeated values " + at, [n](std::mt19937& r) {
                         VectorXd s(n);
                         for (Index i = 0; i < n; ++i) s(i) = 1.0 + static_cast<double>(i % 3);
                         return with_values(s, r);
                     }});
        c.push_back({"clustered values " + at, [n](std::mt19937& r) {
                         VectorXd s(n);
                         for (Index i = 0; i < n; ++i)
                             s(i) = 1.0 + 1e-15 * static_cast<double>(i % 4) +
                                    static_cast<double>(i / 8);
                         return with_values(s, r);
                     }});
    }
    for (Index n : {16, 33, 54}) {
        const std::string at = std::to_string(n);
        c.push_back({"identity " + at, [n](std::mt19937&) { return MatrixXd::Identity(n, n); }});
        c.push_back({"diagonal repeats " + at, [n](std::mt19937&) {
                         MatrixXd a = MatrixXd::Zero(n, n);
                         for (Index i = 0; i < n; ++i) a(i, i) = static_cast<double>(i / 4 + 1);
                         return a;
                     }});
        c.push_back({"zero " + at, [n](std::mt19937&) { return MatrixXd::Zero(n, n); }});
        c.push_back({"zero rows and columns " + at, [n](std::mt19937& r) {
                         MatrixXd a = normal_matrix(n, n, 1, 0, r);
                         for (Index k = 1; k < n; k += 5) a.row(k).setZero(), a.col(k).setZero();
                         return a;
                     }});
        // MatrixXd(...): a product expression would refer to the temporary.
        c.push_back({"tiny " + at, [n](std::mt19937& r) {
                         return MatrixXd(normal_matrix(n, n, 1, 0, r) * 1e-300);
                     }});
        c.push_back({"denormal " + at, [n](std::mt19937& r) {
                         MatrixXd a = normal_matrix(n, n, 1, 0, r);
                         return MatrixXd(a / a.cwiseAbs().maxCoeff() * 1e-310);
                     }});
        c.push_back({"denormal entries " + at, [n](std::mt19937& r) {
                         MatrixXd a = normal_matrix(n, n, 1, 0, r);
                         for (Index k = 0; k < n; k += 3) a.col(k) *= 1e-315;
                         return a;
                     }});
        c.push_back({"huge " + at, [n](std::mt19937& r) {
                         return MatrixXd(normal_matrix(n, n, 1, 0, r) * 1e300);
                     }});
        c.push_back(
            {"rank one " + at, [n](std::mt19937& r) { return normal_matrix(n, 1, 3, 0, r); }});
    }
    return c;
}

// FNV-1a over the bits of a decomposition: its status, the count of
// nonzero singular values, the values and the factors computed. `u` and `v`
// are empty when not computed.
class Fingerprint {
public:
    void add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) hash_ = (hash_ ^ p[i]) * 0x100000001b3ULL;
    }
    void add_doubles(const double* d, Index count) {
        add(d, static_cast<std::size_t>(count) * sizeof(double));
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

inline std::uint64_t input_fingerprint(const MatrixXd& a) {
    Fingerprint f;
    const std::int64_t shape[2] = {a.rows(), a.cols()};
    f.add(shape, sizeof shape);
    f.add_doubles(a.data(), a.size());
    return f.value();
}

inline std::uint64_t output_fingerprint(int info, std::int64_t nonzero, const double* s,
                                        Index s_size, const double* u, Index u_size,
                                        const double* v, Index v_size) {
    Fingerprint f;
    f.add(&info, sizeof info);
    if (info != 0) return f.value();  // Eigen::Success is 0
    f.add(&nonzero, sizeof nonzero);
    const std::int64_t sizes[3] = {s_size, u_size, v_size};
    f.add(sizes, sizeof sizes);
    f.add_doubles(s, s_size);
    f.add_doubles(u, u_size);
    f.add_doubles(v, v_size);
    return f.value();
}

// The options each case is decomposed with: thin factors (the fit's
// steps), full ones (the covariance), values only.
inline constexpr unsigned options[] = {Eigen::ComputeThinU | Eigen::ComputeThinV,
                                       Eigen::ComputeFullU | Eigen::ComputeFullV, 0u};

}  // namespace ost::svd_cases
