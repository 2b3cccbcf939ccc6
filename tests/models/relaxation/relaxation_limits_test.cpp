// Limits and equivalences of the relaxation models: the slow limit is the
// static spectrum, the fast limit the averaged one with the motional width,
// and every way of writing a two-level ±H flip gives the same curve.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/subspec/pv_sextet.h"
#include "models/relaxation/efg_relax.h"
#include "models/relaxation/many_state_relax.h"
#include "models/relaxation/relax_common.h"
#include "models/relaxation/relax_doublet.h"
#include "models/relaxation/relax_sextet.h"
#include "models/relaxation/spin_relax.h"
#include "models/relaxation/two_state_relax.h"
#include "tests/models/relaxation/relaxation_fixtures.h"

namespace ost {
namespace {

using test::axis;
using test::eval;
using test::eval_at;
using test::fe57;
using test::lorentz;
using test::make;
using test::make_levels;

// ln of the rate (radian/s) that is k mm/s for Fe57.
double ln_rate(double k) { return std::log(k * fe57().omega_per_velocity); }

// The six Fe57 line positions δ + s_j·ε + K_j·H of the chain models.
std::array<double, 6> chain_lines(double delta, double eps, double H) {
    const relax::Consts k = relax::consts(&fe57());
    std::array<double, 6> out;
    for (size_t j = 0; j < 6; ++j) out[j] = k.K[j] * H + (delta + relax::eps_sign[j] * eps);
    return out;
}

// Lorentzians of width gamma at the positions with the areas.
std::vector<double> static_curve(const std::vector<double>& x, const std::vector<double>& pos,
                                 const std::vector<double>& areas, double gamma) {
    std::vector<double> f(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < pos.size(); ++j) f[i] += lorentz(x[i], pos[j], gamma, areas[j]);
    return f;
}

void expect_curves_near(const std::vector<double>& a, const std::vector<double>& b, double rel) {
    double scale = 0;
    for (double v : b) scale = std::max(scale, std::abs(v));
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], rel * scale) << "point " << i;
}

TEST(RelaxDoublet, ExampleValuesAndRange) {
    const SubSpecPtr s = make<RelaxDoublet>();
    std::vector<double> p = {1, 1, 0, 1, 0, -1, 0, 1, 0.2};
    EXPECT_NEAR(eval_at(s, 1, p), 1.5955, 5e-5);
    EXPECT_NEAR(eval_at(s, 0, p), 0.0315, 5e-5);
    p[6] = 30;
    EXPECT_NEAR(eval_at(s, 0, p), 3.183, 5e-4);
    const auto r = dynamic_cast<ISubSpecRange*>(s.get())->range(
        std::vector<double>{1, 1, 0, 1, 0.5, -2, 0, 1, 0.2});
    EXPECT_NEAR(r.first, -4.4, 1e-12);
    EXPECT_NEAR(r.second, 4.9, 1e-12);
}

