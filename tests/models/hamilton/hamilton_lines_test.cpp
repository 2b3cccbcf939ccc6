#include "models/hamilton/hamilton_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subspec/pv_sextet.h"
#include "tests/models/hamilton/hamilton_fixtures.h"

namespace ost {
namespace {

using hamilton_test::Args;
using hamilton_test::fe57;
using hamilton_test::solve;
using hamilton_test::solve_dual;

const double magic = magic_angle_deg;

// c and f of the Hamiltonians for Fe57 at field Hn.
double c_of(double Hn) { return fe57().g_ex * fe57().velocity_per_field * Hn; }
double f_of(double Hn) { return -0.5 * fe57().g_gr * fe57().velocity_per_field * Hn; }

// Summed intensity of the records within 1e-9 of position p.
double intensity_at(const HamiltonLines<double>& lines, double p) {
    double w = 0;
    for (const auto& l : lines)
        if (std::abs(l.position - p) < 1e-9) w += l.intensity;
    return w;
}

TEST(HamiltonLines, PureMagneticSextetAtTheMagicAngle) {
    // Fe57 has g_ex < 0 < g_gr, so c and f are both negative.
    const double c = std::abs(c_of(330)), f = std::abs(f_of(330));
    ASSERT_LT(c_of(330), 0);
    ASSERT_LT(f_of(330), 0);
    const HamiltonLines<double> lines = solve({0, 330, 0, 0, 0, magic});
    // Within each pair of equal intensity the lower ground state comes first.
    const HamiltonLine<double> expected[8] = {
        {1.5 * c + f, 0.25},     {-1.5 * c - f, 0.25},    {0.5 * c + f, 1.0 / 6},
        {-0.5 * c - f, 1.0 / 6}, {f - 0.5 * c, 1.0 / 12}, {0.5 * c - f, 1.0 / 12},
        {f - 1.5 * c, 0},        {1.5 * c - f, 0},
    };
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(r);
        EXPECT_NEAR(lines[r].position, expected[r].position, 1e-12);
        EXPECT_NEAR(lines[r].intensity, expected[r].intensity, 1e-15);
    }
}

TEST(HamiltonLines, SextetRatiosFollowTheBeamAngle) {
    const double c = std::abs(c_of(330)), f = std::abs(f_of(330));
    struct Row {
        double gamma;
        double outer, middle, inner;  // per line of each mirror pair
    };
    const Row rows[] = {
        {magic, 3, 2, 1},  // 3 : 2 : 1
        {0, 3, 0, 1},      // 3 : 0 : 1
        {90, 3, 4, 1},     // 3 : 4 : 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gamma);
        const HamiltonLines<double> lines = solve({0, 330, 0, 0, 0, row.gamma});
        const double unit = intensity_at(lines, f - 0.5 * c) / row.inner;
        for (double sign : {1.0, -1.0}) {
            EXPECT_NEAR(intensity_at(lines, sign * (1.5 * c + f)), row.outer * unit, 1e-14);
            EXPECT_NEAR(intensity_at(lines, sign * (0.5 * c + f)), row.middle * unit, 1e-14);
            EXPECT_NEAR(intensity_at(lines, sign * (0.5 * c - f)), row.inner * unit, 1e-14);
        }
    }
    // At 90° the Δm = 0 pair is the strongest.
    const HamiltonLines<double> side = solve({0, 330, 0, 0, 0, 90});
    EXPECT_NEAR(std::abs(side[0].position), 0.5 * c + f, 1e-12);
    EXPECT_NEAR(std::abs(side[1].position), 0.5 * c + f, 1e-12);
}

TEST(HamiltonLines, PureQuadrupoleDoublet) {
    struct Row {
        double Q, eta, gamma;
    };
    const Row rows[] = {{1.2, 0, magic}, {1.2, 0, 0},   {-0.8, 0, 30},
                        {0.9, 0.5, 40},  {-1.1, 1, 70}, {0.7, -0.3, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "Q=" << row.Q << " eta=" << row.eta);
        const HamiltonLines<double> lines = solve({row.Q, 0, 35, 20, row.eta, row.gamma});
        const double split = row.Q / 4 * std::sqrt(1 + row.eta * row.eta / 3);
        double total = 0;
        for (const auto& l : lines) {
            EXPECT_NEAR(std::abs(l.position), std::abs(split), 1e-13);
            total += l.intensity;
        }
        EXPECT_NEAR(total, 1, 1e-14);
        if (row.eta == 0) {
            // ±3/2 at +Q/4, ±1/2 at −Q/4, for either sign of Q.
            const double s = std::pow(std::sin(row.gamma * 3.141592653589793 / 180), 2);
            EXPECT_NEAR(intensity_at(lines, split), (12 - 6 * s) / 16, 1e-14);
            EXPECT_NEAR(intensity_at(lines, -split), (4 + 6 * s) / 16, 1e-14);
        }
    }
}

TEST(HamiltonLines, NoFieldNoGradientGivesOneLine) {
    const HamiltonLines<double> lines = solve({0, 0, 35, 20, 0.4, 30});
    double total = 0;
    for (const auto& l : lines) {
        EXPECT_EQ(l.position, 0);
        total += l.intensity;
    }
    EXPECT_NEAR(total, 1, 1e-15);
}

TEST(HamiltonLines, Fe57At330kOeIsAlphaIron) {
    const HamiltonLines<double> lines = solve({0, 330, 0, 0, 0, magic});
    std::vector<double> pos;
    for (const auto& l : lines)
        if (l.intensity > 0.01) pos.push_back(l.position);
    std::sort(pos.begin(), pos.end());
    const double expected[6] = {-5.31, -3.08, -0.84, 0.84, 3.08, 5.31};
    ASSERT_EQ(pos.size(), 6u);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(pos[j], expected[j], 0.01) << j;
}

TEST(HamiltonLines, SmallQuadrupoleShiftsTheSextetToFirstOrder) {
    // ε = (Q/4)·(3cos²θ − 1)/2: lines 1 and 6 move by +ε, lines 2 to 5 by
    // −ε. Exact along the field's axis, to second order in Q otherwise.
    struct Row {
        double Q, theta, tol;
    };
    const Row rows[] = {{0.1, 0, 1e-12}, {-0.2, 0, 1e-12}, {0.1, 30, 1e-3}, {0.1, 90, 1e-3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "Q=" << row.Q << " theta=" << row.theta);
        const double ct = std::cos(row.theta * 3.141592653589793 / 180);
        const double eps = row.Q / 4 * (3 * ct * ct - 1) / 2;
        const auto sextet = sextet_lines(&fe57(), 0.0, eps, 330.0);
        const HamiltonLines<double> lines = solve({row.Q, 330, row.theta, 0, 0, magic});
        for (double p : sextet) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const auto& l : lines)
                if (l.intensity > 0.01 && std::abs(l.position - p) < std::abs(nearest - p))
                    nearest = l.position;
            EXPECT_NEAR(nearest, p, row.tol);
        }
    }
}

