/*
 * Checks the pseudo-Voigt singlet and doublet against the harness, closed forms and hand-computed
 * results, then the summation routines on their own. The doublet's parameters run I, I₂/I₁, δ, ε,
 * Γ, Γ₂/Γ₁, α; the singlet's run area, δ, Γ, α. The summation checks bypass the model types:
 * seeded_lines() builds line sets with synthetic partials, and check_sums_against_pairs() compares
 * the general sums with the paired loops bit by bit.
 */
#include "core/subspec/pseudo_voigt.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/lorentz.h"
#include "tests/core/subspec/model_harness.h"

namespace ost::pseudo_voigt_tests {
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
    // Both ends of α, 0 and 1, are included because one of the two shapes drops out of the value
    // there, though not out of the partial in α.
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
    // The tolerance is relative and allows only a few units in the last place, as the two types
    // may round differently.
    for (size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(pv[i], lor[i], 1e-15 * std::abs(lor[i]));

    const auto g =
        eval(make<PseudoVoigtLine>(), {0.1, 0.1 + 0.225, 0.1 - 0.225}, {1.7, 0.1, 0.45, 1});
    // At the centre u = 0 and the exponential is 1, leaving area · 2/Γ · peak: 1.7 · 4.444 ·
    // 0.4697 ≈ 3.549. The other two points lie Γ/2 = 0.225 away, where u = ±1 and the exponential
    // is one half.
    EXPECT_DOUBLE_EQ(g[0], 1.7 * (2 / 0.45) * 0.46971863934982566);
    // Full width at half maximum is Γ.
    EXPECT_DOUBLE_EQ(g[1], g[0] / 2);
    EXPECT_DOUBLE_EQ(g[2], g[0] / 2);
}

TEST(PseudoVoigt, DoubletShapes) {
    const SubSpecPtr d = make<PseudoVoigtDoublet>();
    // Symmetric about δ with equal ratios.
    std::vector<double> xp, xm;
    // Builds mirrored pairs around δ = 0.3, so vp[i] and vm[i] belong to the same distance on
    // either side.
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
    // The first line gets 3 / (1 + 2) = 1 and the second 2, at δ − ε = −1 and δ + ε = 1. The empty
    // span2d stands for no covariance.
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
    // The range is symmetric about δ although the second line is twice as wide as the first.
    EXPECT_DOUBLE_EQ(r.second, 8.2);
    // The distance is 2ε with its sign kept, so ε = −1 gives −2.
    EXPECT_DOUBLE_EQ(dynamic_cast<ILineDistance*>(d.get())->lineDistance(p), -2);

    // Errors from the covariance: σ(δ ± ε)² = C₂₂ + C₃₃ ± 2C₂₃.
    std::vector<double> cov(49, 0.0);
    // The matrix is 7 by 7, one row per parameter; index 2 is δ and index 3 is ε. Both
    // off-diagonal entries are set to keep it symmetric.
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
    // initialGuess fills a span, so the vector needs its full parameter count beforehand.
    std::vector<double> p(7);
    make<PseudoVoigtDoublet>()->initialGuess(e, p);
    EXPECT_EQ(p, (std::vector<double>{1, 1, 0.4, 3 * 0.097, 2.5 * 0.097, 1, 0}));
    // Exactly two estimated lines replace the centroid: δ is their mean, (−1 + 1.5)/2 = 0.25, and
    // ε half their distance, 1.25.
    e.lines = {{-1, 0, 0}, {1.5, 0, 0}};
    make<PseudoVoigtDoublet>()->initialGuess(e, p);
    EXPECT_DOUBLE_EQ(p[2], 0.25);
    EXPECT_DOUBLE_EQ(p[3], 1.25);
    // A third line makes the pairing ambiguous, and the guess returns to the centroid and the
    // default splitting.
    e.lines.push_back({3, 0, 0});
    make<PseudoVoigtDoublet>()->initialGuess(e, p);
    EXPECT_DOUBLE_EQ(p[2], 0.4);
    EXPECT_DOUBLE_EQ(p[3], 3 * 0.097);

    std::vector<double> s(4);
    make<PseudoVoigtLine>()->initialGuess(e, s);
    EXPECT_EQ(s, (std::vector<double>{1, 0.4, 2.5 * 0.097, 0}));
}

// Lines with partials in every component that a fit could seed: positions,
// κ and A·κ of each pair, and α when `alpha_partials`.
template <int N, size_t L, size_t K>
PseudoVoigtLines<Dual<N>, L, K> seeded_lines(double alpha, bool alpha_partials, double width) {
    PseudoVoigtLines<Dual<N>, L, K> l;
    for (size_t j = 0; j < L; ++j) {
        l.pos[j] = Dual<N>(-5.3 + 2.1 * static_cast<double>(j));
        // Element 0 of a Dual is the value, 1 to N its partials. The zeros fall in different
        // places for each line: at q = 3, 6, … for j = 0 and at q = 2, 5, … for j = 1.
        for (int q = 1; q <= N; ++q)
            l.pos[j][q] = (q + static_cast<int>(j)) % 3 == 0 ? 0.0 : 1.0 - 0.3 * q;
    }
    for (size_t m = 0; m < K; ++m) {
        l.kappa[m] = Dual<N>(2 / (width * (1 + 0.1 * static_cast<double>(m))));
        l.area_kappa[m] = Dual<N>(l.kappa[m].value() * (0.4 + 0.2 * static_cast<double>(m)));
        for (int q = 1; q <= N; ++q) {
            l.kappa[m][q] = q % 2 ? -0.7 * q : 0.0;
            l.area_kappa[m][q] = 0.25 * q - 0.6;
        }
    }
    l.alpha = Dual<N>(alpha);
    // α shares the last partial with κ and A·κ, so their contributions have to add up there.
    if (alpha_partials) l.alpha[N] = 1;
    return l;
}

// Same bits, NaN for NaN.
void expect_same(double got, double want, const std::string& where) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << where;
        return;
    }
    // Comparing bits also tells +0 from −0, which a comparison of doubles would not.
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << where;
}

