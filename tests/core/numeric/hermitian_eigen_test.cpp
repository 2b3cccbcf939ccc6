#include "core/numeric/hermitian_eigen.h"

#include <array>
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "core/numeric/inverse3.h"

namespace ost::hermitian_eigen_tests {
namespace {

using D = Dual<11>;
using C = ComplexDual<11>;
using cd = std::complex<double>;

// A 3/2 -> 1/2 style pair of Hermitian matrices from five parameters
// (quadrupole q, field h, polar angle t, azimuth f, asymmetry e); only the
// diagonal and the lower triangle are filled. R is double or Dual<11>, X the
// matching complex type.
template <class X, class R>
Eigen::Matrix<X, 4, 4> excited(const R* p) {
    using std::cos;
    using std::sin;
    const R q = p[0] * (1.0 / 12), h = p[1], ct = cos(p[2]), st = sin(p[2]);
    const X phase(cos(p[3]), sin(p[3]));
    const double s3 = std::sqrt(3.0);
    Eigen::Matrix<X, 4, 4> m;
    m.setZero();
    m(0, 0) = X(3.0 * q - 1.5 * h * ct);
    m(1, 1) = X(-3.0 * q - 0.5 * h * ct);
    m(2, 2) = X(-3.0 * q + 0.5 * h * ct);
    m(3, 3) = X(3.0 * q + 1.5 * h * ct + 0.1 * h);
    m(1, 0) = m(3, 2) = phase * (-0.5 * s3 * h * st);
    m(2, 1) = phase * (-h * st);
    m(2, 0) = m(3, 1) = X(s3 * q * p[4]);
    return m;
}

template <class X, class R>
Eigen::Matrix<X, 2, 2> ground(const R* p) {
    using std::cos;
    using std::sin;
    const R f = -0.5 * 0.18 * p[1];
    Eigen::Matrix<X, 2, 2> m;
    m.setZero();
    m(0, 0) = X(f * cos(p[2]));
    m(1, 1) = X(-f * cos(p[2]));
    m(1, 0) = X(cos(p[3]), sin(p[3])) * (f * sin(p[2]));
    return m;
}

// The decomposition of a plain complex matrix (lower triangle) by the
// solver's value path, hermitian_eigen<1, Size>, compiled once in the
// library. Its results are checked on their own: A v = λ v, vᴴ v = 1 and
// ascending values (check_eigenvalue_derivatives).
template <int Size>
struct Plain {
    Eigen::Matrix<double, Size, 1> values;
    Eigen::Matrix<cd, Size, Size> vectors;