TEST(HamiltonLines, NaNInputGivesNaNLines) {
    const HamiltonLines<double> lines =
        solve({std::numeric_limits<double>::quiet_NaN(), 330, 20, 0, 0, magic});
    for (const auto& l : lines) EXPECT_TRUE(std::isnan(l.position));
}

// Points where matrix entries are exactly 0 in value but not in slope, or
// where levels are degenerate or nearly so.
const Args special_points[] = {
    {1.1, 200, 35, 20, 0.4, 40},    // generic
    {1.1, 200, 35, 0, 0, 40},       // θ ≠ 0, φ = 0, η = 0
    {1.1, 200, 0, 0, 0, 40},        // field along z
    {1.1, 200, 0, 0, 0.5, 40},      //   with η
    {0.8, 50, 0, 0, 0.6, magic},    //   with η: a Householder column of rounding residue
    {0.8, 50, 0, 20, 0.6, 30},      //   the same with φ
    {1.5, 0, 35, 20, 0.4, 30},      // Hn = 0: Kramers pairs
    {1.5, 0, 35, 0, 0, 30},         //   with φ = η = 0
    {-1.5, 0, 0, 0, 0, 30},         //   along z
    {0.8, 1e-14, 35, 20, 0.4, 30},  // Hn = 1e-14: pairs split by rounding alone
    {0.8, 1e-14, 0, 0, 0.6, 30},    //   along z with η
    {-1.5, -1e-14, 0, 0, 0, 30},    //   along z
    {0.8, 1e-10, 35, 20, 0.4, 30},  // Hn = 1e-10: pairs split within the cluster tolerance
    {0.8, -1e-10, 0, 0, 0.6, 30},   //   along z with η
    {0.8, 1e-3, 35, 20, 0.4, 30},   // Hn = 1e-3: pairs split just beyond it
    {0, 250, 35, 20, 0.4, 30},      // Q = 0
    {0, 250, 0, 0, 0.4, 30},        //   field along z
    {0, 0, 35, 20, 0.4, 30},        // Q = Hn = 0: one eightfold line
    {0, 0, 0, 0, 0, magic},         //   at the start values
    {0, 335, 0, 0, 0, magic},       // the start values
};

template <class Lines>
bool same_bits(const Lines& dual, const HamiltonLines<double>& plain) {
    for (int r = 0; r < 8; ++r) {
        const double p = dual[r].position.value(), w = dual[r].intensity.value();
        if (std::memcmp(&p, &plain[r].position, sizeof p) != 0 ||
            std::memcmp(&w, &plain[r].intensity, sizeof w) != 0)
            return false;
    }
    return true;
}

TEST(HamiltonLines, PlainAndDualFormsGiveTheSameBits) {
    for (const Args& a : special_points) {
        SCOPED_TRACE(::testing::Message() << "Q=" << a.Q << " Hn=" << a.Hn << " theta=" << a.theta
                                          << " phi=" << a.phi << " eta=" << a.eta);
        const HamiltonLines<double> plain = solve(a);
        EXPECT_TRUE(same_bits(solve_dual<11>(a), plain));
        EXPECT_TRUE(same_bits(solve_dual<17>(a), plain));
        EXPECT_TRUE(same_bits(solve_dual<19>(a), plain));
        EXPECT_TRUE(same_bits(solve_dual<29>(a), plain));
    }
}

