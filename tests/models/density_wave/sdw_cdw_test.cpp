/*
 * Tests three spectrum types whose hyperfine field and shift vary along a wave: a sextet, a sextet
 * with separate line widths, and a Hamiltonian solution. Shared parameter rows go through a
 * generic harness that checks values, area and partials. Further tests compare the types with
 * simpler models in limits where the wave drops out, with each other, and with a direct
 * calculation in dual numbers. The last tests cover parameter tables, starting values, ranges, the
 * model file text and factory registration. Many checks address parameters by index, so they hold
 * only while the order of parameters stays as it is.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/model_file.h"
#include "core/model/model_self_test.h"
#include "core/model/spectrum_model.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/pv_sextet.h"
#include "models/density_wave/density_wave_kernel.h"
#include "models/density_wave/sdw_cdw_hamilton.h"
#include "models/density_wave/sdw_cdw_sextet.h"
#include "tests/core/subspec/model_harness.h"
#include "tests/models/density_wave/density_wave_fixtures.h"

namespace ost::sdw_cdw_tests {
namespace {

using density_wave_test::derivs;
using density_wave_test::eval;
using density_wave_test::fe57;
using density_wave_test::make;
using density_wave_test::SextetParams;
using density_wave_test::velocity_axis;
using testing::ModelCase;

constexpr double pi = 3.141592653589793;
// Stands between parameter indices in the expected group lists and marks where a new group begins;
// it is not an index itself.
constexpr int64_t sep = param_group_separator;

// The harness integrates every row over 160001 points; 12 wave points keep
// that quick while the wave still changes sign between points. δ/H and ε/H
// act through |H| of some hundred kOe: the difference step is kept small
// in absolute terms, or its truncation error shows in their columns.
constexpr int harness_points = 12;

// Builds a harness case that creates its own instance of T through the lambda, with the reduced
// number of wave points. The area limits are wide because Lorentz tails fall off slowly. The
// 160001 points from −400 to 400 give a step of 0.005, so the narrowest width in the rows, 0.25,
// still covers 50 steps.
template <class T>
ModelCase wave_case(std::string label, std::vector<double> p) {
    ModelCase c{std::move(label), [] { return make<T>(harness_points); }, std::move(p)};
    c.area_from = -400;
    c.area_to = 400;
    c.area_points = 160001;
    c.fd_step = 1e-8;
    return c;
}

// Amplitudes h₁, h₃ … h₁₅ in parameter order. The signs are mixed so that a swapped or dropped
// harmonic does not cancel out unnoticed.
const std::vector<double> harmonics = {120, -20, 10, 5, -3, 2, 1, -0.5};
// Shift amplitudes δ₂, δ₄ … δ₁₆. Their sum is 0.056, which the test with two wave points relies on
// through dsum.
const std::vector<double> shifts = {0.05, -0.03, 0.02, 0.01, 0.005, -0.004, 0.003, 0.002};
// Eight zeros, used in place of either the harmonics or the shifts to switch that part of the wave
// off.
const std::vector<double> none(8, 0.0);

// Rows of the sextet types. The field crosses zero between wave points
// where δ/H or ε/H act (|H| has a kink at 0), and at a wave point only
// where they are 0.
const std::vector<std::pair<std::string, SextetParams>> sextet_rows = {
    {"generic", {{1.3, 0.6, 0.3, 0.2, 1e-3, 0.05, 2e-4, 150}, {0.3}, 0.3, harmonics, 30, shifts}},
    {"field crosses zero between points, field terms",
     {{0.8, 0.7, 0.2, -0.1, 2e-3, -0.04, -1e-3, 40}, {0.25}, 0.5, {200}, -60, {0.1, 0.05}}},
    {"field zero at qx = 0, no field terms",
     {{1, 2.0 / 3, 1.0 / 3, 0, 0, 0.08, 0, 0}, {0.25}, 0, {250, 0, -30}, 90, none}},
    {"Gaussian, no modulation",
     {{2, 0.5, 0.25, 0.3, 1e-3, 0.1, 1e-4, 330}, {0.28}, 1, none, 0, none}},
};

// Rows of the Hamiltonian type: I γ δ₀ δ/H Q₀ Q/H H₀ θ φ η Γ α h₁ … h₁₅ ψ
// δ₂ … δ₁₆, including the points where matrix entries are 0 in value but
// not in slope (θ ≠ 0 with φ = 0 and η = 0).
std::vector<double> hamilton_params(std::vector<double> front, std::vector<double> h, double psi,
                                    std::vector<double> d) {
    // Pads short lists with zeros, so a row may name only its leading amplitudes. With 12 values
    // in front the result has 12 + 8 + 1 + 8 = 29 entries: harmonics from 12, ψ at 20, shifts from
    // 21. A front of another length would move all of these indices.
    h.resize(8, 0.0);
    d.resize(8, 0.0);
    front.insert(front.end(), h.begin(), h.end());
    front.push_back(psi);
    front.insert(front.end(), d.begin(), d.end());
    return front;
}
// Later tests pick rows 0 and 1 by index, so new rows belong at the end. H₀ must stay non-negative
// here, because the test without modulation uses H₀ where the model uses |H|.
const std::vector<std::pair<std::string, std::vector<double>>> hamilton_rows = {
    {"generic", hamilton_params({1.2, 40, 0.2, 1e-3, 0.8, 1e-3, 150, 35, 20, 0.4, 0.3, 0.2},
                                harmonics, 30, shifts)},
    {"theta, phi = 0, eta = 0",
     hamilton_params({1, 54.7, 0.1, 1e-3, 1.1, -2e-3, 60, 35, 0, 0, 0.3, 0.2}, {200, 0, 25}, 60,
                     {0.1, 0.05})},
    {"theta, phi = 0, eta = 0, field zero at qx = 0, gamma 20",
     hamilton_params({0.7, 20, -0.2, 0, -0.6, 0, 0, 60, 0, 0, 0.25, 0.5}, {250}, -45, {0.08})},
    {"field across the principal axis with eta",
     hamilton_params({1, 70, 0.1, 1e-3, 0.8, 0, 200, 90, 0, 0.6, 0.3, 0}, {150}, 10, {0.05})},
    {"no quadrupole coupling, Gaussian",
     hamilton_params({2, 90, 0.3, 0, 0, 0, 330, 20, 40, 0.3, 0.28, 1}, {-30}, 0, {})},
};

TEST(SDW_CDW_Sextet, EveryRowPassesTheHarness) {
    for (const auto& [label, p] : sextet_rows)
        testing::check_model(wave_case<SDW_CDW_Sextet>(label, p.vector()));
    testing::check_model_structure(make<SDW_CDW_Sextet>());
}

// Each row runs twice. Ratios of 1 put the type at the point where it equals the plain sextet,
// while 1.4 and 0.7 give the three widths different values, so that mixing up the two ratios
// shows.
TEST(SDW_CDW_Sextet_Ext, EveryRowPassesTheHarness) {
    for (const auto& [label, p] : sextet_rows) {
        testing::check_model(
            wave_case<SDW_CDW_Sextet_Ext>(label + ", equal widths", p.separate(1, 1).vector()));
        testing::check_model(
            wave_case<SDW_CDW_Sextet_Ext>(label + ", own widths", p.separate(1.4, 0.7).vector()));
    }
    testing::check_model_structure(make<SDW_CDW_Sextet_Ext>());
}

TEST(SDW_CDW_Hamilton, EveryRowPassesTheHarness) {
    for (const auto& [label, p] : hamilton_rows)
        testing::check_model(wave_case<SDW_CDW_Hamilton>(label, p));
    testing::check_model_structure(make<SDW_CDW_Hamilton>());
}

// Fit-like choices at the default 250 wave points: one wave parameter
// alone, the wave with a few others, the slots δ₁₀ … δ₁₆ the Hamiltonian
// type's spectrum never reads, the parameters a new sub-spectrum fits and
// all of them. The selected partials are those of calcDerivs.
TEST(DensityWaveTypes, SelectedPartialsAreThoseOfCalcDerivs) {
    // One type with a parameter vector and several selections, each a list of parameter names. The
    // same name can mean different things: φ is the phase of the wave in the sextet types, but in
    // the Hamiltonian type it is parameter 8, next to θ, and the phase is called ψ.
    struct Row {
        SubSpecPtr s;
        std::vector<double> p;
        std::vector<std::vector<std::u16string_view>> choices;
    };
    const SextetParams& sextet = sextet_rows[0].second;
    const Row rows[] = {
        {make<SDW_CDW_Sextet>(),
         sextet.vector(),
         {{u"h₁"}, {u"φ", u"δ₂", u"δ₁₆"}, {u"ε/H", u"H₀", u"h₁", u"h₃", u"Γ"}}},
        {make<SDW_CDW_Sextet_Ext>(),
         sextet.separate(1.4, 0.7).vector(),
         {{u"Γ₃/Γ₁"}, {u"Γ₁", u"Γ₂/Γ₁", u"h₁", u"φ"}}},
        {make<SDW_CDW_Hamilton>(),
         hamilton_rows[0].second,
         {{u"ψ"}, {u"δ₁₀", u"δ₁₆"}, {u"Q₀", u"Q/H", u"θ", u"h₁", u"δ₂"}, {u"γ", u"φ", u"η"}}},
        {make<SDW_CDW_Hamilton>(),
         hamilton_rows[1].second,
         {{u"h₁"}, {u"δ/H", u"H₀", u"h₃", u"ψ", u"δ₄"}}},
    };
    const auto x = velocity_axis(201, 12);
    for (const Row& r : rows) testing::check_selected_choices(r.s, x, r.p, r.choices);
}

// The derivative path takes the solver's partials in its seven inputs and
// chains them; straight through the solver on all 29 partials it must give
// the same numbers.
TEST(SDW_CDW_Hamilton, DerivativesEqualTheSolverOnAllPartials) {
    using D = Dual<29>;
    const int n = 6;
    const auto x = velocity_axis(181, 9);
    for (const auto& [label, p] : hamilton_rows) {
        SCOPED_TRACE(label);
        const SubSpecPtr s = make<SDW_CDW_Hamilton>(n);
        const std::vector<double> got = derivs(s, x, p);
        D q[29];
        // Seeds parameter k with slope 1 in its own direction. Slot 0 of a result is then the
        // value and slot k + 1 the partial in parameter k, the same layout as the 30 numbers per
        // velocity in got.
        for (int k = 0; k < 29; ++k) q[k] = D::variable(p[k], k);
        // The conversion from degrees happens on the dual numbers, so the factor π/180 enters the
        // partials and they come out per degree, as the parameters are given.
        const D theta = q[7] * pi / 180.0, psi = q[20] * pi / 180.0;
        // kappa turns a distance into half widths: with Γ = 0.3 a distance of 0.15 becomes 1. The
        // same factor in area makes up for the narrower line, so the area does not depend on Γ,
        // and each wave point contributes 1/n of I.
        const D kappa = 2.0 / q[10], area = (q[0] / n) * kappa;
        std::vector<D> want(x.size());
        for (int i = 0; i < n; ++i) {
            const density_wave_detail::WavePointAt at(i, n);
            const double qx = at.qx;
            D H = q[6];
            for (int k = 0; k < 8; ++k) H += q[12 + k] * at.field_sin[k];
            // |H| as a dual number: for a negative field the slopes change sign along with the
            // value. At H = 0 the slope is ambiguous, which does no harm only because the row that
            // reaches it has δ/H = Q/H = 0.
            const D A = H.value() < 0 ? -H : H;
            D delta = q[2] + q[3] * A;
            // Only δ₂ … δ₈ enter, as parameters 21 to 24; k = 3 gives the term sin(8qx + ψ). Slots
            // 26 to 29 of the reference thus stay 0, and the model must return 0 there too.
            for (int k = 0; k < 4; ++k) delta += q[21 + k] * sin(2 * (k + 1) * qx + psi);
            HamiltonLines<D> lines;
            // The coupling follows |H|, but the solver gets the field with its sign. θ goes in as
            // cosine and sine, while φ, η and γ are passed as the parameters stand.
            SDW_CDW_Hamilton::hamiltonLinesDual(lines, fe57(), q[4] + q[5] * A, H, cos(theta),
                                                sin(theta), q[8], q[9], q[1]);
            for (size_t j = 0; j < x.size(); ++j)
                for (const auto& l : lines)
                    want[j] += l.intensity * area *
                               pseudo_voigt_shape<29>((x[j] - (l.position + delta)) * kappa, q[11]);
        }
        // The tolerance is relative to the largest number among values and partials together,
        // since partials near zero would fail a relative check of their own.
        double scale = 0;
        for (double v : got) scale = std::max(scale, std::abs(v));
        for (size_t j = 0; j < x.size(); ++j)
            for (int k = 0; k <= 29; ++k)
                ASSERT_NEAR(got[j * 30 + k], want[j][k], 1e-11 * scale) << x[j] << " slot " << k;
    }
}

// With every harmonic and field term 0 the wave points are alike: a plain
// pseudo-Voigt sextet with δ = δ₀ + (δ/H)·H₀ and ε = ε₀ + (ε/H)·H₀.
TEST(SDW_CDW_Sextet, NoModulationIsAPseudoVoigtSextet) {
    const auto x = velocity_axis(801, 10);
    const SextetParams p = {
        {1.4, 0.6, 0.3, 0.2, 1e-3, 0.05, -2e-4, 330}, {0.3}, 0.4, none, 30, none};
    // With H₀ = 330 these are 0.2 + 0.33 = 0.53 and 0.05 − 0.066 = −0.016.
    const double delta = 0.2 + 1e-3 * 330, eps = 0.05 - 2e-4 * 330;
    // The first pair compares both wave types with the reference. The second has unequal widths,
    // which the plain type cannot express, so the loop leaves it out there.
    for (const auto& [r2, r3] : {std::pair{1.0, 1.0}, std::pair{1.3, 0.8}}) {
        SCOPED_TRACE(r2);
        const std::vector<double> want =
            eval(density_wave_test::make_fe57<SimplePseudoVoigtSextet>(), x,
                 {1.4, 0.6, 0.3, delta, eps, 330, 0.3, r2, r3, 0.4});
        const std::vector<double> ext =
            eval(make<SDW_CDW_Sextet_Ext>(), x, p.separate(r2, r3).vector());
        double peak = 0;
        for (double v : want) peak = std::max(peak, v);
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(ext[j], want[j], 1e-13 * peak) << x[j];
        if (r2 != 1.0) continue;
        const std::vector<double> plain = eval(make<SDW_CDW_Sextet>(), x, p.vector());
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(plain[j], want[j], 1e-13 * peak) << x[j];
    }
}

// Equal width ratios: the separate-width type is the plain one, values bit
// for bit, and ∂/∂Γ₁ is ∂/∂Γ.
TEST(SDW_CDW_Sextet_Ext, EqualRatiosGiveThePlainType) {
    const auto x = velocity_axis(401, 10);
    for (const auto& [label, p] : sextet_rows) {
        SCOPED_TRACE(label);
        const SubSpecPtr plain = make<SDW_CDW_Sextet>(), ext = make<SDW_CDW_Sextet_Ext>();
        const std::vector<double> pe = p.separate(1, 1).vector();
        EXPECT_EQ(eval(ext, x, pe), eval(plain, x, p.vector()));
        const std::vector<double> a = derivs(plain, x, p.vector()), b = derivs(ext, x, pe);
        double scale = 0;
        for (double v : a) scale = std::max(scale, std::abs(v));
        for (size_t j = 0; j < x.size(); ++j)
            for (size_t k = 0; k < 28; ++k) {
                // Slot 0 is the value and slot 9 the partial in Γ. Behind it the two width ratios
                // take slots 10 and 11, so α moves from 10 to 12. The partials in the ratios have
                // no counterpart in the plain type and are not compared.
                const size_t kb = k <= 9 ? k : k + 2;  // slots behind Γ move by two
                EXPECT_NEAR(b[j * 30 + kb], a[j * 28 + k], 1e-12 * scale) << x[j] << " " << k;
            }
    }
}

// With no harmonics the Hamiltonian type is Hamilton at the field H₀, the
// shift δ₀ + (δ/H)·H₀ and the coupling Q₀ + (Q/H)·H₀.
TEST(SDW_CDW_Hamilton, NoModulationIsHamilton) {
    const auto x = velocity_axis(801, 10);
    for (const auto& [label, row] : hamilton_rows) {
        SCOPED_TRACE(label);
        std::vector<double> p = row;
        // Clears harmonics, phase and shifts in one go, after which ψ is set again: a phase
        // without amplitudes must not change anything.
        std::fill(p.begin() + 12, p.end(), 0.0);
        p[20] = 30;
        const double H0 = p[6];
        const std::vector<double> got = eval(make<SDW_CDW_Hamilton>(), x, p);
        // For the generic row the expected shift is 0.2 + 0.001 · 150 = 0.35 and the coupling 0.8
        // + 0.001 · 150 = 0.95.
        const std::vector<double> want = eval(
            density_wave_test::make_fe57<Hamilton>(), x,
            {p[0], p[1], p[2] + p[3] * H0, p[4] + p[5] * H0, H0, p[7], p[8], p[9], p[10], p[11]});
        double peak = 0;
        for (double v : want) peak = std::max(peak, v);
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(got[j], want[j], 1e-13 * peak) << x[j];
    }
}

// δ₁₀ … δ₁₆ of the Hamiltonian type reach the range and graph 0 only.
TEST(SDW_CDW_Hamilton, UpperShiftSlotsLeaveTheSpectrumAlone) {
    const auto x = velocity_axis(201, 10);
    std::vector<double> p = hamilton_rows[0].second, q = p;
    // Parameters 25 to 28 are δ₁₀ … δ₁₆. They are 0 in p and 0.3 in q, and everything else is
    // equal, so spectra and partials can be compared exactly.
    for (size_t k = 25; k < 29; ++k) {
        p[k] = 0;
        q[k] = 0.3;
    }
    const SubSpecPtr s = make<SDW_CDW_Hamilton>(10);
    EXPECT_EQ(eval(s, x, q), eval(s, x, p));
    const std::vector<double> dq = derivs(s, x, q), dp = derivs(s, x, p);
    EXPECT_EQ(dq, dp);
    for (size_t j = 0; j < x.size(); ++j)
        for (size_t k = 25; k < 29; ++k) EXPECT_EQ(dq[j * 30 + 1 + k], 0);

    auto* r = dynamic_cast<ISubSpecRange*>(s.get());
    // The range allows for the sum of the shift amplitudes on both sides: four times 0.3 moves
    // each end outwards by 1.2.
    EXPECT_NEAR(r->range(q).first, r->range(p).first - 1.2, 1e-12);
    EXPECT_NEAR(r->range(q).second, r->range(p).second + 1.2, 1e-12);
    std::vector<double> gx, gp, gq;
    auto* g = dynamic_cast<IExtraGraph*>(s.get());
    g->graph(0, p, gx, gp);
    g->graph(0, q, gx, gq);
    EXPECT_NE(gp, gq);
}

// Reversing the field (H₀ = 0, every h negated) mirrors every sextet, and
// the shift and quadrupole terms follow |H|: the spectrum is unchanged.
TEST(SDW_CDW_Sextet, ReversedFieldGivesTheSameSpectrum) {
    const auto x = velocity_axis(401, 10);
    SextetParams p = {{1, 0.6, 0.3, 0.1, 2e-3, 0.04, 1e-3, 0}, {0.3}, 0.3, harmonics, 20, shifts};
    SextetParams m = p;
    // Negating the harmonics reverses the whole field only because H₀ is 0; a constant part would
    // keep its sign and |H| would change.
    for (double& v : m.h) v = -v;
    for (const SubSpecPtr& s : {make<SDW_CDW_Sextet>(), make<SDW_CDW_Sextet_Ext>()}) {
        // The parameter count tells the two types apart: 27 for the plain one, 29 with the two
        // width ratios.
        const bool ext = s->paramCount() == 29;
        const auto a = eval(s, x, ext ? p.separate(1.2, 0.9).vector() : p.vector());
        const auto b = eval(s, x, ext ? m.separate(1.2, 0.9).vector() : m.vector());
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(a[j], b[j], 1e-13) << x[j];
    }
}

// qxPoints = 2 puts the wave points at 0 and π, where every field harmonic
// vanishes: one sextet at H₀ shifted by sin φ·Σδ₂ₖ.
TEST(SDW_CDW_Sextet, TwoWavePoints) {
    const auto x = velocity_axis(401, 10);
    const SextetParams p = {
        {1, 0.6, 0.3, 0.1, 1e-3, 0.04, 1e-4, 200}, {0.3}, 0.3, harmonics, 30, shifts};
    double dsum = 0;
    for (double v : shifts) dsum += v;
    // sin 30° = 0.5 and the shifts add up to 0.056, so delta is 0.1 + 0.2 + 0.028 = 0.328, and eps
    // is 0.04 + 0.02 = 0.06.
    const double delta = 0.1 + 1e-3 * 200 + 0.5 * dsum, eps = 0.04 + 1e-4 * 200;
    const auto got = eval(make<SDW_CDW_Sextet>(2), x, p.vector());
    const auto want = eval(density_wave_test::make_fe57<SimplePseudoVoigtSextet>(), x,
                           {1, 0.6, 0.3, delta, eps, 200, 0.3, 1, 1, 0.3});
    for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(got[j], want[j], 1e-12) << x[j];
}

TEST(DensityWaveTypes, ParameterTablesGroupsAndKinds) {
    const double inf = std::numeric_limits<double>::infinity();
    using Row = testing::ParamRow;
    const std::vector<Row> harmonic_rows = {
        {u"h₁", u"%.2f", 26, -inf, inf, true},   {u"h₃", u"%.2f", 26, -inf, inf, false},
        {u"h₅", u"%.2f", 26, -inf, inf, false},  {u"h₇", u"%.2f", 26, -inf, inf, false},
        {u"h₉", u"%.2f", 26, -inf, inf, false},  {u"h₁₁", u"%.2f", 26, -inf, inf, false},
        {u"h₁₃", u"%.2f", 26, -inf, inf, false}, {u"h₁₅", u"%.2f", 26, -inf, inf, false},
    };
    std::vector<Row> shift_rows;
    for (const char16_t* n : {u"δ₂", u"δ₄", u"δ₆", u"δ₈", u"δ₁₀", u"δ₁₂", u"δ₁₄", u"δ₁₆"})
        shift_rows.push_back({n, u"%.3f", 27, -inf, inf, false});
    // Appends the parts all three types share: eight harmonics, a phase and eight shifts. Fronts
    // of 10, 12 and 12 rows give 27, 29 and 29 parameters. The front is taken by value, so the
    // caller's list is left unchanged.
    auto table = [&](std::vector<Row> front, Row phase) {
        front.insert(front.end(), harmonic_rows.begin(), harmonic_rows.end());
        front.push_back(phase);
        front.insert(front.end(), shift_rows.begin(), shift_rows.end());
        return front;
    };
    const std::vector<Row> sextet_front = {
        {u"I", u"%.3f", 5, 0, inf, true},        {u"I₂/I₁", u"%.3f", 6, 0, 4.0 / 3, false},
        {u"I₃/I₁", u"%.3f", 6, 0, inf, false},   {u"δ₀", u"%.3f", 1, -inf, inf, true},
        {u"δ/H", u"%.3e", 24, -inf, inf, false}, {u"ε₀", u"%.3f", 2, -inf, inf, true},
        {u"ε/H", u"%.3e", 23, -inf, inf, false}, {u"H₀", u"%.2f", 12, 0, inf, false},
    };
    const Row phi = {u"φ", u"%.3f", 21, -180, 180, false};
    const Row alpha = {u"α", u"%.3f", 9, 0, 1, false};
    std::vector<Row> plain = sextet_front, ext = sextet_front;
    plain.push_back({u"Γ", u"%.3f", 10, 0.19, inf, true});
    plain.push_back(alpha);
    ext.push_back({u"Γ₁", u"%.3f", 10, 0.19, inf, true});
    ext.push_back({u"Γ₂/Γ₁", u"%.3f", 11, 0.01, inf, false});
    ext.push_back({u"Γ₃/Γ₁", u"%.3f", 11, 0.01, inf, false});
    ext.push_back(alpha);
    const std::vector<Row> ham_front = {
        {u"I", u"%.3f", 5, 0, inf, true},      {u"γ", u"%.3f", 21, -inf, inf, false},
        {u"δ₀", u"%.3f", 1, -inf, inf, true},  {u"δ/H", u"%.3e", 24, -inf, inf, false},
        {u"Q₀", u"%.3f", 2, -inf, inf, true},  {u"Q/H", u"%.3e", 23, -inf, inf, false},
        {u"H₀", u"%.2f", 12, 0, inf, false},   {u"θ", u"%.3f", 21, -inf, inf, false},
        {u"φ", u"%.3f", 21, -inf, inf, false}, {u"η", u"%.3f", 22, -1, 1, false},
        {u"Γ", u"%.3f", 10, 0.19, inf, true},  alpha,
    };

    // The index lists give the expected grouping of parameters. In the Hamiltonian type the list
    // ends at 24: δ₁₀ … δ₁₆ exist as parameters 25 to 28 but belong to no group.
    const testing::TypeTable types[] = {
        {make<SDW_CDW_Sextet>(),
         table(plain, phi),
         {0,  1,  2,  sep, 3,  4,   5,  6,  7,  8,  9,  sep, 10, 11, 12,
          13, 14, 15, 16,  17, sep, 18, 19, 20, 21, 22, 23,  24, 25, 26},
         {1, 2, 12},
         u"Spin/Charge density wave (Fe57)"},
        {make<SDW_CDW_Sextet_Ext>(),
         table(ext, phi),
         {0,  1,  2,  sep, 3,  4,  5,   6,  7,  8,  9,  10, 11, sep, 12, 13,
          14, 15, 16, 17,  18, 19, sep, 20, 21, 22, 23, 24, 25, 26,  27, 28},
         {1, 2, 12},
         u"Spin/Charge density wave [separate width] (Fe57)"},
        {make<SDW_CDW_Hamilton>(),
         table(ham_front, {u"ψ", u"%.3f", 21, -180, 180, false}),
         {0,   1,  sep, 2,  3,  4,  5,  6,  sep, 7,   8,  9,  sep, 10, 11,
          sep, 12, 13,  14, 15, 16, 17, 18, 19,  sep, 20, 21, 22,  23, 24},
         {1, 2, 12, 21, 22},
         u"Spin/Charge density wave [Hamilton] (Fe57)"},
    };
    for (const testing::TypeTable& t : types) testing::check_type_table(t, 2);
}

TEST(DensityWaveTypes, StartingValuesFromTheEstimate) {
    const double gt = fe57().natural_width, s = std::abs(fe57().sextet_span);
    SpectrumEstimate four, five;
    four.reset();
    four.centroid = 0.15;
    four.half_depth_span = 9;
    // Four lines must give the centroid 0.15 and the span 9 of the estimate, although the outer
    // lines themselves are centred on 0 and 8 apart. With the fifth line at 6 the expected values
    // are those of the outer lines: centre (−4 + 6)/2 = 1 and distance 10.
    for (double v : {-4.0, -1.0, 1.0, 4.0}) four.lines.push_back({v, 0, 0});
    five = four;
    five.lines.push_back({6.0, 0, 0});
    struct Case {
        const SpectrumEstimate& e;
        double delta0, h1;
    };
    for (const Case& c : {Case{four, 0.15, 9 / s}, Case{five, 1, 10 / s}}) {
        SCOPED_TRACE(c.e.lines.size());
        // The filler −7 exposes any slot that initialGuess leaves unwritten, as those without a
        // starting value must be set to 0.
        std::vector<double> p(27, -7);
        make<SDW_CDW_Sextet>()->initialGuess(c.e, p);
        std::vector<double> want(27, 0.0);
        want[0] = 1;
        want[1] = 2.0 / 3;
        want[2] = 1.0 / 3;
        want[3] = c.delta0;
        want[8] = 2.5 * gt;
        want[10] = c.h1;
        want[18] = 90;
        for (size_t i = 0; i < 27; ++i) EXPECT_NEAR(p[i], want[i], 1e-12) << i;

        std::vector<double> pe(29, -7);
        make<SDW_CDW_Sextet_Ext>()->initialGuess(c.e, pe);
        // Changes want in place, so the plain type has to be compared first. The two ratios start
        // at 1 and push α and what follows back by two: h₁ from 10 to 12, φ from 18 to 20.
        want.insert(want.begin() + 9, {1.0, 1.0});
        for (size_t i = 0; i < 29; ++i) EXPECT_NEAR(pe[i], want[i], 1e-12) << i;

        std::vector<double> ph(29, -7);
        make<SDW_CDW_Hamilton>()->initialGuess(c.e, ph);
        std::vector<double> wh(29, 0.0);
        wh[0] = 1;
        wh[1] = magic_angle_deg;
        wh[2] = c.delta0;
        wh[10] = 2.5 * gt;
        wh[12] = c.h1;
        wh[20] = 90;
        for (size_t i = 0; i < 29; ++i) EXPECT_NEAR(ph[i], wh[i], 1e-12) << i;
    }
}

TEST(DensityWaveTypes, RangeOfTheWave) {
    // The sextet types pass ε₀ and Γ (Γ₁); the Hamiltonian type Q₀ and Γ.
    const SextetParams p = {
        {1, 0.6, 0.3, 0.2, 5e-3, 0.1, 1e-3, 100}, {0.3}, 0.3, harmonics, 40, shifts};
    // The factors δ/H = 5e-3 and ε/H = 1e-3 are set in the parameters but not passed here: the
    // range does not depend on them, nor on the phase of 40.
    const auto want =
        sdw_range(fe57(), 0.2, 0.1, 100, 0.3, std::span<const double, 8>(p.h.data(), 8),
                  std::span<const double, 8>(p.d.data(), 8));
    auto range = [](const SubSpecPtr& s, const std::vector<double>& q) {
        return dynamic_cast<ISubSpecRange*>(s.get())->range(q);
    };
    EXPECT_EQ(range(make<SDW_CDW_Sextet>(), p.vector()), want);
    // Γ₂/Γ₁ = 10 widens the middle lines, not the range.
    EXPECT_EQ(range(make<SDW_CDW_Sextet_Ext>(), p.separate(10, 1).vector()), want);
    EXPECT_EQ(range(make<SDW_CDW_Hamilton>(),
                    hamilton_params({1, 30, 0.2, 5e-3, 0.1, 1e-3, 100, 20, 30, 0.5, 0.3, 0.1}, p.h,
                                    40, p.d)),
              want);
}

// The settings travel with the parameters through the model file's text.
TEST(DensityWaveTypes, SettingsAndParametersThroughTheModelFile) {
    // 40 differs from the default of 250 wave points, so a setting lost on the way through the
    // text cannot go unnoticed.
    const SubSpecPtr s = make<SDW_CDW_Sextet_Ext>(40);
    const SextetParams p = sextet_rows[0].second;
    const std::vector<double> values = p.separate(1.2, 0.8).vector();
    SpectrumModel m;
    m.subspecs.push_back(std::make_shared<SubModel>(s, 0xff0000));
    m.renumber();
    const std::vector<double> lower(29, -std::numeric_limits<double>::infinity()),
        upper(29, std::numeric_limits<double>::infinity());
    const std::vector<std::uint8_t> flags(29, 1);
    const std::u16string text = subspec_param_text(*m.subspecs[0], values, flags, lower, upper);
    const std::u16string prefix =
        u"Spin/Charge density wave [separate width] (Fe57): "
        u"extradata=0|qxPoints|40|0|DPoints|500|0|HPoints|50000 I=";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);

    // Created without a number of wave points; the 40 checked below can only come from the parsed
    // text.
    const SubSpecPtr back = density_wave_test::make_fe57<SDW_CDW_Sextet_Ext>();
    // The parser gets what follows the first colon, that is the settings and parameters without
    // the name of the type.
    const ParamSet read =
        parse_subspec_params(std::u16string_view(text).substr(text.find(u':') + 1), back, nullptr);
    // Exact equality: the text must carry enough digits to restore each double unchanged.
    EXPECT_EQ(read.values, values);
    EXPECT_EQ(dynamic_cast<const SDW_CDW_Sextet_Ext*>(back.get())->qxPoints, 40);
    // Comparing the saved settings as a whole also covers DPoints and HPoints, which are not
    // checked one by one.
    EXPECT_EQ(dynamic_cast<ISubSpecData*>(back.get())->save(),
              dynamic_cast<ISubSpecData*>(s.get())->save());
}

TEST(DensityWaveTypes, RegisteredAtTheirPlacesAndPassTheSelfTest) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    // The positions are part of what is tested, so an entry registered ahead of these would fail
    // here. The names lack the "(Fe57)" that the type tables expect of a created sub-spectrum.
    const std::pair<size_t, const char16_t*> entries[] = {
        {17, u"Spin/Charge density wave"},
        {18, u"Spin/Charge density wave [separate width]"},
        {19, u"Spin/Charge density wave [Hamilton]"},
    };
    for (const auto& [i, name] : entries) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.name_at(i), name);
        // These types cannot be created without nuclear data: a null nucleus has to end in an
        // exception instead of an unusable object.
        EXPECT_THROW(f.create_at(i, nullptr), std::runtime_error);
        std::ostringstream log;
        EXPECT_TRUE(selftest_model(f.create_at(i, &fe57()), log)) << log.str();
    }
    EXPECT_EQ(f.create_at(17, &fe57())->paramCount(), 27u);
    EXPECT_EQ(f.create_at(18, &fe57())->paramCount(), 29u);
    EXPECT_EQ(f.create_at(19, &fe57())->paramCount(), 29u);
}

}  // namespace
}  // namespace ost::sdw_cdw_tests