// ln(rate) = 0 is 1/L mm/s: every model shows its static lines.
TEST(RelaxationLimits, SlowRelaxationGivesTheStaticSpectrum) {
    const std::vector<double> x = axis(-8, 8, 801);
    const double r2 = 0.7, r3 = 0.3, G = 0.25;
    const double a1 = 1 / (2 * (1 + r2 + r3));
    const std::vector<double> sextet_areas = {a1, a1 * r2, a1 * r3, a1 * r3, a1 * r2, a1};
    auto sextet = [](const std::array<double, 6>& pos) {
        return std::vector<double>(pos.begin(), pos.end());
    };
    auto scaled = [](std::vector<double> a, double f) {
        for (double& v : a) v *= f;
        return a;
    };
    {
        SCOPED_TRACE("two state paramagnetic, ρ = 3");
        const double pA = 0.75, pB = 0.25, r = 0.5;
        const std::vector<double> pos = {0.2 - 1, 0.2 + 1, -0.3 - 0.4, -0.3 + 0.4};
        const std::vector<double> areas = {pA / (1 + r), pA * r / (1 + r), pB / (1 + r),
                                           pB * r / (1 + r)};
        expect_curves_near(eval(make<RelaxDoublet>(), x, {1, r, 0.2, 1, -0.3, 0.4, 0, 3, G}),
                           static_curve(x, pos, areas, G), 1e-6);
    }
    {
        SCOPED_TRACE("two state, ρ = 0.5");
        std::vector<double> pos = sextet(chain_lines(0.1, 0.05, 330));
        const std::array<double, 6> b = chain_lines(-0.2, -0.1, 250);
        pos.insert(pos.end(), b.begin(), b.end());
        std::vector<double> areas = scaled(sextet_areas, 1.0 / 3);
        const std::vector<double> areas_b = scaled(sextet_areas, 2.0 / 3);
        areas.insert(areas.end(), areas_b.begin(), areas_b.end());
        expect_curves_near(eval(make<TwoStateRelaxSextet>(), x,
                                {1, r2, r3, 0.1, 0.05, 330, -0.2, -0.1, 250, 0, 0.5, G}),
                           static_curve(x, pos, areas, G), 1e-6);
    }
    {
        SCOPED_TRACE("two state magnetic and isotropic field");
        const std::array<double, 6> L = sextet_lines(&fe57(), 0.1, 0.05, 330);
        const std::vector<double> expected =
            static_curve(x, std::vector<double>(L.begin(), L.end()), sextet_areas, G);
        expect_curves_near(eval(make<RelaxSextet>(), x, {1, r2, r3, 0.1, 0.05, 330, 0, 0.4, G}),
                           expected, 1e-6);
        expect_curves_near(eval(make<FluctuatingMMF>(), x, {1, r2, r3, 0.1, 0.05, 330, 0, G}),
                           expected, 1e-6);
    }
    {
        SCOPED_TRACE("single-ion spin, p = 0.5: six sextets of H·Sz/S");
        const double p = 0.5, sum = 1 + p + p * p + p * p * p + std::pow(p, 4) + std::pow(p, 5);
        std::vector<double> pos, areas;
        for (int l = 0; l < 6; ++l) {
            const auto L = chain_lines(0.1, 0.05, 400 * (1 - 0.4 * l));
            pos.insert(pos.end(), L.begin(), L.end());
            const std::vector<double> a = scaled(sextet_areas, std::pow(p, 5 - l) / sum);
            areas.insert(areas.end(), a.begin(), a.end());
        }
        expect_curves_near(
            eval(make<SpinRelaxSextet>(), x, {1, r2, r3, 0.1, 0.05, 400, 0, p, G, 5, 8, 9}),
            static_curve(x, pos, areas, G), 1e-6);
    }
    {
        SCOPED_TRACE("many-state, 5 levels, p = 0.8");
        const double p = 0.8;
        std::vector<double> pos, areas;
        double sum = 0;
        for (int l = 0; l < 5; ++l) sum += std::pow(p, 4 - l);
        for (int l = 0; l < 5; ++l) {
            const auto L = chain_lines(0, 0.05, 330 * (2.0 - l) / 2);
            pos.insert(pos.end(), L.begin(), L.end());
            const std::vector<double> a = scaled(sextet_areas, std::pow(p, 4 - l) / sum);
            areas.insert(areas.end(), a.begin(), a.end());
        }
        expect_curves_near(
            eval(make_levels<ManyStateRelaxSextet>(5), x, {1, r2, r3, 0, 0.05, 330, 0, p, G, 1, 1}),
            static_curve(x, pos, areas, G), 1e-6);
    }
    {
        SCOPED_TRACE("isotropic and anisotropic gradient");
        const std::vector<double> pos = {0.3 + 0.8, 0.3 - 0.8};
        expect_curves_near(eval(make<FluctuatingEFG>(), x, {1, 2, 0.3, 0.8, 0, G}),
                           static_curve(x, pos, {2.0 / 3, 1.0 / 3}, G), 1e-6);
        expect_curves_near(
            eval(make<AnisotropicEFG>(), x, {1, 0.3, 0.8, 0, 1.3, 0, 0, 0.2, 0.5, G}),
            static_curve(x, pos, {0.5, 0.5}, G), 1e-6);
    }
}

