// The seven spin-modulation types: the harness, their tables, ranges,
// starting values and graphs, the identities that tie them to their
// neighbours, and the registry and self-test.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/model_file.h"
#include "core/model/model_self_test.h"
#include "core/model/spectrum_model.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/pv_sextet.h"
#include "models/density_wave/sdw_cdw_sextet.h"
#include "models/hamilton/hamilton.h"
#include "tests/core/subspec/model_harness.h"
#include "tests/models/spin_modulation/spin_modulation_fixtures.h"

namespace ost {
namespace {

using spin_modulation_test::derivs;
using spin_modulation_test::eval;
using spin_modulation_test::fe57;
using spin_modulation_test::make;
using spin_modulation_test::make_loaded;
using spin_modulation_test::peak;
using spin_modulation_test::velocity_axis;
using testing::ModelCase;

// Parameter rows, plain vectors in the order of each type's table, are the common currency here:
// the same rows feed the harness, the derivative checks, the ranges and the graphs. Sub-spectra
// are built through make<T>, which sets the number of wave points, or make_loaded<T>, and then
// driven through eval, derivs and the interfaces reached by dynamic_cast. The identity tests
// compare two types by translating one row into the other's order, so a parameter moved in a
// type's table must be moved in the rows and in the bare indices too. The later tests pin tables,
// ranges, first guesses, graphs, file text and registry entries as literal expectations.
constexpr double pi = 3.141592653589793;
constexpr double inf = std::numeric_limits<double>::infinity();
// Compares unequal to everything, itself included, so results are tested with std::isnan and not
// with EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Stands between two groups in the expected paramGroups() lists, which is why those lists hold
// int64_t and not size_t; it must be skipped before an entry is used as a parameter index.
constexpr int64_t sep = param_group_separator;

// The harness integrates every row over 160001 points; 8 wave points keep
// that quick. An even count puts wave points at t = 0 and t = ±¼, where the
// Hamiltonian types meet θ = 0 exactly.
constexpr int harness_points = 8;

// Wraps one row as a harness case. The factory captures nothing and builds a new sub-spectrum per
// call, so settings changed on one instance do not reach the next. The area interval is wide
// because Lorentzian tails fall off only as 1/x²; 800 units over 160000 steps give a grid step of
// 0.005.
template <class T>
ModelCase wave_case(std::string label, std::vector<double> p) {
    // The label and the row are moved in, so below this line the parameters must be read from
    // c.params; p is left in a moved-from state.
    ModelCase c{std::move(label), [] { return make<T>(harness_points); }, std::move(p)};
    c.area_from = -400;
    c.area_to = 400;
    c.area_points = 160001;
    c.fd_step = 1e-8;
    // At m = 0 the easy-axis and easy-plane profiles meet with different
    // slopes; the column is the easy axis's, m ≥ 0: a forward quotient.
    if constexpr (requires { T::iM; }) {
        // An exact comparison is enough, since the harmonic rows write m as the literal 0. The
        // spirals declare no iM, and the requires clause drops this block for them at compile
        // time.
        if (c.params[T::iM] == 0) {
            c.quotients = {{T::iM, 1e-7}};
            // A one-sided quotient has an error of first order in its step, where a central one
            // has second order, so this column gets a tolerance of its own.
            c.quotient_tol = 1e-5;
        }
    }
    // Cases with m ≠ 0, and those of the spirals, leave with the harness's default quotient
    // settings apart from fd_step.
    return c;
}

// I I₂/I₁ I₃/I₁ δ εmagn εlat εQ His Han m Γ₁ Γ₂/Γ₁ Γ₃/Γ₁ α
const std::vector<std::pair<std::string, std::vector<double>>> anharmonic_rows = {
    {"easy axis", {1.3, 0.6, 0.3, 0.2, 0.05, 0.1, 0.3, 300, -40, 0.7, 0.3, 1.2, 0.8, 0.3}},
    {"easy plane", {0.9, 0.7, 0.2, -0.1, -0.04, 0.2, 0.4, 250, 60, -0.3, 0.25, 1, 1.3, 0.5}},
    {"harmonic", {1, 2.0 / 3, 1.0 / 3, 0, 0, 0.15, 0.2, 330, 20, 0, 0.28, 1, 1, 0}},
    {"strong easy plane, Gaussian",
     {1.1, 0.6, 0.3, 0.1, 0.02, -0.1, 0, 280, -30, -0.8, 0.3, 0.9, 1.1, 1}},
};
// I I₂/I₁ I₃/I₁ δ Qmagn Q QQ η α β γ Hxx Hyy Hzz m ψ Γ₁ Γ₂/Γ₁ Γ₃/Γ₁ αG
const std::vector<std::pair<std::string, std::vector<double>>> anisotropic_rows = {
    {"easy axis", {1.1, 0.6, 0.3, 0.1, 0.2, 0.8, 0.5, 0.4, 20,  40,
                   -30, 280, 310, 330, 0.7, 15,  0.3, 1.1, 0.9, 0.3}},
    {"easy plane", {0.8, 0.7, 0.2, -0.2, -0.1, -0.6, 0.7,  0.2, 35, 65,
                    10,  320, 260, 300,  -0.4, -25,  0.25, 1.3, 1,  0.6}},
    {"harmonic",
     {1, 2.0 / 3, 1.0 / 3, 0, 0.1, 0.5, 0, 0.6, -50, 20, 70, 300, 330, 280, 0, 40, 0.28, 1, 1, 0}},
};
// I γ δ Q φ η His Han m Γ α. The easy plane puts the field along the
// principal axis (θ = 0) at t = −½.
const std::vector<std::pair<std::string, std::vector<double>>> anharmonic_hamilton_rows = {
    {"easy axis", {1.2, 40, 0.2, 0.8, 20, 0.4, 300, -40, 0.7, 0.3, 0.2}},
    {"harmonic, Gaussian", {0.8, 70, -0.1, 1.1, 45, 0.7, 330, 20, 0, 0.25, 1}},
    {"easy axis near the square wave", {1, 54.7, 0.1, -0.6, 0, 0, 250, 30, 0.95, 0.28, 0.5}},
    {"easy plane", {1.1, 30, 0.1, 0.7, 10, 0.5, 280, 30, -0.6, 0.3, 0.3}},
    {"easy plane, axial", {0.9, 60, -0.2, -0.9, 0, 0, 310, -25, -0.4, 0.27, 0.6}},
};
// The spiral's wave parameters: φ hb/hc hc₁ … hc₁₅.
std::vector<double> spiral_wave(double phase, double ratio, std::vector<double> h) {
    // Missing harmonics become 0 and anything beyond eight would be cut off, so the result has ten
    // values whatever the input: {320} with φ = 0 and hb/hc = 1 gives 0, 1, 320 and seven zeros.
    h.resize(8, 0.0);
    // Must follow the resize. Done first, φ and hb/hc would count towards the eight and the last
    // two harmonics would be lost.
    h.insert(h.begin(), {phase, ratio});
    return h;
}
// Appends the ten wave values to a type's own leading parameters: 12 + 10 = 22 for the sextet, 8 +
// 10 = 18 for the Hamiltonian type and 6 + 10 = 16 for the NMR type. The wave therefore starts at
// index 12, 8 or 6, which the range and identity tests use directly.
std::vector<double> with_wave(std::vector<double> front, const std::vector<double>& wave) {
    front.insert(front.end(), wave.begin(), wave.end());
    return front;
}
// All eight harmonics are non-zero and of mixed sign, so no derivative column of the wave is
// checked merely at a zero coefficient.
const std::vector<double> anharmonic_wave = {300, -20, 10, 5, -3, 2, 1, -0.5};
// I I₂/I₁ I₃/I₁ δ εlat εQ Hb₀ Hc₀ Γ₁ Γ₂/Γ₁ Γ₃/Γ₁ α, then the wave.
const std::vector<std::pair<std::string, std::vector<double>>> spiral_rows = {
    {"elliptic, eight harmonics",
     with_wave({1.3, 0.6, 0.3, 0.2, 0.1, 0.3, 5, -8, 0.3, 1.2, 0.8, 0.3},
               spiral_wave(25, 0.8, anharmonic_wave))},
    {"circular",
     with_wave({1, 2.0 / 3, 1.0 / 3, 0, 0.15, 0.2, 0, 0, 0.28, 1, 1, 0}, spiral_wave(0, 1, {320}))},
    {"along c only, shifted", with_wave({0.9, 0.7, 0.2, -0.1, -0.1, 0.4, 0, 60, 0.25, 1.3, 1, 0.6},
                                        spiral_wave(-40, 0, {250, 0, -30}))},
};
// I γ δ Q Hb₀ Hc₀ Γ α, then the wave.
const std::vector<std::pair<std::string, std::vector<double>>> spiral_hamilton_rows = {
    {"elliptic, eight harmonics",
     with_wave({1.2, 40, 0.2, 0.8, 5, -8, 0.3, 0.2}, spiral_wave(25, 0.8, anharmonic_wave))},
    {"circular", with_wave({1, 54.7, 0.1, 0.6, 0, 0, 0.28, 0.5}, spiral_wave(0, 1, {250}))},
    {"along c only",
     with_wave({0.8, 70, -0.1, -1.1, 0, 40, 0.25, 1}, spiral_wave(30, 0, {280, 0, 20}))},
};
// I νis νan m Γ₀ ΔΓ α
const std::vector<std::pair<std::string, std::vector<double>>> nmr_anharmonic_rows = {
    {"easy axis", {1.2, 5, 3, 0.7, 0.2, 0.1, 0.3}},
    {"easy plane, narrowing", {1, 5, -2, -0.3, 0.15, -0.1, 0.6}},
    {"harmonic, Lorentzian", {0.8, 4, 2, 0, 0.2, 0.05, 0}},
};
// I νb₀ νc₀ Γ₀ ΔΓ α, then the wave.
const std::vector<std::pair<std::string, std::vector<double>>> nmr_spiral_rows = {
    {"elliptic, three harmonics",
     with_wave({1.2, 0.5, 0.3, 0.2, 0.1, 0.3}, spiral_wave(25, 0.8, {6, -0.5, 0.2}))},
    {"circular, narrowing", with_wave({1, 0, 0, 0.15, -0.05, 0.5}, spiral_wave(0, 1, {5}))},
    {"constant part only along b", with_wave({0.7, 3, 0, 0.2, 0.1, 0}, spiral_wave(-60, 0, {4}))},
};

// Runs the numerical checks row by row at harness_points wave points, then the structural check
// once on an instance with its settings from init, since structure does not depend on a row. T
// must match the table passed: the rows carry no type, and a wrong pairing would compile.
template <class T>
void check_rows(const std::vector<std::pair<std::string, std::vector<double>>>& rows) {
    // The label travels with the case so that a failure can be traced to its row.
    for (const auto& [label, p] : rows) testing::check_model(wave_case<T>(label, p));
    testing::check_model_structure(make<T>());
}

// The rows take m at 0.7, −0.3, 0 and −0.8, covering both branches and their meeting point, and α
// from 0 (Lorentzian) to 1 (Gaussian).
TEST(AnharmonicSpinModulation, EveryRowPassesTheHarness) {
    check_rows<AnharmonicSpinModulation>(anharmonic_rows);
}
// In these rows Hxx, Hyy and Hzz differ from one another and η and the three angles are non-zero,
// so two exchanged axes or a dropped rotation cannot hide behind a symmetry.
TEST(AnharmonicSpinModulationAnisotropic, EveryRowPassesTheHarness) {
    check_rows<AnharmonicSpinModulationAnisotropic>(anisotropic_rows);
}
// Two rows have η = 0 and φ = 0, the axial case, one on either side of m = 0; the other three have
// a non-axial tensor.
TEST(AnharmonicSpinModulationHamilton, EveryRowPassesTheHarness) {
    check_rows<AnharmonicSpinModulationHamilton>(anharmonic_hamilton_rows);
}
// The last row has hb/hc = 0 and Hb₀ = 0, so b vanishes along the whole wave and the field passes
// through 0 where c changes sign.
TEST(Spiral_Spin_Sextet, EveryRowPassesTheHarness) { check_rows<Spiral_Spin_Sextet>(spiral_rows); }
// Covers the same three shapes of wave as the sextet: all harmonics, a circle of constant field,
// and a field along c alone.
TEST(Spiral_Spin_Hamilton, EveryRowPassesTheHarness) {
    check_rows<Spiral_Spin_Hamilton>(spiral_hamilton_rows);
}
// ΔΓ is taken with both signs. In the narrowing row the width falls at most from 0.15 to 0.15 −
// 0.1 = 0.05, so the lower limit on the width stays out of play and is left to
// NmrWidthsNeverReachZero.
TEST(NMR_AnharmonicSpinModulation, EveryRowPassesTheHarness) {
    check_rows<NMR_AnharmonicSpinModulation>(nmr_anharmonic_rows);
}
// The narrowing row stays at 0.15 − 0.05 = 0.10 or above. In the last row b is the constant 3
// while c oscillates with amplitude 4, so the direction turns although hb/hc is 0.
TEST(NMR_Spiral_Spin, EveryRowPassesTheHarness) { check_rows<NMR_Spiral_Spin>(nmr_spiral_rows); }

// Fit-like choices at the default 250 wave points: one wave parameter
// alone (m, φ, hb/hc), the wave with a few others, the parameters a new
// sub-spectrum fits and all of them, on both branches of m. The selected
// partials are those of calcDerivs.
TEST(SpinModulationTypes, SelectedPartialsAreThoseOfCalcDerivs) {
    // One sub-spectrum with a full parameter row and several sets of parameters to select. The
    // names must be spelled exactly as in the type's table, subscripts included.
    struct Row {
        SubSpecPtr s;
        std::vector<double> p;
        std::vector<std::vector<std::u16string_view>> choices;
    };
    // Where a type appears twice, its rows lie on opposite branches of m, because the wave and its
    // slope in m are computed differently there. The NMR spiral names its ratio νb/νc where the
    // others have hb/hc.
    const Row rows[] = {
        {make<AnharmonicSpinModulation>(),
         anharmonic_rows[0].second,
         {{u"m"}, {u"εQ", u"His", u"Han", u"m"}}},
        {make<AnharmonicSpinModulation>(), anharmonic_rows[1].second, {{u"m"}, {u"εlat", u"m"}}},
        {make<AnharmonicSpinModulationAnisotropic>(),
         anisotropic_rows[0].second,
         {{u"m"}, {u"ψ", u"m", u"Hzz"}, {u"α", u"β", u"γ", u"QQ"}}},
        {make<AnharmonicSpinModulationAnisotropic>(),
         anisotropic_rows[1].second,
         {{u"m"}, {u"η", u"Hxx", u"ψ"}}},
        {make<AnharmonicSpinModulationHamilton>(),
         anharmonic_hamilton_rows[0].second,
         {{u"m"}, {u"Q", u"His", u"Han", u"m"}, {u"γ", u"φ", u"η"}}},
        {make<AnharmonicSpinModulationHamilton>(),
         anharmonic_hamilton_rows[3].second,
         {{u"m"}, {u"Han", u"m", u"Γ"}}},
        {make<Spiral_Spin_Sextet>(),
         spiral_rows[0].second,
         {{u"hb/hc"}, {u"φ", u"hc₁", u"hc₃"}, {u"εQ", u"Hb₀", u"Hc₀", u"Γ₂/Γ₁"}}},
        {make<Spiral_Spin_Hamilton>(),
         spiral_hamilton_rows[0].second,
         {{u"φ"}, {u"Q", u"hb/hc", u"hc₁", u"hc₁₅"}}},
        {make<NMR_AnharmonicSpinModulation>(),
         nmr_anharmonic_rows[1].second,
         {{u"m"}, {u"νan", u"m", u"ΔΓ"}}},
        {make<NMR_Spiral_Spin>(), nmr_spiral_rows[0].second, {{u"νb/νc"}, {u"φ", u"νc₁", u"ΔΓ"}}},
    };
    const auto x = velocity_axis(201, 12);
    // The choices go in together with the full row, since a partial still depends on the
    // parameters that are not selected.
    for (const Row& r : rows) testing::check_selected_choices(r.s, x, r.p, r.choices);
}

// The m column near the square wave, 250 wave points: central differences
// of calc with a step far below 1 − |m|. A quotient of step 0.001 was off
// by 0.3 % of the column at m = 0.9 and by 91 % at 0.99999.
TEST(SpinModulationDerivatives, SlopeInMUpToTheSquareWave) {
    // The distance 1 − |m| runs from 0.1 down to 1e-5, with both signs among the small distances.
    // The values stay inside the table's limit of ±0.999999, also after the step is added.
    const double ms[] = {0.9, 0.99, -0.999, 0.9999, 0.99999, -0.99999};
    const auto x = velocity_axis(161, 10);
    struct Type {
        SubSpecPtr s;
        std::vector<double> p;
        // Index of m within p. It differs between the types, so the row alone does not tell where
        // to apply the step.
        size_t im;
    };
    // The 250 wave points are set explicitly, so the check keeps its sampling if a type's default
    // changes.
    const Type types[] = {
        {make<AnharmonicSpinModulation>(250), anharmonic_rows[0].second, 9},
        {make<AnharmonicSpinModulationAnisotropic>(250), anisotropic_rows[0].second, 14},
        {make<AnharmonicSpinModulationHamilton>(250), anharmonic_hamilton_rows[0].second, 8},
        {make<NMR_AnharmonicSpinModulation>(250), nmr_anharmonic_rows[0].second, 3},
    };
    for (const Type& t : types) {
        SCOPED_TRACE(to_utf8(t.s->name()));
        // derivs returns, for each x, the value followed by one partial per parameter. With 14
        // parameters the stride is 15, and the slope in m (index 9) at point j sits at 15j + 1 +
        // 9.
        const size_t stride = t.p.size() + 1;
        for (double m : ms) {
            SCOPED_TRACE(m);
            std::vector<double> p = t.p, up = t.p, down = t.p;
            p[t.im] = m;
            // The step shrinks with the distance to the square wave: at m = 0.9 it is 1e-5, at
            // 0.99999 it is 1e-9. A fixed step could leave the interval |m| < 1 or span a region
            // where the profile changes strongly.
            const double h = 1e-4 * (1 - std::abs(m));
            up[t.im] = m + h;
            down[t.im] = m - h;
            const auto d = derivs(t.s, x, p);
            const auto vu = eval(t.s, x, up), vd = eval(t.s, x, down);
            std::vector<double> column(x.size()), central(x.size());
            for (size_t j = 0; j < x.size(); ++j) {
                column[j] = d[j * stride + 1 + t.im];
                // A central quotient, with an error of order h². It divides by 2h, the nominal
                // distance between the two evaluations.
                central[j] = (vu[j] - vd[j]) / (2 * h);
            }
            const double scale = peak(central);
            // Without this a column of zeros would give a tolerance of 0 and would pass against an
            // equally empty quotient.
            ASSERT_GT(scale, 0);
            for (size_t j = 0; j < x.size(); ++j)
                EXPECT_NEAR(column[j], central[j], 1e-5 * scale) << "x = " << x[j];
        }
    }
}

// The Hamiltonian variants without a quadrupole coupling, seen at the magic
// angle, are their sextet variants with intensities 3 : 2 : 1.
TEST(SpinModulationIdentities, HamiltonianAtQZeroIsTheSextet) {
    // Both sides of a comparison use the same 12 wave points, so their sampling errors are
    // identical and the difference is down to rounding. That permits 1e-12 with so coarse a wave.
    const auto x = velocity_axis(801, 10);
    // One value from each branch of m and the harmonic case between them.
    for (double m : {0.7, 0.0, -0.4}) {
        SCOPED_TRACE(m);
        // I γ δ Q φ η His Han m Γ α
        const std::vector<double> h = {1.2, magic_angle_deg, 0.15, 0, 30, 0, 300, -40, m, 0.3, 0.4};
        // The same physical input in the sextet's order: δ = 0.15 moves from index 2 to 3, the
        // three ε are 0 to match Q = 0, and both width ratios are 1 because the Hamiltonian type
        // has a single Γ. The tilt φ = 30 of the other vector has no counterpart, since without a
        // coupling there is no tensor to tilt.
        const std::vector<double> s = {1.2, 2.0 / 3, 1.0 / 3, 0.15, 0, 0, 0,
                                       300, -40,     m,       0.3,  1, 1, 0.4};
        const auto a = eval(make<AnharmonicSpinModulationHamilton>(12), x, h);
        const auto b = eval(make<AnharmonicSpinModulation>(12), x, s);
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(a[j], b[j], 1e-12 * peak(b)) << x[j];
    }
    for (const auto& [label, row] : spiral_rows) {
        SCOPED_TRACE(label);
        // The wave of the sextet row, no quadrupole terms.
        std::vector<double> h = {1.2, magic_angle_deg, row[3], 0, row[6], row[7], row[8], row[11]};
        // Index 12 is where the wave begins in a sextet row; its ten values have the same order in
        // both types and are copied unchanged, giving 8 + 10 = 18 parameters.
        h.insert(h.end(), row.begin() + 12, row.end());
        std::vector<double> s = row;
        // From here the sextet row gives up what the Hamiltonian type cannot express: its own
        // intensities, the quadrupole terms and unequal widths. δ, the constant field components,
        // Γ₁, α and the wave remain those of the row.
        s[0] = 1.2;
        s[1] = 2.0 / 3;
        s[2] = 1.0 / 3;
        s[4] = s[5] = 0;
        // One Γ on the other side means Γ₂ and Γ₃ must equal Γ₁ here.
        s[9] = s[10] = 1;
        const auto a = eval(make<Spiral_Spin_Hamilton>(12), x, h);
        const auto b = eval(make<Spiral_Spin_Sextet>(12), x, s);
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(a[j], b[j], 1e-12 * peak(b)) << x[j];
    }
}

// A spiral with no b component is a density wave of the field Hc, of which
// the sextet sees |Hc| (at C = 1 the second-order term vanishes, whatever
// εQ is).
TEST(SpinModulationIdentities, SpiralWithoutBIsTheDensityWave) {
    const auto x = velocity_axis(801, 10);
    // Includes zeros between non-zero harmonics, so a coefficient assigned to the wrong order
    // would show up as a different wave.
    const std::vector<double> h = {250, -30, 0, 12, 0, 0, -4, 0};
    // With a constant part of 40 the two half-waves reach different fields, so the comparison also
    // covers a wave whose halves do not mirror each other.
    for (double Hc0 : {0.0, 40.0}) {
        SCOPED_TRACE(Hc0);
        // Hb₀ is 0 here and hb/hc is 0 in the wave below; both are needed for b to vanish. The
        // factor 1.5·C − 0.5 is then 1, so εlat = 0.08 enters in full and equals ε₀ of the density
        // wave.
        std::vector<double> spiral = {1.1, 0.6, 0.3, 0.2, 0.08, 0.3, 0, Hc0, 0.3, 1.2, 0.8, 0.4};
        const std::vector<double> wave = spiral_wave(0, 0, h);
        spiral.insert(spiral.end(), wave.begin(), wave.end());
        // I I₂/I₁ I₃/I₁ δ₀ δ/H ε₀ ε/H H₀ Γ₁ Γ₂/Γ₁ Γ₃/Γ₁ α h₁ … h₁₅ φ δ₂ … δ₁₆
        std::vector<double> sdw = {1.1, 0.6, 0.3, 0.2, 0, 0.08, 0, Hc0, 0.3, 1.2, 0.8, 0.4};
        // The front of 12 plus eight harmonics gives 20, φ makes 21, and the resize adds eight
        // zeros for δ₂ to δ₁₆, 29 in all. The order of the three steps is the order of the
        // parameters.
        sdw.insert(sdw.end(), h.begin(), h.end());
        sdw.push_back(0);
        sdw.resize(29, 0.0);
        const auto a = eval(make<Spiral_Spin_Sextet>(16), x, spiral);
        const auto b = eval(make<SDW_CDW_Sextet_Ext>(16), x, sdw);
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(a[j], b[j], 1e-12 * peak(b)) << x[j];
    }
}

// With no anisotropy and no width change every wave point gives the same
// line: one pseudo-Voigt line at νis of width Γ₀ and area I.
TEST(SpinModulationIdentities, NmrWithoutModulationIsOneLine) {
    const auto x = velocity_axis(801, 10);
    // The reference is a single line with intensity 1.3, position 4.5, width 0.3 and α = 0.4,
    // calculated without any wave.
    const auto want = eval(testing::make<PseudoVoigtLine>(nullptr), x, {1.3, 4.5, 0.3, 0.4});
    const auto a = eval(make<NMR_AnharmonicSpinModulation>(), x, {1.3, 4.5, 0, 0.6, 0.3, 0, 0.4});
    // A constant vector of length 4.5 along c.
    std::vector<double> spiral = {1.3, 0, 4.5, 0.3, 0, 0.4};
    // An empty list gives eight zero harmonics, and the ratio 0 leaves nothing along b, so what
    // remains is the constant νc₀ = 4.5.
    const std::vector<double> wave = spiral_wave(0, 0, {});
    spiral.insert(spiral.end(), wave.begin(), wave.end());
    const auto b = eval(make<NMR_Spiral_Spin>(), x, spiral);
    for (size_t j = 0; j < x.size(); ++j) {
        EXPECT_NEAR(a[j], want[j], 1e-13 * peak(want)) << x[j];
        EXPECT_NEAR(b[j], want[j], 1e-13 * peak(want)) << x[j];
    }
}

// A width Γ₀ + ΔΓ·C that would fall to 0 or below inside the bounds is held
// at the narrowest width: the values stay finite and positive, every line
// keeps its area, and the held widths pass no slope on.
TEST(SpinModulationFaults, NmrWidthsNeverReachZero) {
    // 400001 points from −20 to 20 are 1e-4 apart. The held widths are narrow, and a coarser grid
    // could step over such a line and lose its area from the sum.
    std::vector<double> fine(400001);
    for (size_t j = 0; j < fine.size(); ++j) fine[j] = -20 + 40.0 * j / (fine.size() - 1);
    const double step = 40.0 / (fine.size() - 1);
    struct Case {
        SubSpecPtr s;
        std::vector<double> p;
        // Index of ΔΓ in p, 5 for the anharmonic type and 4 for the spiral.
        size_t dgamma;
    };
    // Gaussian lines, whose area the grid holds whole.
    std::vector<double> spiral = {1.3, 0, 0, 0.2, -0.5, 1};
    // A circular wave of amplitude 5, so the line position stays put while the width follows the
    // direction.
    const std::vector<double> wave = spiral_wave(0, 1, {5});
    spiral.insert(spiral.end(), wave.begin(), wave.end());
    // The widths would reach 0.2 − 0.5 = −0.3 in the first and last case and exactly 0.2 − 0.2 = 0
    // in the second, so both a negative and a vanishing width are covered.
    const Case cases[] = {
        {make<NMR_AnharmonicSpinModulation>(64), {1.3, 5, 2, 0.5, 0.2, -0.5, 1}, 5},
        {make<NMR_AnharmonicSpinModulation>(64), {1.3, 5, 2, -0.5, 0.2, -0.2, 1}, 5},
        {make<NMR_Spiral_Spin>(64), spiral, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.s->name()));
        const auto v = eval(c.s, fine, c.p);
        double sum = 0;
        for (double f : v) {
            ASSERT_TRUE(std::isfinite(f));
            ASSERT_GE(f, 0);
            sum += f;
        }
        // A plain sum times the step approximates the integral, which must equal the intensity
        // 1.3. A width held in the denominator but not in the line's shape would break this.
        EXPECT_NEAR(sum * step, c.p[0], 1e-3 * c.p[0]);
        const auto x = velocity_axis(401, 10);
        // The number of parameters, so that P + 1 is the stride of the derivative array and offset
        // 0 the value.
        const size_t P = c.p.size();
        const auto d = derivs(c.s, x, c.p);
        for (double f : d) ASSERT_TRUE(std::isfinite(f));
        // Where the widths are held, ΔΓ has no slope: with ΔΓ = −1000 only
        // the lines of C (or sin²ϑ) within rounding of 0 keep theirs, of
        // that size.
        std::vector<double> held = c.p;
        // With Γ₀ = 0.2 the unheld width 0.2 − 1000·C is negative as soon as C exceeds 0.0002, so
        // practically the whole wave is held.
        held[c.dgamma] = -1000;
        const auto dh = derivs(c.s, x, held);
        double scale = 0;
        // The tolerance is relative to the largest value of the spectrum, not to the ΔΓ column,
        // which is expected to be almost 0 itself.
        for (size_t j = 0; j < x.size(); ++j) scale = std::max(scale, std::abs(dh[j * (P + 1)]));
        for (size_t j = 0; j < x.size(); ++j)
            EXPECT_LE(std::abs(dh[j * (P + 1) + 1 + c.dgamma]), 1e-12 * scale) << x[j];
    }
}

// A NaN m (only a NaN parameter can give one) makes every value NaN and
// returns: the elliptic functions never see it.
TEST(SpinModulationFaults, NaNModulusGivesNaNValues) {
    const auto x = velocity_axis(21, 10);
    // Takes p by value because it overwrites m; the shared rows must stay intact for the tests
    // that run afterwards.
    auto check = [&](const SubSpecPtr& s, std::vector<double> p, size_t im) {
        SCOPED_TRACE(to_utf8(s->name()));
        p[im] = nan;
        for (double v : eval(s, x, p)) EXPECT_TRUE(std::isnan(v));
        const auto d = derivs(s, x, p);
        // Looks at offset 0 of each point, the value that derivs returns beside the partials, so
        // the derivative path is shown to give NaN as well as eval.
        for (size_t j = 0; j < x.size(); ++j) EXPECT_TRUE(std::isnan(d[j * (p.size() + 1)]));
    };
    check(make<AnharmonicSpinModulation>(), anharmonic_rows[0].second, 9);
    check(make<AnharmonicSpinModulationAnisotropic>(), anisotropic_rows[0].second, 14);
    check(make<AnharmonicSpinModulationHamilton>(), anharmonic_hamilton_rows[0].second, 8);
    check(make<NMR_AnharmonicSpinModulation>(), nmr_anharmonic_rows[0].second, 3);
}

// At the zero field of a spiral (every wave parameter 0) the values are
// defined and the partials finite: one line set of the field 0.
TEST(SpinModulationFaults, ZeroFieldOfASpiral) {
    const auto x = velocity_axis(201, 10);
    // φ = 0 and hb/hc = 1 with no amplitudes. Together with the zero constant components below,
    // the field has length 0 at each wave point and therefore no direction of its own.
    const std::vector<double> zero = spiral_wave(0, 1, {});
    // εQ = 0.3 is deliberately not 0: it has no counterpart in the reference sextet, so the match
    // also shows that the second-order term drops out at zero field.
    std::vector<double> sextet = {1, 0.6, 0.3, 0.1, 0.2, 0.3, 0, 0, 0.3, 1, 1, 0};
    sextet.insert(sextet.end(), zero.begin(), zero.end());
    std::vector<double> ham = {1, 54.7, 0.1, 0.8, 0, 0, 0.3, 0};
    ham.insert(ham.end(), zero.begin(), zero.end());
    std::vector<double> nmr = {1, 0, 0, 0.2, 0.1, 0};
    nmr.insert(nmr.end(), zero.begin(), zero.end());
    // Lines 1 and 6 at δ + εlat, 2 to 5 at δ − εlat; the NMR line at 0 of
    // width Γ₀ + ΔΓ.
    const auto want_sextet = eval(testing::make_fe57<SimplePseudoVoigtSextet>(), x,
                                  {1, 0.6, 0.3, 0.1, 0.2, 0, 0.3, 1, 1, 0});
    // The width 0.3 is 0.2 + 0.1, the full ΔΓ. A zero vector is thus counted as C = 1, the same
    // convention that gives the sextet the full εlat.
    const auto want_nmr = eval(testing::make<PseudoVoigtLine>(nullptr), x, {1, 0, 0.3, 0});
    const auto want_ham =
        eval(testing::make_fe57<Hamilton>(), x, {1, 54.7, 0.1, 0.8, 0, 0, 0, 0, 0.3, 0});
    // p and want are references to the vectors above, which therefore have to be declared before
    // this array and outlive it.
    const struct {
        SubSpecPtr s;
        const std::vector<double>& p;
        const std::vector<double>& want;
    } cases[] = {{make<Spiral_Spin_Sextet>(7), sextet, want_sextet},
                 {make<Spiral_Spin_Hamilton>(7), ham, want_ham},
                 {make<NMR_Spiral_Spin>(7), nmr, want_nmr}};
    // Seven wave points do not matter to the result, since they contribute identical lines whose
    // weights add up to the intensity 1. The comparison uses an absolute 1e-12.
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.s->name()));
        const auto v = eval(c.s, x, c.p);
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(v[j], c.want[j], 1e-12) << x[j];
        // Covers the partials in all columns, where a direction formed by dividing by the field's
        // length would turn into NaN or infinity.
        for (double d : derivs(c.s, x, c.p)) EXPECT_TRUE(std::isfinite(d));
    }
}