// The solver's seven inputs Q, Hn, cosθ, sinθ, φ, η, γ, seeded as partials
// 1 … 7 of Dual<11> (cosθ and sinθ apart, as the wave models seed them).
using Inputs = std::array<double, 7>;

Inputs inputs_of(const Args& a) {
    const double t = a.theta * 3.141592653589793 / 180.0;
    return {a.Q, a.Hn, std::cos(t), std::sin(t), a.phi, a.eta, a.gamma};
}

HamiltonLines<double> solve_inputs(const Inputs& in) {
    HamiltonLines<double> out;
    return hamilton_lines(out, fe57(), in[0], in[1], in[2], in[3], in[4], in[5], in[6]);
}

HamiltonLines<Dual<11>> solve_inputs_dual(const Inputs& in) {
    using D = Dual<11>;
    D v[7];
    for (int k = 0; k < 7; ++k) v[k] = D::variable(in[k], k);
    HamiltonLines<D> out;
    return hamilton_lines<11>(out, fe57(), v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

// Records at one position (to 1e-9) and their summed intensity W and first
// moment M = Σ w·p: what a spectrum with one width sees of them. A record
// alone at its position is one line, and W', M' are its own w' and p'.
// The records within `reach` of a position of the unperturbed solution count
// toward it, so the sums are matched by position, not by rank.
struct Group {
    double position, W = 0, M = 0;
};

std::vector<Group> groups_of(const HamiltonLines<double>& lines) {
    std::vector<Group> g;
    for (const auto& l : lines) {
        bool found = false;
        for (Group& x : g) found = found || std::abs(x.position - l.position) < 1e-9;
        if (!found) g.push_back({l.position});
    }
    return g;
}

void sum_into(std::vector<Group>& g, const HamiltonLines<double>& lines, double reach) {
    for (const auto& l : lines)
        for (Group& x : g)
            if (std::abs(x.position - l.position) < reach) {
                x.W += l.intensity;
                x.M += l.intensity * (l.position - x.position);
            }
}

TEST(HamiltonLines, GroupDerivativesMatchCentralDifferences) {
    const char* names[] = {"Q", "Hn", "cos theta", "sin theta", "phi", "eta", "gamma"};
    for (const Args& a : special_points) {
        SCOPED_TRACE(::testing::Message() << "Q=" << a.Q << " Hn=" << a.Hn << " theta=" << a.theta
                                          << " phi=" << a.phi << " eta=" << a.eta);
        const Inputs in = inputs_of(a);
        const HamiltonLines<double> plain = solve_inputs(in);
        const HamiltonLines<Dual<11>> dual = solve_inputs_dual(in);
        const std::vector<Group> g = groups_of(plain);
        // Half the closest distance of two groups, and at most 1e-4.
        double reach = 1e-4;
        for (size_t i = 0; i < g.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                reach = std::min(reach, std::abs(g[i].position - g[j].position) / 2);
        for (int s = 0; s < 7; ++s) {
            SCOPED_TRACE(names[s]);
            const double h = 1e-6 * std::max(1.0, std::abs(in[s]));
            Inputs up = in, down = in;
            up[s] += h;
            down[s] -= h;
            std::vector<Group> gu = g, gd = g;
            sum_into(gu, solve_inputs(up), reach);
            sum_into(gd, solve_inputs(down), reach);
            for (size_t i = 0; i < g.size(); ++i) {
                double dW = 0, dM = 0;
                for (const auto& l : dual) {
                    const double p = l.position.value() - g[i].position;
                    if (std::abs(p) >= 1e-9) continue;
                    dW += l.intensity.deriv(s + 1);
                    dM += l.intensity.deriv(s + 1) * p +
                          l.intensity.value() * l.position.deriv(s + 1);
                }
                EXPECT_NEAR(dW, (gu[i].W - gd[i].W) / (2 * h), 1e-6) << "at " << g[i].position;
                EXPECT_NEAR(dM, (gu[i].M - gd[i].M) / (2 * h), 1e-6) << "at " << g[i].position;
            }
        }
    }
}

TEST(HamiltonLines, RecordsOfASplitLevelShareTheirGroupsPartials) {
    // At Hn = 0 the field splits every Kramers pair and the ground level. The
    // spectrum is even in Hn, so no record moves or changes to first order;
    // the solver's own basis would give each record a slope of its own.
    // Parameters that keep the levels degenerate keep their partials.
    for (const Args& a : {Args{1.5, 0, 35, 20, 0.4, 30}, Args{-0.9, 0, 60, 0, 0, 10}}) {
        const HamiltonLines<Dual<11>> dual = solve_dual<11>(a);
        for (const auto& l : dual) {
            EXPECT_NEAR(l.position.deriv(2), 0, 1e-15);
            EXPECT_NEAR(l.intensity.deriv(2), 0, 1e-15);
        }
        double dq = 0;
        for (const auto& l : dual) dq = std::max(dq, std::abs(l.position.deriv(1)));
        EXPECT_GT(dq, 0.2);
    }
}

}  // namespace
}  // namespace ost