    explicit Plain(const Eigen::Matrix<cd, Size, Size>& m) {
        CDualMatrix<1, Size> a;
        for (int i = 0; i < Size; ++i)
            for (int j = 0; j < Size; ++j) a(i, j) = ComplexDual<1>(m(i, j).real(), m(i, j).imag());
        const HermitianEigen<1, Size> r = hermitian_eigen<1, Size>(a);
        EXPECT_EQ(r.info, Eigen::Success);
        for (int k = 0; k < Size; ++k) {
            values(k) = r.values(k).value();
            for (int i = 0; i < Size; ++i)
                vectors(i, k) = cd(r.vectors(i, k).real().value(), r.vectors(i, k).imag().value());
        }
    }
    const Eigen::Matrix<double, Size, 1>& eigenvalues() const { return values; }
    const Eigen::Matrix<cd, Size, Size>& eigenvectors() const { return vectors; }
};

template <int Size, class Build>
void check_eigenvalue_derivatives(Build build_dual,
                                  Eigen::Matrix<cd, Size, Size> (*build_plain)(const double*),
                                  const double* p0, int params) {
    D p[5];
    for (int j = 0; j < params; ++j) p[j] = D::variable(p0[j], j);
    const CDualMatrix<11, Size> a = build_dual(p);
    const HermitianEigen<11, Size> r = hermitian_eigen<11, Size>(a);
    ASSERT_EQ(r.info, Eigen::Success);

    const Plain<Size> plain(build_plain(p0));
    const double h = 1e-6;
    for (int k = 0; k < Size; ++k) {
        EXPECT_EQ(r.values(k).value(), plain.eigenvalues()(k)) << "eigenvalue " << k;
        if (k > 0) {
            EXPECT_LE(r.values(k - 1).value(), r.values(k).value()) << "eigenvalue " << k;
        }
        for (int j = 0; j < params; ++j) {
            double up[5], down[5];
            for (int i = 0; i < 5; ++i) up[i] = down[i] = p0[i];
            up[j] += h;
            down[j] -= h;
            const double fd = (Plain<Size>(build_plain(up)).eigenvalues()(k) -
                               Plain<Size>(build_plain(down)).eigenvalues()(k)) /
                              (2 * h);
            EXPECT_NEAR(r.values(k).deriv(j + 1), fd, 1e-7)
                << "eigenvalue " << k << " parameter " << j;
        }
        for (int j = params + 1; j <= 11; ++j) EXPECT_EQ(r.values(k).deriv(j), 0.0);
    }

    // A v = lambda v and v^H v = 1 hold for the values and every partial.
    CDualMatrix<11, Size> full = a;
    for (int i = 0; i < Size; ++i)
        for (int j = i + 1; j < Size; ++j) full(i, j) = conj(a(j, i));
    for (int k = 0; k < Size; ++k) {
        const Eigen::Matrix<C, Size, 1> v = r.vectors.col(k);
        const Eigen::Matrix<C, Size, 1> res = full * v - v * r.values(k);
        C norm2 = 0.0;
        for (int i = 0; i < Size; ++i) norm2 += conj(v(i)) * v(i);
        for (int c = 0; c < D::kSize; ++c) {
            for (int i = 0; i < Size; ++i) {
                EXPECT_NEAR(res(i).real()[c], 0.0, 1e-12)
                    << "vector " << k << " row " << i << " slot " << c;
                EXPECT_NEAR(res(i).imag()[c], 0.0, 1e-12)
                    << "vector " << k << " row " << i << " slot " << c;
            }
            EXPECT_NEAR(norm2.real()[c], c == 0 ? 1.0 : 0.0, 1e-12) << "norm of vector " << k;
            EXPECT_NEAR(norm2.imag()[c], 0.0, 1e-12) << "norm of vector " << k;
        }
    }
}

TEST(HermitianEigen, EigenvalueDerivativesMatchCentralDifferences) {
    // A generic point, then points where the matrices are real in value but
    // not in their partials (azimuth 0), with and without the entries that
    // couple +3/2 and -1/2 (asymmetry 0), and points where the field lies
    // along z with an asymmetry: the entries next to the diagonal are 0 in
    // value, not in slope, and a Householder column of the tridiagonal
    // reduction is a rounding residue.
    const double points[][5] = {
        {1.3, 0.7, 0.6, 0.4, 0.35}, {1.3, 0.7, 0.6, 0.0, 0.35}, {1.3, 0.7, 0.6, 0.0, 0.0},
        {-0.8, 1.1, 2.0, 0.0, 0.7}, {9.6, 0.34, 0.0, 0.0, 0.6}, {9.6, 0.34, 0.0, 0.5, 0.6},
        {-4.0, 2.0, 0.0, 0.0, 1.0},
    };
    for (const auto& p0 : points) {
        SCOPED_TRACE(::testing::Message() << "point q=" << p0[0] << " h=" << p0[1] << " t=" << p0[2]
                                          << " f=" << p0[3] << " e=" << p0[4]);
        check_eigenvalue_derivatives<4>([](const D* p) { return excited<C>(p); },
                                        &excited<cd, double>, p0, 5);
        check_eigenvalue_derivatives<2>([](const D* p) { return ground<C>(p); },
                                        &ground<cd, double>, p0, 5);
    }
}

TEST(HermitianEigen, ExactZeroEntriesGiveFinitePartials) {
    // No field: the ground matrix is zero in value, its partials are not;
    // the excited matrix has exact zeros off the diagonal.
    const double p0[5] = {1.3, 0.0, 0.6, 0.4, 0.0};
    D p[5];
    for (int j = 0; j < 5; ++j) p[j] = D::variable(p0[j], j);
    const HermitianEigen<11, 2> g = hermitian_eigen<11, 2>(ground<C>(p));
    const HermitianEigen<11, 4> e = hermitian_eigen<11, 4>(excited<C>(p));
    ASSERT_EQ(g.info, Eigen::Success);
    ASSERT_EQ(e.info, Eigen::Success);
    for (int c = 0; c < D::kSize; ++c) {
        for (int k = 0; k < 2; ++k) EXPECT_TRUE(std::isfinite(g.values(k)[c])) << k << " " << c;
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(e.values(k)[c])) << k << " " << c;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(std::isfinite(e.vectors(i, k).real()[c]) &&
                            std::isfinite(e.vectors(i, k).imag()[c]));
    }
    EXPECT_EQ(g.values(0).value(), 0.0);
    EXPECT_EQ(g.values(1).value(), 0.0);
}

TEST(HermitianEigen, ValuesAreThoseOfThePlainDecomposition) {
    const double p0[5] = {1.3, 0.7, 0.0, 0.0, 0.35};
    D p[5];
    for (int j = 0; j < 5; ++j) p[j] = D::variable(p0[j], j);
    const CDualMatrix<11, 4> a = excited<C>(p);
    CDualMatrix<1, 4> plain;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            plain(i, j) = ComplexDual<1>(a(i, j).real().value(), a(i, j).imag().value());
    const HermitianEigen<11, 4> r = hermitian_eigen<11, 4>(a);
    const HermitianEigen<1, 4> v = hermitian_eigen<1, 4>(plain);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r.values(k).value(), v.values(k).value());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.vectors(i, k).real().value(), v.vectors(i, k).real().value());
            EXPECT_EQ(r.vectors(i, k).imag().value(), v.vectors(i, k).imag().value());
        }
    }
}