// Fast jumps between +H and −H with equal populations: the field averages
// out and ε = 0 leaves one line at δ of width Γ.
TEST(RelaxationLimits, FastSymmetricFlipGivesOneLineAtDelta) {
    const std::vector<double> x = axis(-6, 6, 601);
    const double d = 0.15, G = 0.3, I = 1.2;
    std::vector<double> line(x.size());
    for (size_t i = 0; i < x.size(); ++i) line[i] = lorentz(x[i], d, G, I);
    const double r2 = 0.7, r3 = 0.3;
    struct Row {
        const char* label;
        SubSpecPtr s;
        std::vector<double> p;
    };
    const Row rows[] = {
        {"two state magnetic", make<RelaxSextet>(), {I, r2, r3, d, 0, 330, 30, 1, G}},
        {"two state", make<TwoStateRelaxSextet>(), {I, r2, r3, d, 0, 330, d, 0, -330, 30, 1, G}},
        {"single-ion spin", make<SpinRelaxSextet>(), {I, r2, r3, d, 0, 330, 30, 1, G, 5, 8, 9}},
        {"many-state",
         make_levels<ManyStateRelaxSextet>(21),
         {I, r2, r3, d, 0, 330, 30, 1, G, 1, 1}},
        {"superparamagnetic",
         make_levels<ManyStateSPRelaxSextet>(21),
         {I, r2, r3, d, 0, 330, 30, 0.5, 0, G, 1, 1}},
        {"isotropic field", make<FluctuatingMMF>(), {I, 2.0 / 3, 1.0 / 3, d, 0.4, 330, 30, G}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        expect_curves_near(eval(r.s, x, r.p), line, 2e-3);
    }
}

// Fast exchange of two lines a ΔE apart narrows them into one line at the
// population-weighted position with the half width Γ/2 + pA·pB·ΔE²/(kA + kB).
TEST(RelaxationLimits, FastLimitWidth) {
    const double G = 0.2, k_total = 200;
    for (double rho : {1.0, 3.0}) {
        SCOPED_TRACE(rho);
        const double pA = rho / (1 + rho), pB = 1 / (1 + rho);
        const double lnk = ln_rate(k_total / (1 + rho));
        {
            // I₂/I₁ = 0 keeps the lower pair alone: A at −1, B at +1.
            const double dE = 2, pos = pA * -1 + pB * 1;
            const double hw = G / 2 + pA * pB * dE * dE / k_total;
            const SubSpecPtr s = make<RelaxDoublet>();
            const std::vector<double> p = {1, 0, 0, 1, 0, -1, lnk, rho, G};
            EXPECT_NEAR(eval_at(s, pos, p), 1 / (M_PI * hw), 2e-3 / (M_PI * hw));
            EXPECT_NEAR(eval_at(s, pos + hw, p), 0.5 / (M_PI * hw), 2e-3 / (M_PI * hw));
        }
        {
            // Lines 1 and 6 only (I₂/I₁ = I₃/I₁ = 0): each flips between
            // ±K₁·H with HB = −HA.
            const double H = 50, K1 = relax::consts(&fe57()).K[0];
            const double dE = 2 * std::abs(K1 * H);
            const double hw = G / 2 + pA * pB * dE * dE / k_total;
            const SubSpecPtr s = make<TwoStateRelaxSextet>();
            const std::vector<double> p = {1, 0, 0, 0, 0, H, 0, 0, -H, lnk, rho, G};
            const double pos = (pA - pB) * K1 * H;
            // Two lines of area ½, mirror images of each other.
            auto expected = [&](double v) {
                return lorentz(v, pos, 2 * hw, 0.5) + lorentz(v, -pos, 2 * hw, 0.5);
            };
            EXPECT_NEAR(eval_at(s, pos, p), expected(pos), 2e-3 * expected(pos));
            EXPECT_NEAR(eval_at(s, pos + hw, p), expected(pos + hw), 2e-3 * expected(pos));
        }
    }
}

// Four ways of writing one nucleus whose field flips between +H and −H:
// superparamagnetic and many-state with two levels, two-state with HB = −HA
// and the two-state magnetic sextet. The closed form of the last holds at
// any rate, so the chains are checked far beyond the bound of ln 30 too.
TEST(RelaxationLimits, TwoLevelModelsAgree) {
    const std::vector<double> x = axis(-10, 10, 1001);
    const double I = 1.3, r2 = 0.7, r3 = 0.3, d = 0.2, e = 0.1, H = 300, G = 0.25;
    for (double lnr : {0.0, 17.0, 18.5, 21.0, 30.0, 40.0, 50.0}) {
        SCOPED_TRACE(lnr);
        const double h = 0.3, p = std::exp(-2 * h);
        const std::vector<double> sextet =
            eval(make<RelaxSextet>(), x, {I, r2, r3, d, e, H, lnr, p, G});
        expect_curves_near(
            eval(make<TwoStateRelaxSextet>(), x, {I, r2, r3, d, e, H, d, e, -H, lnr, p, G}), sextet,
            1e-9);
        expect_curves_near(
            eval(make_levels<ManyStateRelaxSextet>(2), x, {I, r2, r3, d, e, H, lnr, p, G, 1, 1}),
            sextet, 1e-9);
        expect_curves_near(eval(make_levels<ManyStateSPRelaxSextet>(2), x,
                                {I, r2, r3, d, e, H, lnr, 1.7, h, G, 1, 1}),
                           sextet, 1e-9);
    }
}

// p = 0 puts every spin in m = −S, whose row has no rate: the static sextet
// at −H, the same lines as at +H. H = 0 gives the static pattern δ ± ε.
TEST(RelaxationLimits, FrozenPopulationsAndZeroField) {
    const std::vector<double> x = axis(-8, 8, 401);
    const double r2 = 0.7, r3 = 0.3, G = 0.25;
    const double a1 = 1 / (2 * (1 + r2 + r3));
    const std::vector<double> areas = {a1, a1 * r2, a1 * r3, a1 * r3, a1 * r2, a1};
    const auto L = chain_lines(0.1, 0.05, 330);
    const std::vector<double> sextet = static_curve(x, {L.begin(), L.end()}, areas, G);
    for (double lnr : {0.0, 18.0, 30.0}) {
        SCOPED_TRACE(lnr);
        expect_curves_near(eval(make_levels<ManyStateRelaxSextet>(101), x,
                                {1, r2, r3, 0.1, 0.05, 330, lnr, 0, G, 1, 1}),
                           sextet, 1e-9);
        expect_curves_near(
            eval(make<SpinRelaxSextet>(), x, {1, r2, r3, 0.1, 0.05, 330, lnr, 0, G, 5, 8, 9}),
            sextet, 1e-9);
        const std::vector<double> pattern =
            static_curve(x, {0.15, 0.05, 0.05, 0.05, 0.05, 0.15}, areas, G);
        expect_curves_near(
            eval(make<SpinRelaxSextet>(), x, {1, r2, r3, 0.1, 0.05, 0, lnr, 0.6, G, 5, 8, 9}),
            pattern, 1e-9);
    }
}

TEST(RelaxationLimits, ClosedFormsCollapseToTheWeightedCentre) {
    const double G = 0.25;
    {
        // Isotropic gradient: one line at δ + ε·(R − 1)/(R + 1), height I/(π·Γ/2).
        const SubSpecPtr s = make<FluctuatingEFG>();
        const double R = 3, pos = 0.1 + 0.6 * (R - 1) / (R + 1);
        EXPECT_NEAR(eval_at(s, pos, {1.5, R, 0.1, 0.6, 30, G}), 1.5 / (M_PI * G / 2), 1e-3);
    }
    {
        // Isotropic field: one line at δ + ε·(1 − r₂ − r₃)/(1 + r₂ + r₃).
        const SubSpecPtr s = make<FluctuatingMMF>();
        const double r2 = 0.5, r3 = 0.2, pos = -0.2 + 0.3 * (1 - r2 - r3) / (1 + r2 + r3);
        const std::vector<double> p = {1, r2, r3, -0.2, 0.3, 100, 30, G};
        EXPECT_NEAR(eval_at(s, pos, p), 1 / (M_PI * G / 2), 1e-3);
        EXPECT_LT(eval_at(s, pos + 0.05, p), eval_at(s, pos, p));
        EXPECT_LT(eval_at(s, pos - 0.05, p), eval_at(s, pos, p));
    }
    {
        // Anisotropic gradient, equal populations: one line at δ.
        const SubSpecPtr s = make<AnisotropicEFG>();
        const double third = 1.0 / 3;
        EXPECT_NEAR(eval_at(s, 0.3, {1, 0.3, 1, 30, 1, 30, 30, third, third, G}),
                    1 / (M_PI * G / 2), 2e-3);
        // px = 0.5, py = 0.25: Ωzx = 3·Ωxy, Ωzy = 0, a doublet at δ ± ε/4.
        const std::vector<double> p = {1, 0.3, 2, 30, 1, 30, 30, 0.5, 0.25, G};
        const std::vector<double> x = axis(-2, 2.6, 2301);
        const std::vector<double> f = eval(s, x, p);
        size_t peak = 0;
        for (size_t i = 1; i + 1 < x.size(); ++i)
            if (x[i] > 0.3 && f[i] > f[peak]) peak = i;
        EXPECT_NEAR(x[peak], 0.3 + 0.5, 2e-3);
        const double expected = lorentz(0.8, 0.8, G, 0.5) + lorentz(0.8, -0.2, G, 0.5);
        EXPECT_NEAR(f[peak], expected, 2e-3 * expected);
    }
}

// A data point exactly on a line (a real divisor) joins its neighbours.
TEST(RelaxationLimits, PointOnALineIsContinuous) {
    const std::vector<std::pair<SubSpecPtr, std::vector<double>>> cases = {
        {make<FluctuatingEFG>(), {1, 1.3, -0.5, 0.75, 0, 0.25}},
        {make<FluctuatingMMF>(), {1, 0.7, 0.3, 0.25, 0, 0, 0, 0.25}},
        {make<RelaxDoublet>(), {1, 1, -0.5, 0.75, -0.5, 0.75, 0, 1, 0.25}},
        {make<TwoStateRelaxSextet>(), {1, 0.7, 0.3, 0.25, 0, 0, 0.25, 0, 0, 0, 1, 0.25}},
        {make_levels<ManyStateRelaxSextet>(3), {1, 0.7, 0.3, 0.25, 0, 0, 0, 0.5, 0.25, 1, 1}},
    };
    for (const auto& [s, p] : cases) {
        SCOPED_TRACE(to_utf8(s->name()));
        const double on = eval_at(s, 0.25, p);
        EXPECT_TRUE(std::isfinite(on));
        EXPECT_NEAR(on, eval_at(s, 0.25 + 1e-9, p), 1e-6 * on);
        EXPECT_NEAR(on, eval_at(s, 0.25 - 1e-9, p), 1e-6 * on);
    }
}

}  // namespace
}  // namespace ost