using Row = testing::ParamRow;
using testing::TypeTable;

// The ten expected rows of a spiral's wave: φ, the ratio, then eight harmonics whose names are the
// symbol with an odd subscript. Symbol, ratio name and number format are arguments because the
// Mössbauer and NMR spirals differ in these and in nothing else.
std::vector<Row> spiral_tail(const char16_t* symbol, const char16_t* ratio,
                             const char16_t* format) {
    std::vector<Row> rows = {{u"φ", u"%.3f", 21, -180, 180, false},
                             {ratio, format, 26, -inf, inf, true}};
    // The harmonics are odd, so entry k stands for order 2k + 1; k = 7 gives 15.
    const char16_t* digits[8] = {u"₁", u"₃", u"₅", u"₇", u"₉", u"₁₁", u"₁₃", u"₁₅"};
    static std::deque<std::u16string> names;  // outlive the rows
    for (int k = 0; k < 8; ++k) {
        // A Row keeps a bare pointer to its name. push_back on a deque leaves existing elements
        // where they are, whereas a growing vector would move its strings and invalidate pointers
        // into short ones. The container is static, so the eight names added per call last until
        // the program ends.
        names.push_back(std::u16string(symbol) + digits[k]);
        rows.push_back({names.back().c_str(), format, 26, -inf, inf, k == 0});
    }
    return rows;
}