// Projector on the eigenvectors [first, last] of the plain solution.
Eigen::Matrix4cd projector(const double* p, int first, int last) {
    const Plain<4> s(excited<cd, double>(p));
    const auto v = s.eigenvectors().middleCols(first, last - first + 1);
    return v * v.adjoint();
}

TEST(HermitianEigen, DegenerateLevelsKeepTheirProjectorAndTrace) {
    // Without a field (h = 0) and with a field of 1e-14, the excited matrix
    // has two Kramers-like pairs: clusters {0, 1} and {2, 3}. Inside a
    // cluster the vectors are the solver's choice; the projector on the
    // cluster and the sum of its eigenvalues are not, and their partials
    // match central differences in every parameter.
    for (const double h : {0.0, 1e-14, -3e-12}) {
        SCOPED_TRACE(h);
        const double p0[5] = {1.3, h, 0.6, 0.4, 0.35};
        D p[5];
        for (int j = 0; j < 5; ++j) p[j] = D::variable(p0[j], j);
        const HermitianEigen<11, 4> r = hermitian_eigen<11, 4>(excited<C>(p));
        EXPECT_EQ(r.cluster, (std::array<int, 4>{0, 0, 1, 1}));
        for (int first : {0, 2}) {
            for (int j = 0; j < 5; ++j) {
                SCOPED_TRACE(::testing::Message() << "cluster " << first << " parameter " << j);
                const double step = 1e-6;
                double up[5], down[5];
                for (int i = 0; i < 5; ++i) up[i] = down[i] = p0[i];
                up[j] += step;
                down[j] -= step;
                const Eigen::Matrix4cd fd =
                    (projector(up, first, first + 1) - projector(down, first, first + 1)) /
                    (2 * step);
                for (int row = 0; row < 4; ++row) {
                    for (int col = 0; col < 4; ++col) {
                        cd dp = 0;
                        for (int k = first; k < first + 2; ++k) {
                            const C& a = r.vectors(row, k);
                            const C& b = r.vectors(col, k);
                            const cd a0(a.real().value(), a.imag().value());
                            const cd b0(b.real().value(), b.imag().value());
                            const cd a1(a.real().deriv(j + 1), a.imag().deriv(j + 1));
                            const cd b1(b.real().deriv(j + 1), b.imag().deriv(j + 1));
                            dp += a1 * std::conj(b0) + a0 * std::conj(b1);
                        }
                        EXPECT_NEAR(std::abs(dp - fd(row, col)), 0, 1e-7) << row << " " << col;
                    }
                }
                const Eigen::Vector4d ev_up = Plain<4>(excited<cd, double>(up)).eigenvalues();
                const Eigen::Vector4d ev_down = Plain<4>(excited<cd, double>(down)).eigenvalues();
                const double fd_sum =
                    (ev_up(first) + ev_up(first + 1) - ev_down(first) - ev_down(first + 1)) /
                    (2 * step);
                EXPECT_NEAR(r.values(first).deriv(j + 1) + r.values(first + 1).deriv(j + 1), fd_sum,
                            1e-7);
            }
        }
    }
}