// Points from −30 to 30 mm/s, some far outside every line, and one NaN.
std::vector<double> line_grid(size_t n) {
    // Steps of 7 modulo n scatter the points, so neighbours in the array lie at very different
    // distances from the lines: n = 8 starts −30, 22.5, 15.
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = -30 + 60.0 * static_cast<double>(i * 7 % n) / static_cast<double>(n);
    // A single NaN among finite points shows whether it spreads to points evaluated alongside it.
    if (n > 10) x[5] = std::nan("");
    return x;
}

template <int N, size_t L, size_t K>
void check_sums_against_pairs(double alpha, bool alpha_partials, double width) {
    const auto l = seeded_lines<N, L, K>(alpha, alpha_partials, width);
    PseudoVoigtLines<double, L, K> plain;
    for (size_t j = 0; j < L; ++j) plain.pos[j] = l.pos[j].value();
    for (size_t m = 0; m < K; ++m) {
        plain.kappa[m] = l.kappa[m].value();
        plain.area_kappa[m] = l.area_kappa[m].value();
    }
    plain.alpha = alpha;
    // At α = 0 the Gaussian adds nothing to the value, but the partial in α is G − L, so a seeded
    // α needs the Gaussian loop all the same.
    const bool gauss = alpha_partials || alpha != 0.0;
    // Counts below, at and just above multiples of eight, so that remainders of different lengths
    // occur: 31 = 3 · 8 + 7, 67 = 8 · 8 + 3.
    for (size_t n : {1u, 3u, 7u, 8u, 9u, 16u, 17u, 31u, 64u, 67u}) {
        const std::vector<double> x = line_grid(n);
        std::vector<Dual<N>> got(n), want(n);
        std::vector<double> values(n), plain_want(n);
        pseudo_voigt_sum(l, x, got.data());
        pseudo_voigt_sum(plain, x, values.data());
        if (alpha_partials)
            pv_detail::sum_duals<true, true>(l, x, want.data());
        else if (gauss)
            pv_detail::sum_duals<true, false>(l, x, want.data());
        else
            pv_detail::sum_duals<false, false>(l, x, want.data());
        if (gauss)
            pv_detail::sum_values<true>(plain, x, plain_want.data());
        else
            pv_detail::sum_values<false>(plain, x, plain_want.data());
        for (size_t i = 0; i < n; ++i) {
            const std::string where = "N " + std::to_string(N) + ", L " + std::to_string(L) +
                                      ", K " + std::to_string(K) + ", α " + std::to_string(alpha) +
                                      (alpha_partials ? " seeded" : "") + ", Γ " +
                                      std::to_string(width) + ", " + std::to_string(n) +
                                      " points, point " + std::to_string(i);
            for (int q = 0; q <= N; ++q) expect_same(got[i][q], want[i][q], where);
            expect_same(values[i], plain_want[i], where + " (value path)");
            // Stricter than the 2 ulps of the harness: the value must not depend on whether
            // partials are computed with it.
            expect_same(values[i], got[i][0], where + " (value path against dual path)");
        }
    }
}

