#include "core/subspec/pseudo_voigt.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/subspec/lorentz.h"
#include "core/text/spectrum_estimate.h"
#include "tests/core/subspec/model_harness.h"

namespace ost {
namespace {

using testing::ModelCase;

template <class T>
SubSpecPtr make() {
    SubSpecPtr s;
    SubSpecImpl<T>::create(s, nullptr, nullptr);
    return s;
}

std::vector<double> eval(const SubSpecPtr& s, const std::vector<double>& x,
                         const std::vector<double>& p) {
    std::vector<double> out(x.size());
    s->calc(x, p, out.data());
    return out;
}

const std::vector<double> grid = {-7.5, -2, -1.25, -0.3, 0, 0.1, 0.7, 1.25, 3, 9};

TEST(PseudoVoigt, EveryRowPassesTheHarness) {
    const std::vector<ModelCase> rows = {
        {"singlet Lorentzian", make<PseudoVoigtLine>, {1, 0, 1, 0}},
        {"singlet mixed, off centre", make<PseudoVoigtLine>, {2.5, -1.3, 0.4, 0.35}},
        {"singlet Gaussian", make<PseudoVoigtLine>, {0.7, 2, 1.5, 1}},
        {"singlet negative area", make<PseudoVoigtLine>, {-1.5, 0.7, 0.3, 0.6}},
        {"doublet symmetric", make<PseudoVoigtDoublet>, {1, 1, 0.2, 0.8, 0.3, 1, 0.5}},
        {"doublet asymmetric", make<PseudoVoigtDoublet>, {3, 2, -0.4, 1.1, 0.25, 1.8, 0.2}},
        {"doublet negative ε", make<PseudoVoigtDoublet>, {1.2, 0.5, 0.3, -1.5, 0.6, 0.7, 0.9}},
    };
    for (const auto& row : rows) testing::check_model(row);
    testing::check_model_structure(make<PseudoVoigtLine>());
    testing::check_model_structure(make<PseudoVoigtDoublet>());
}

TEST(PseudoVoigt, AlphaZeroIsLorentzAndAlphaOneIsGaussian) {
    const auto lor = eval(make<LorenzLine>(), grid, {1.7, 0.1, 0.45});
    const auto pv = eval(make<PseudoVoigtLine>(), grid, {1.7, 0.1, 0.45, 0});
    for (size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(pv[i], lor[i], 1e-15 * std::abs(lor[i]));

    const auto g =
        eval(make<PseudoVoigtLine>(), {0.1, 0.1 + 0.225, 0.1 - 0.225}, {1.7, 0.1, 0.45, 1});
    EXPECT_DOUBLE_EQ(g[0], 1.7 * (2 / 0.45) * 0.46971863934982566);
    // Full width at half maximum is Γ.
    EXPECT_DOUBLE_EQ(g[1], g[0] / 2);
    EXPECT_DOUBLE_EQ(g[2], g[0] / 2);
}

TEST(PseudoVoigt, DoubletShapes) {
    const SubSpecPtr d = make<PseudoVoigtDoublet>();
    // Symmetric about δ with equal ratios.
    std::vector<double> xp, xm;
    for (double x : grid) {
        xp.push_back(0.3 + x);
        xm.push_back(0.3 - x);
    }
    const std::vector<double> p = {2, 1, 0.3, 0.9, 0.35, 1, 0.4};
    const auto vp = eval(d, xp, p), vm = eval(d, xm, p);
    for (size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(vp[i], vm[i], 1e-14 * vp[i]);

    // ε = 0 gives the singlet.
    const auto ds = eval(d, grid, {2, 1, 0.3, 0, 0.35, 1, 0.4});
    const auto s = eval(make<PseudoVoigtLine>(), grid, {2, 0.3, 0.35, 0.4});
    for (size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(ds[i], s[i], 1e-14 * s[i]);

    // Line areas for I = 3, I₂/I₁ = 2.
    auto* ls = dynamic_cast<ILineInfo*>(d.get());
    ASSERT_TRUE(ls);
    const auto lines = ls->lineInfo(std::vector<double>{3, 2, 0, 1, 0.3, 1, 0}, span2d{});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].position, -1);
    EXPECT_DOUBLE_EQ(lines[0].intensity, 1);
    EXPECT_DOUBLE_EQ(lines[1].position, 1);
    EXPECT_DOUBLE_EQ(lines[1].intensity, 2);
}

TEST(PseudoVoigt, DoubletRangeDistanceAndLineErrors) {
    const SubSpecPtr d = make<PseudoVoigtDoublet>();
    const std::vector<double> p = {1, 1, 0, -1, 0.3, 2, 0};
    const auto r = dynamic_cast<ISubSpecRange*>(d.get())->range(p);
    EXPECT_DOUBLE_EQ(r.first, -8.2);
    EXPECT_DOUBLE_EQ(r.second, 8.2);
    EXPECT_DOUBLE_EQ(dynamic_cast<ILineDistance*>(d.get())->lineDistance(p), -2);

    // Errors from the covariance: σ(δ ± ε)² = C₂₂ + C₃₃ ± 2C₂₃.
    std::vector<double> cov(49, 0.0);
    cov[2 * 7 + 2] = 0.04;
    cov[3 * 7 + 3] = 0.09;
    cov[2 * 7 + 3] = cov[3 * 7 + 2] = 0.01;
    const auto lines = dynamic_cast<ILineInfo*>(d.get())->lineInfo(p, span2d{cov.data(), 7, 7, 7});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].position_error, std::sqrt(0.04 + 0.09 - 0.02), 1e-15);
    EXPECT_NEAR(lines[1].position_error, std::sqrt(0.04 + 0.09 + 0.02), 1e-15);
}

TEST(PseudoVoigt, InitialGuess) {
    SpectrumEstimate e;
    e.centroid = 0.4;
    std::vector<double> p(7);
    make<PseudoVoigtDoublet>()->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{1, 1, 0.4, 3 * 0.097, 2.5 * 0.097, 1, 0}));
    e.lines = {{-1, 0, 0}, {1.5, 0, 0}};
    make<PseudoVoigtDoublet>()->initialGuess(e, p);
    EXPECT_DOUBLE_EQ(p[2], 0.25);
    EXPECT_DOUBLE_EQ(p[3], 1.25);
    e.lines.push_back({3, 0, 0});
    make<PseudoVoigtDoublet>()->initialGuess(e, p);
    EXPECT_DOUBLE_EQ(p[2], 0.4);
    EXPECT_DOUBLE_EQ(p[3], 3 * 0.097);

    std::vector<double> s(4);
    make<PseudoVoigtLine>()->initialGuess(e, s);
    EXPECT_EQ(s, (std::vector<double>{1, 0.4, 2.5 * 0.097, 0}));
}

TEST(PseudoVoigt, ShapeDerivativesMatchClosedForms) {
    const double ln2 = 0.6931471805599453, c = 0.46971863934982566, pi = 3.141592653589793;
    for (double u : {-2.0, -0.4, 0.0, 0.9, 3.0}) {
        const double a = 0.3;
        const Dual<3> s = pseudo_voigt_shape<3>(Dual<3>::variable(u, 0), Dual<3>::variable(a, 1));
        const double L = 1 / (pi * (1 + u * u)), G = c * std::exp(-ln2 * u * u);
        EXPECT_DOUBLE_EQ(s.value(), pseudo_voigt_shape(u, a));
        EXPECT_NEAR(s.deriv(1),
                    -(1 - a) * 2 * pi * u * L * L - a * c * 2 * ln2 * u * std::exp(-ln2 * u * u),
                    1e-15);
        EXPECT_NEAR(s.deriv(2), G - L, 1e-15);
        EXPECT_NEAR(gauss_shape<3>(Dual<3>(u)).value(), G, 1e-14 * G);
    }
}

}  // namespace
}  // namespace ost