TEST(HermitianEigen, CouplingGivesTheSplitOfADegenerateLevel) {
    // At h = 0 the field splits each pair linearly: the two slopes are the
    // eigenvalues of the coupling restricted to the pair (degenerate
    // perturbation theory).
    const double p0[5] = {1.3, 0.0, 0.6, 0.4, 0.35};
    D p[5];
    for (int j = 0; j < 5; ++j) p[j] = D::variable(p0[j], j);
    const HermitianEigen<11, 4> r = hermitian_eigen<11, 4>(excited<C>(p));
    double up[5];
    for (int i = 0; i < 5; ++i) up[i] = p0[i];
    up[1] = 1e-7;
    const Eigen::Vector4d e0 = Plain<4>(excited<cd, double>(p0)).eigenvalues();
    const Eigen::Vector4d e1 = Plain<4>(excited<cd, double>(up)).eigenvalues();
    for (int first : {0, 2}) {
        Eigen::Matrix2cd b;
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k)
                b(i, k) = cd(r.coupling(first + i, first + k).real().deriv(2),
                             r.coupling(first + i, first + k).imag().deriv(2));
        const Eigen::Vector2d slopes = Plain<2>(b).eigenvalues();
        EXPECT_GT(slopes(1) - slopes(0), 0.1);
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(slopes(i), (e1(first + i) - e0(first + i)) / up[1], 1e-6) << first + i;
    }
}

TEST(DualEigenGlue, ZeroModulusAndRootGiveZeroPartials) {
    Eigen::Matrix<C, 2, 1> v;
    v(0) = C(D::variable(0.0, 0), D::variable(0.0, 1));
    v(1) = C(D(0.0), D::variable(0.0, 2));
    const Eigen::Matrix<D, 2, 1> m = v.cwiseAbs();
    const D n = v.norm();
    const D s = Eigen::numext::sqrt(D::variable(0.0, 3));
    for (int c = 0; c < D::kSize; ++c) {
        EXPECT_EQ(m(0)[c], 0.0);
        EXPECT_EQ(m(1)[c], 0.0);
        EXPECT_EQ(n[c], 0.0);
        EXPECT_EQ(s[c], 0.0);
    }
    // Away from zero the glue is the model rule.
    const C z(D::variable(3.0, 0), D::variable(-4.0, 1));
    Eigen::Matrix<C, 1, 1> one;
    one(0) = z;
    const D a = one.cwiseAbs()(0);
    for (int c = 0; c < D::kSize; ++c) EXPECT_EQ(a[c], abs(z)[c]);
    // The model rule itself is unchanged at zero.
    EXPECT_FALSE(std::isfinite(abs(v(0)).deriv(1)));
}

TEST(DualEigenTraits, EpsilonAndMixedScalars) {
    EXPECT_EQ(Eigen::NumTraits<C>::epsilon().value(), std::ldexp(1.0, -52));
    static_assert(Eigen::NumTraits<C>::IsComplex == 1);
    static_assert(std::is_same_v<Eigen::NumTraits<C>::Real, D>);
    Eigen::Matrix<C, 2, 2> m;
    m << C(1.0), C(D::variable(2.0, 0), D(1.0)), C(3.0), C(4.0);
    const Eigen::Matrix<C, 2, 2> scaled = m * D::variable(0.5, 1) * 2.0;
    EXPECT_EQ(scaled(0, 1).real().value(), 2.0);
    EXPECT_EQ(scaled(0, 1).real().deriv(1), 1.0);
    EXPECT_EQ(scaled(0, 1).real().deriv(2), 4.0);
    EXPECT_EQ(scaled(0, 1).imag().deriv(2), 2.0);
    m.setZero();
    for (int c = 0; c < D::kSize; ++c) EXPECT_EQ(m(0, 1).real()[c], 0.0);
}

TEST(Inverse3, ProductWithInverseIsIdentityWithZeroPartials) {
    CDualMatrix3<11> m;
    const double re[9] = {2.0, 0.3, -0.5, 0.1, 1.7, 0.4, -0.6, 0.2, 3.1};
    const double im[9] = {0.2, -0.4, 0.1, 0.5, -0.3, 0.0, 0.7, 0.25, -0.2};
    for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = C(D::variable(re[i], i), D(im[i]));
    m(2, 1).imag() = D::variable(0.25, 9);
    const CDualMatrix3<11> inv = inverse3<11>(m);
    const CDualMatrix3<11> id = m * inv;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < D::kSize; ++c) {
                const double want = (c == 0 && i == j) ? 1.0 : 0.0;
                EXPECT_NEAR(id(i, j).real()[c], want, 1e-13) << i << j << " slot " << c;
                EXPECT_NEAR(id(i, j).imag()[c], 0.0, 1e-13) << i << j << " slot " << c;
            }
}

}  // namespace
}  // namespace ost::hermitian_eigen_tests