// The sums over points run as many side by side as the machine's vectors
// hold and leave the rest to the paired loops: every count, line layout and
// α branch gives the bits of the paired loops alone. A width of 0.002 puts
// the Gaussian's exponential beyond its cut-off for most points.
TEST(PseudoVoigt, WideSumsGiveTheBitsOfThePairedSums) {
    for (const double width : {0.3, 0.002}) {
        for (const auto& [alpha, seeded] : std::vector<std::pair<double, bool>>{
                 {0.0, false}, {0.4, false}, {0.0, true}, {1.0, true}}) {
            // The template arguments are partials, lines and κ pairs: a single line, two lines
            // with a pair each, and six lines with three pairs or with six.
            check_sums_against_pairs<1, 1, 1>(alpha, seeded, width);
            check_sums_against_pairs<5, 2, 2>(alpha, seeded, width);
            check_sums_against_pairs<5, 6, 3>(alpha, seeded, width);
            check_sums_against_pairs<11, 6, 3>(alpha, seeded, width);
            check_sums_against_pairs<15, 6, 6>(alpha, seeded, width);
        }
    }
}

TEST(PseudoVoigt, ShapeDerivativesMatchClosedForms) {
    const double ln2 = 0.6931471805599453, c = 0.46971863934982566, pi = 3.141592653589793;
    for (double u : {-2.0, -0.4, 0.0, 0.9, 3.0}) {
        const double a = 0.3;
        // Variable 0 is u and variable 1 is α, read back below as deriv(1) and deriv(2).
        const Dual<3> s = pseudo_voigt_shape<3>(Dual<3>::variable(u, 0), Dual<3>::variable(a, 1));
        const double L = 1 / (pi * (1 + u * u)), G = c * std::exp(-ln2 * u * u);
        EXPECT_DOUBLE_EQ(s.value(), pseudo_voigt_shape(u, a));
        // Derivative of (1 − a)L + aG in u, with L′ = −2πuL² and G′ = −2 ln2 · uG. At u = 0 both
        // terms vanish.
        EXPECT_NEAR(s.deriv(1),
                    -(1 - a) * 2 * pi * u * L * L - a * c * 2 * ln2 * u * std::exp(-ln2 * u * u),
                    1e-15);
        EXPECT_NEAR(s.deriv(2), G - L, 1e-15);
        EXPECT_NEAR(gauss_shape<3>(Dual<3>(u)).value(), G, 1e-14 * G);
    }
}

}  // namespace
}  // namespace ost::pseudo_voigt_tests