// Returns a longer table and leaves b untouched; the order matters, since a row's position is the
// parameter's index.
std::vector<Row> join(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SpinModulationTypes, ParameterTablesGroupsAndKinds) {
    // Rows shared by several types are written once, so an edit here changes the expectation for
    // all their users. Parameters that look alike but differ in format, bounds or flag are spelled
    // out in place: η runs from 0 to 1 in the anisotropic type but from −1 to 1 in the Hamiltonian
    // one.
    const Row I = {u"I", u"%.3f", 5, 0, inf, true};
    const Row I2 = {u"I₂/I₁", u"%.3f", 6, 0, 4.0 / 3, false};
    const Row I3 = {u"I₃/I₁", u"%.3f", 6, 0, inf, false};
    const Row delta = {u"δ", u"%.3f", 1, -inf, inf, true};
    const Row G1 = {u"Γ₁", u"%.3f", 10, 0.19, inf, true};
    const Row G2 = {u"Γ₂/Γ₁", u"%.3f", 11, 0.01, inf, false};
    const Row G3 = {u"Γ₃/Γ₁", u"%.3f", 11, 0.01, inf, false};
    const Row alpha = {u"α", u"%.3f", 9, 0, 1, false};
    // The limits stop just short of ±1, where the period of the elliptic functions diverges and
    // the profile becomes a square wave.
    const Row m = {u"m", u"%.3f", 25, -0.999999, 0.999999, true};
    const Row gamma_ray = {u"γ", u"%.3f", 21, -inf, inf, false};
    const Row Q = {u"Q", u"%.3f", 2, -inf, inf, true};
    const Row Hb0 = {u"Hb₀", u"%.3f", 12, -inf, inf, false};
    const Row Hc0 = {u"Hc₀", u"%.3f", 12, -inf, inf, false};
    const Row G = {u"Γ", u"%.3f", 10, 0.19, inf, true};
    // Each entry pairs a sub-spectrum with its rows in index order and its groups as indices
    // parted by sep. Inserting a parameter therefore means renumbering the groups behind it as
    // well as adding the row.
    const TypeTable types[] = {
        {make<AnharmonicSpinModulation>(),
         {I,
          I2,
          I3,
          delta,
          {u"εmagn", u"%.3f", 2, -inf, inf, false},
          {u"εlat", u"%.3f", 2, -inf, inf, true},
          {u"εQ", u"%.3f", 2, -inf, inf, false},
          {u"His", u"%.2f", 12, 0, inf, true},
          {u"Han", u"%.2f", 12, -inf, inf, true},
          m,
          G1,
          G2,
          G3,
          alpha},
         {0, 1, 2, sep, 3, 4, 5, 6, 7, 8, 9, sep, 10, 11, 12, sep, 13},
         {1, 2, 12, 25},
         u"Anharmonic spin modulation (Fe57)"},
        {make<AnharmonicSpinModulationAnisotropic>(),
         {I,
          I2,
          I3,
          delta,
          {u"Qmagn", u"%.3f", 2, -inf, inf, false},
          Q,
          {u"QQ", u"%.3f", 2, -inf, inf, false},
          {u"η", u"%.3f", 22, 0, 1, false},
          {u"α", u"%.2f", 21, -inf, inf, false},
          {u"β", u"%.2f", 21, -inf, inf, false},
          {u"γ", u"%.2f", 21, -inf, inf, false},
          {u"Hxx", u"%.2f", 12, -inf, inf, true},
          {u"Hyy", u"%.2f", 12, -inf, inf, true},
          {u"Hzz", u"%.2f", 12, -inf, inf, true},
          m,
          {u"ψ", u"%.2f", 21, -inf, inf, false},
          G1,
          G2,
          G3,
          {u"αG", u"%.3f", 9, 0, 1, false}},
         // Qmagn (4) belongs to the second group.
         {0,   1,  2,  sep, 3,   4,  5,  6,   7,  sep, 8,  9,   10,
          sep, 11, 12, 13,  sep, 14, 15, sep, 16, 17,  18, sep, 19},
         {1, 2, 12, 25},
         u"Anharmonic spin modulation [anisotropic] (Fe57)"},
        {make<AnharmonicSpinModulationHamilton>(),
         {I,
          gamma_ray,
          delta,
          Q,
          {u"φ", u"%.3f", 21, -inf, inf, false},
          {u"η", u"%.3f", 22, -1, 1, false},
          {u"His", u"%.2f", 12, 0, inf, true},
          {u"Han", u"%.2f", 12, -inf, inf, true},
          m,
          G,
          alpha},
         // δ (2) belongs to the second group.
         {0, 1, sep, 2, 3, 4, 5, 6, 7, 8, sep, 9, sep, 10},
         {1, 2, 12, 25},
         u"Anharmonic spin modulation [Hamilton] (Fe57)"},
        {make<Spiral_Spin_Sextet>(),
         join({I,
               I2,
               I3,
               delta,
               {u"εlat", u"%.3f", 2, -inf, inf, true},
               {u"εQ", u"%.3f", 2, -inf, inf, false},
               Hb0,
               Hc0,
               G1,
               G2,
               G3,
               alpha},
              spiral_tail(u"hc", u"hb/hc", u"%.2f")),
         {0, 1, 2, sep, 3, 4, 5, 6, 7, 8, 9, 10, 11, sep, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
         {1, 2, 12},
         u"Spiral-like spin structure (Fe57)"},
        {make<Spiral_Spin_Hamilton>(),
         join({I, gamma_ray, delta, Q, Hb0, Hc0, G, alpha}, spiral_tail(u"hc", u"hb/hc", u"%.2f")),
         {0, 1, sep, 2, 3, 4, 5, 6, 7, sep, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         {1, 2, 12},
         u"Spiral-like spin structure [Hamilton] (Fe57)"},
        {make<NMR_AnharmonicSpinModulation>(),
         {I,
          {u"νis", u"%.2f", 1, 0, inf, true},
          {u"νan", u"%.2f", 1, -inf, inf, true},
          m,
          {u"Γ₀", u"%.3f", 10, 0.001, inf, true},
          {u"ΔΓ", u"%.3f", 10, -inf, inf, true},
          {u"α", u"%.3f", 9, 0, 1, true}},
         {0, sep, 1, 2, 3, sep, 4, 5, sep, 6},
         {1, 25},
         u"NMR Anharmonic spin modulation"},
        {make<NMR_Spiral_Spin>(),
         join({I,
               {u"νb₀", u"%.3f", 12, -inf, inf, false},
               {u"νc₀", u"%.3f", 12, -inf, inf, false},
               {u"Γ₀", u"%.3f", 10, 0.001, inf, true},
               {u"ΔΓ", u"%.3f", 10, -inf, inf, true},
               alpha},
              spiral_tail(u"νc", u"νb/νc", u"%.3f")),
         // ΔΓ (4) belongs to the second group.
         {0, sep, 1, 2, 3, 4, 5, sep, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {12},
         u"NMR Spiral-like spin structure (Fe57)"},
    };
    for (const TypeTable& t : types) {
        testing::check_type_table(t, 3);
        // A fatal failure inside check_type_table returns only from that helper. Stopping here
        // keeps the indexing below from running on a table already known not to match.
        if (::testing::Test::HasFatalFailure()) return;
        SCOPED_TRACE(to_utf8(t.name));
        std::vector<bool> grouped(t.rows.size(), false);
        // The expected groups are literals too, so this goes through the real paramGroups() and
        // marks what it lists; a parameter forgotten in both places is still caught by the loop
        // that follows.
        for (int64_t g : t.s->paramGroups())
            if (g != sep) grouped[g] = true;
        for (size_t i = 0; i < t.rows.size(); ++i)
            EXPECT_TRUE(grouped[i]) << "a parameter no listing by group shows: " << i;
        // Valid graph indices are thus 0, 1 and 2; GraphsAndNotes relies on 3 being out of range.
        EXPECT_EQ(dynamic_cast<IExtraGraph*>(t.s.get())->graphCount(), 3u);
    }
}

// The sextet lines at the extreme field, as the ranges take them.
std::pair<double, double> sextet_extremes(double delta, double eps, double H, double W) {
    const double s = fe57().sextet_span / 2, r2 = fe57().alpha, r3 = fe57().beta;
    const double pos[6] = {delta + eps + s * H,      delta - eps + s * r2 * H,
                           delta - eps + s * r3 * H, delta - eps - s * r3 * H,
                           delta - eps - s * r2 * H, delta + eps - s * H};
    return {*std::min_element(pos, pos + 6) - W, *std::max_element(pos, pos + 6) + W};
}

// Requires a type that implements ISubSpecRange, as the cast is used without a check.
std::pair<double, double> range_of(const SubSpecPtr& s, const std::vector<double>& p) {
    return dynamic_cast<ISubSpecRange*>(s.get())->range(p);
}

// Compares the ends separately, so a failure tells whether the lower or the upper one is off.
void expect_range(std::pair<double, double> got, std::pair<double, double> want) {
    EXPECT_NEAR(got.first, want.first, 1e-9);
    EXPECT_NEAR(got.second, want.second, 1e-9);
}

TEST(SpinModulationTypes, Ranges) {
    // Γ₁ = 0.3 with Γ₂/Γ₁ = 2: W = 12·0.6 = 7.2 at Hm = His + |Han|, ε =
    // εmagn + |εlat|.
    expect_range(range_of(make<AnharmonicSpinModulation>(),
                          {1, 0.6, 0.3, 0.2, 0.05, -0.1, 0.3, 300, -40, 0.7, 0.3, 2, 1, 0.3}),
                 sextet_extremes(0.2, 0.15, 340, 7.2));
    // The expected field is the length of the vector (200, −300, 250), about 438.7, so the sign of
    // a component is irrelevant. The margin follows the widest line: 12·0.3·1.5 = 5.4.
    expect_range(range_of(make<AnharmonicSpinModulationAnisotropic>(),
                          {1,   0.6, 0.3,  0.2, 0.5, -0.3, 0.5, 0.4, 20,  40,
                           -30, 200, -300, 250, 0.7, 15,   0.3, 1,   1.5, 0.3}),
                 sextet_extremes(0.2, -1.2, std::sqrt(200.0 * 200 + 300 * 300 + 250 * 250), 5.4));
    // The field is again 300 + |−40| = 340. With one width for all lines the margin is simply 12·2
    // = 24.
    expect_range(range_of(make<AnharmonicSpinModulationHamilton>(),
                          {1, 54.7, 0.2, 0.8, 20, 0.4, 300, -40, 0.7, 2, 0.2}),
                 sextet_extremes(0.2, 0.2, 340, 24));
    // νan is negative here, yet the range is symmetric about νis = 50: it reaches 28 to both
    // sides, of which |νan| accounts for 20.
    expect_range(range_of(make<NMR_AnharmonicSpinModulation>(), {1, 50, -20, 0.5, 1, 3, 0.5}),
                 {22, 78});
    std::vector<double> nmr = {1, 0, 0, 0.1, 5, 0.2};
    const std::vector<double> wave = spiral_wave(0, 1, {10});
    nmr.insert(nmr.end(), wave.begin(), wave.end());
    expect_range(range_of(make<NMR_Spiral_Spin>(), nmr), {9.1, 10.9});
}

// The ranges of the Mössbauer spirals hold every line of every wave point:
// they follow δ, the constant components and hb/hc.
TEST(SpinModulationTypes, SpiralRangesHoldEveryLine) {
    // Used both for the model's setting and for the loops below, so that the lines checked belong
    // to the wave points the model samples.
    const int n = 64;
    for (const auto& [label, row] : spiral_hamilton_rows) {
        SCOPED_TRACE(label);
        for (double shift : {0.0, 3.0}) {
            // A changed copy of the row. Shifting δ, the constant components and the ratio
            // together would expose a range worked out from the amplitudes alone. Hb₀ + 40 also
            // keeps the field from vanishing in the row with hb/hc = 0, where b is then 40
            // throughout.
            std::vector<double> p = row;
            p[2] += shift;
            p[4] += 40;   // Hb₀
            p[5] -= 30;   // Hc₀
            p[9] *= 1.5;  // hb/hc
            const SubSpecPtr s = make<Spiral_Spin_Hamilton>(n);
            const auto [lo, hi] = range_of(s, p);
            const double W = 12 * p[6];
            // SpiralField takes the c component before the b component, the reverse of the
            // parameter order, and φ in radians where the parameter is in degrees.
            SpiralField f{p[5], p[4], p[9], p[8] * pi / 180, {}, false};
            for (int k = 0; k < 8; ++k) f.c[k] = p[10 + k];
            for (int i = 0; i < n; ++i) {
                const auto v = f.at(2 * pi * i / n);
                // The division by H below turns the components into the cosine and sine of the
                // field's angle to c, so H must not be 0; the shifts above see to that.
                const double H = std::hypot(v.b, v.c);
                HamiltonLines<double> lines;
                hamilton_lines(lines, fe57(), p[3], H, v.c / H, v.b / H, 0.0, 0.0, p[1]);
                for (const auto& l : lines) {
                    // hamilton_lines gives positions without the isomer shift, so δ is added here.
                    // Comparing with lo + W instead of lo demands that the full margin remains
                    // beyond the outermost line; 1e-9 absorbs rounding.
                    EXPECT_GE(l.position + p[2], lo + W - 1e-9) << i;
                    EXPECT_LE(l.position + p[2], hi - W + 1e-9) << i;
                }
            }
        }
        // δ moves the range along.
        std::vector<double> q = row;
        q[2] += 2;
        const auto a = range_of(make<Spiral_Spin_Hamilton>(), row),
                   b = range_of(make<Spiral_Spin_Hamilton>(), q);
        // A shift of δ must move both ends by exactly the same 2, leaving the width of the range
        // unchanged.
        EXPECT_NEAR(b.first, a.first + 2, 1e-12);
        EXPECT_NEAR(b.second, a.second + 2, 1e-12);
    }
    for (const auto& [label, row] : spiral_rows) {
        SCOPED_TRACE(label);
        std::vector<double> p = row;
        p[5] = 0;  // εQ: the range leaves the second order out
        p[6] += 40;
        p[13] *= 1.5;
        const auto [lo, hi] = range_of(make<Spiral_Spin_Sextet>(n), p);
        // The margin follows the broadest of the three line pairs: in the first row 12·0.3·1.2 =
        // 4.32. The leading 1.0 stands for Γ₁ itself, which is the widest when both ratios are
        // below 1.
        const double W = 12 * p[8] * std::max({1.0, p[9], p[10]});
        SpiralField f{p[7], p[6], p[13], p[12] * pi / 180, {}, false};
        for (int k = 0; k < 8; ++k) f.c[k] = p[14 + k];
        for (int i = 0; i < n; ++i) {
            const auto v = f.at(2 * pi * i / n);
            // C is the squared cosine of the angle between the field and c, from 0 for a field
            // along b to 1 along c.
            const double H = std::hypot(v.b, v.c), C = v.c * v.c / (H * H);
            // The first-order shift runs from εlat at C = 1 to −εlat/2 at C = 0. sextet_lines
            // already includes δ, so nothing is added to the positions here.
            for (double pos : sextet_lines(&fe57(), p[3], (1.5 * C - 0.5) * p[4], H)) {
                EXPECT_GE(pos, lo + W - 1e-9) << i;
                EXPECT_LE(pos, hi - W + 1e-9) << i;
            }
        }
    }
}

TEST(SpinModulationTypes, StartingValuesFromTheEstimate) {
    // The span is taken as a magnitude so that dividing by it gives a positive starting field.
    const double gt = fe57().natural_width, s = std::abs(fe57().sextet_span);
    SpectrumEstimate four, five, two;
    four.reset();
    four.centroid = 0.15;
    four.half_depth_span = 9;
    // Four lines placed symmetrically about 0, while the centroid is 0.15: δ shows which of the
    // two sources a guess was made from.
    for (double v : {-4.0, -1.0, 1.0, 4.0}) four.lines.push_back({v, 0, 0});
    five = four;
    // Copied only after four is complete, so that it inherits the centroid and the span. The line
    // at 6 makes the outer lines lopsided.
    five.lines.push_back({6.0, 0, 0});
    two = four;
    two.lines = {{10, 0, 0}, {40, 0, 0}};
    // The vector is filled with −7, a value that none of the expectations contains, so a parameter
    // left unset by initialGuess is noticed.
    auto guess = [](const SubSpecPtr& sub, const SpectrumEstimate& e) {
        std::vector<double> p(sub->paramCount(), -7);
        sub->initialGuess(e, p);
        return p;
    };
    const double third = 1.0 / 3, two_thirds = 2.0 / 3;
    // With four lines δ is the centroid and the field comes from the half-depth span, 9/s. With
    // five the outermost lines decide: the midpoint of −4 and 6 is 1.0 and their distance 10 gives
    // 10/s.
    for (const auto& [e, delta, H] :
         {std::tuple{&four, 0.15, 9 / s}, std::tuple{&five, 1.0, 10 / s}}) {
        SCOPED_TRACE(e->lines.size());
        // Each expectation shares H and δ but puts them where the type keeps them: the field goes
        // to His, to all three of Hxx, Hyy and Hzz, or to hc₁ of a circular spiral.
        const std::vector<std::pair<SubSpecPtr, std::vector<double>>> cases = {
            {make<AnharmonicSpinModulation>(),
             {1, two_thirds, third, delta, 0, 0, 0, H, 0, 0, 2.5 * gt, 1, 1, 0}},
            {make<AnharmonicSpinModulationAnisotropic>(),
             {1, two_thirds, third, delta, 0, 0, 0, 0, 0, 0, 0, H, H, H, 0, 0, 2.5 * gt, 1, 1, 0}},
            {make<AnharmonicSpinModulationHamilton>(),
             {1, magic_angle_deg, delta, 0, 0, 0, H, 0, 0, 2.5 * gt, 0}},
            {make<Spiral_Spin_Sextet>(),
             with_wave({1, two_thirds, third, delta, 0, 0, 0, 0, 2.5 * gt, 1, 1, 0},
                       spiral_wave(0, 1, {H}))},
            {make<Spiral_Spin_Hamilton>(),
             with_wave({1, magic_angle_deg, delta, 0, 0, 0, 2.5 * gt, 0}, spiral_wave(0, 1, {H}))},
        };
        for (const auto& [sub, want] : cases) {
            SCOPED_TRACE(to_utf8(sub->name()));
            const auto p = guess(sub, *e);
            ASSERT_EQ(p.size(), want.size());
            for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], want[i], 1e-12) << i;
        }
    }
    // The NMR types: two guessed lines, else the absorption centre.
    EXPECT_EQ(guess(make<NMR_AnharmonicSpinModulation>(), two),
              (std::vector<double>{1, 20, 20, 0, 3, 0, 1}));
    // Five lines do not switch the NMR type to the outermost lines as they do above: the position
    // stays at the centroid 0.15.
    for (const SpectrumEstimate* e : {&four, &five})
        EXPECT_EQ(guess(make<NMR_AnharmonicSpinModulation>(), *e),
                  (std::vector<double>{1, 0.15, 0, 0, 0.1, 0, 1}));
    // The amplitude of the circular wave is the midpoint of the two lines, (10 + 40)/2 = 25.
    EXPECT_EQ(guess(make<NMR_Spiral_Spin>(), two),
              with_wave({1, 0, 0, 0.1, 0, 0}, spiral_wave(0, 1, {25})));
    EXPECT_EQ(guess(make<NMR_Spiral_Spin>(), five),
              with_wave({1, 0, 0, 0.1, 0, 0}, spiral_wave(0, 1, {0.15})));
}

TEST(SpinModulationTypes, GraphsAndNotes) {
    std::vector<double> x, y, err;
    // The vectors are preset to 7, 8 and 9 before a call, which separates the three possible
    // outcomes: filled, emptied, or left alone. The covariance is only 1 × 1, so this suits calls
    // that do not propagate errors from it.
    auto graph = [&](const SubSpecPtr& s, size_t index, const std::vector<double>& p) {
        x = {7};
        y = {8};
        err = {9};
        const double cov[1] = {1};
        dynamic_cast<IExtraGraph*>(s.get())->graphWithErrors(index, p, span2d{cov, 1, 1, 1}, x, y,
                                                             err);
    };
    auto note = [](const SubSpecPtr& s, const std::vector<double>& p) {
        return dynamic_cast<IExtraGraph*>(s.get())->graphNote(p);
    };
    // Graph 1 of the anharmonic types: DPoints points, or qxPoints.
    const struct {
        SubSpecPtr s;
        std::vector<double> p;
        size_t im, points;
    } anharmonic[] = {
        {make_loaded<AnharmonicSpinModulation>(u"0|qxPoints|40"), anharmonic_rows[0].second, 9,
         500},
        {make_loaded<AnharmonicSpinModulationAnisotropic>(u"0|qxPoints|40"),
         anisotropic_rows[0].second, 14, 500},
        {make_loaded<AnharmonicSpinModulationHamilton>(u"0|qxPoints|40"),
         anharmonic_hamilton_rows[0].second, 8, 40},
        {make_loaded<NMR_AnharmonicSpinModulation>(u"0|qxPoints|40"), nmr_anharmonic_rows[0].second,
         3, 40},
    };
    // Graphs 0 and 3 must leave the presets as they are; graph 1 must be filled with no error
    // band.
    for (const auto& c : anharmonic) {
        SCOPED_TRACE(to_utf8(c.s->name()));
        graph(c.s, 0, c.p);
        EXPECT_EQ(x, std::vector<double>{7});
        EXPECT_EQ(err, std::vector<double>{9});
        graph(c.s, 3, c.p);
        EXPECT_EQ(y, std::vector<double>{8});
        graph(c.s, 1, c.p);
        EXPECT_EQ(x.size(), c.points);
        EXPECT_TRUE(err.empty());
        // Exact equality is intended: the graph has to plot the same elliptic function at the same
        // argument. Point 1 is used because sn is 0 at the origin for any m.
        EXPECT_EQ(y[1], elliptic_sn(x[1], c.p[c.im]));
        graph(c.s, 2, c.p);
        EXPECT_EQ(x.size(), 500u);
        EXPECT_TRUE(err.empty());
        double sum = 0;
        for (double f : y) sum += f;
        // The histogram is normalised by the number of samples, so its bins add up to 1 and not to
        // an integral over the field.
        EXPECT_NEAR(sum, 1, 1e-12);
        std::vector<double> p = c.p;
        EXPECT_EQ(note(c.s, p), u"Easy axis");
        // Negative zero compares equal to 0 but has its sign bit set, so a decision made on the
        // sign bit would wrongly report the easy plane.
        p[c.im] = -0.0;
        EXPECT_EQ(note(c.s, p), u"Easy axis");
        p[c.im] = -0.5;
        EXPECT_EQ(note(c.s, p), u"Easy plane");
    }
    // The anisotropic p(H) with no field: every sample in the first bin.
    std::vector<double> none = anisotropic_rows[0].second;
    // Indices 11 to 13 are Hxx, Hyy and Hzz. The range of fields then has width 0, which must not
    // lead to a division by 0 when a bin is chosen.
    none[11] = none[12] = none[13] = 0;
    graph(make<AnharmonicSpinModulationAnisotropic>(), 2, none);
    EXPECT_EQ(y[0], 1);
    for (size_t k = 1; k < y.size(); ++k) EXPECT_EQ(y[k], 0);
    // Han = 0: the field is |His| all along; the histogram is still made.
    std::vector<double> flat = anharmonic_rows[0].second;
    // Index 8 is Han. A single bin holding the full weight 1 shows that rounding of the constant
    // field did not spread it over neighbours.
    flat[8] = 0;
    graph(make<AnharmonicSpinModulation>(), 2, flat);
    EXPECT_EQ(*std::max_element(y.begin(), y.end()), 1);

    // Spiral graph 1: qxPoints + 1 points along 0 … 2π, no band; graph 0
    // empties the vectors of the Mössbauer spirals and leaves those of the
    // NMR type; graph 2 ignores the covariance.
    const std::vector<double> zero = spiral_wave(0, 1, {});
    // none is a second row for the same type with every field component 0, and empties records how
    // graph 0 treats the preset vectors.
    const struct {
        SubSpecPtr s;
        std::vector<double> p, none;
        bool empties;
    } spirals[] = {
        {make<Spiral_Spin_Sextet>(30), spiral_rows[0].second,
         with_wave({1, 0.6, 0.3, 0, 0, 0, 0, 0, 0.3, 1, 1, 0}, zero), true},
        {make<Spiral_Spin_Hamilton>(30), spiral_hamilton_rows[0].second,
         with_wave({1, 54.7, 0, 0, 0, 0, 0.3, 0}, zero), true},
        {make<NMR_Spiral_Spin>(30), nmr_spiral_rows[0].second,
         with_wave({1, 0, 0, 0.2, 0, 0}, zero), false},
    };
    for (const auto& c : spirals) {
        SCOPED_TRACE(to_utf8(c.s->name()));
        graph(c.s, 0, c.p);
        EXPECT_EQ(x.empty(), c.empties);
        EXPECT_EQ(y.empty(), c.empties);
        EXPECT_EQ(err.empty(), c.empties);
        graph(c.s, 3, c.p);
        EXPECT_EQ(x, std::vector<double>{7});
        graph(c.s, 1, c.p);
        ASSERT_EQ(x.size(), 31u);
        // The last point closes the period and is exactly 2π, not the rounded sum of 30 steps.
        EXPECT_EQ(x[30], 2 * pi);
        EXPECT_TRUE(err.empty());
        for (double v : y) EXPECT_LE(std::abs(v), 1 + 1e-15);
        // With zero field there is no amplitude to normalise by. The exact comparisons below would
        // also fail on NaN, so they show that the case is handled before any division.
        graph(c.s, 1, c.none);
        EXPECT_EQ(y.front(), 0);
        EXPECT_EQ(y.back(), 0);
        for (size_t i = 1; i + 1 < y.size(); ++i) EXPECT_EQ(y[i], 1);
        graph(c.s, 2, c.p);
        const std::vector<double> hx = x, hy = y;
        EXPECT_TRUE(err.empty());
        std::vector<double> gx, gy;
        // The overload without errors has to give the same curve, which ties the two entry points
        // together.
        dynamic_cast<IExtraGraph*>(c.s.get())->graph(2, c.p, gx, gy);
        EXPECT_EQ(gx, hx);
        EXPECT_EQ(gy, hy);
        EXPECT_EQ(note(c.s, c.p), u"");
    }
}

// The settings travel with the parameters through the model file's text.
TEST(SpinModulationTypes, SettingsAndParametersThroughTheModelFile) {
    const SubSpecPtr s =
        make_loaded<AnharmonicSpinModulationHamilton>(u"0|qxPoints|40|0|WaveView|sin");
    const std::vector<double> values = anharmonic_hamilton_rows[0].second;
    SpectrumModel m;
    m.subspecs.push_back(std::make_shared<SubModel>(s, 0xff0000));
    m.renumber();
    // Eleven is the number of parameters of this type; flags and limits must have one entry per
    // value.
    const std::vector<double> lower(11, -inf), upper(11, inf);
    const std::vector<std::uint8_t> flags(11, 1);
    const std::u16string text = subspec_param_text(*m.subspecs[0], values, flags, lower, upper);
    const std::u16string prefix =
        u"Anharmonic spin modulation [Hamilton] (Fe57): "
        u"extradata=0|qxPoints|40|0|WaveView|sin|0|DPoints|500|0|HPoints|50000 I=";
    // Only the beginning is compared. DPoints and HPoints appear with their defaults although the
    // loaded text did not name them, so saving writes the complete settings and not just what was
    // read.
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);

    const SubSpecPtr back = testing::make_fe57<AnharmonicSpinModulationHamilton>();
    // The parser gets what follows the first colon, since the name before it serves to choose the
    // type. back starts with default settings, so 40 points and the sine view can have come only
    // from the text.
    const ParamSet read =
        parse_subspec_params(std::u16string_view(text).substr(text.find(u':') + 1), back, nullptr);
    EXPECT_EQ(read.values, values);
    const auto* b = dynamic_cast<const AnharmonicSpinModulationHamilton*>(back.get());
    EXPECT_EQ(b->qxPoints, 40);
    EXPECT_EQ(b->WaveView, 1);
    // Comparing the saved texts covers the settings not checked one by one above.
    EXPECT_EQ(dynamic_cast<ISubSpecData*>(back.get())->save(),
              dynamic_cast<ISubSpecData*>(s.get())->save());
}

TEST(SpinModulationTypes, RegisteredAtTheirPlacesAndPassTheSelfTest) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    // The indices are fixed positions in the registry, so inserting a type before these shifts
    // them and fails here. The parameter counts of the spirals are their own leading parameters
    // plus ten for the wave.
    const struct {
        size_t index;
        const char16_t* name;
        bool isotope;
        size_t params;
    } entries[] = {
        {20, u"Anharmonic spin modulation", true, 14},
        {21, u"Anharmonic spin modulation [anisotropic]", true, 20},
        {22, u"Anharmonic spin modulation [Hamilton]", true, 11},
        {23, u"Spiral-like spin structure", true, 22},
        {24, u"Spiral-like spin structure [Hamilton]", true, 18},
        {25, u"NMR Anharmonic spin modulation", false, 7},
        {26, u"NMR Spiral-like spin structure", true, 16},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(f.name_at(e.index), e.name);
        if (e.isotope) {
            // A type marked as needing an isotope must refuse a null one with an exception at
            // creation and not fail later in a calculation.
            EXPECT_THROW(f.create_at(e.index, nullptr), std::runtime_error);
        }
        const SubSpecPtr s = f.create_at(e.index, e.isotope ? &fe57() : nullptr);
        EXPECT_EQ(s->paramCount(), e.params);
        std::ostringstream log;
        // The self-test instance is given Fe57 in every case, also for the type that can be
        // created without an isotope, and its log is printed only on failure.
        EXPECT_TRUE(selftest_model(f.create_at(e.index, &fe57()), log)) << log.str();
    }
    // The old name of stored files still makes the type, its parameters renamed.
    EXPECT_EQ(f.create_by_name(u"Anharmonic Spin Modulation", &fe57())->name(),
              u"Anharmonic spin modulation (Fe57)");
}

}  // namespace
}  // namespace ost
