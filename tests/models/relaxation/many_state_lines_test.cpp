// The many-state value path solves several points side by side; every
// point must come out exactly as the one-point chain solve gives it.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/relaxation/many_state_kernel.h"
#include "models/relaxation/many_state_relax.h"
#include "models/relaxation/relax_resolvent.h"
#include "tests/models/relaxation/relaxation_fixtures.h"

namespace ost {
namespace {

using test::make_levels;

// Equal to the bit; any NaN matches any NaN (which operand's NaN an
// instruction passes on is no value).
bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

struct LineCase {
    std::string label;
    size_t n;
    double rate;  // scale of the rates
    double back;  // lower = back·upper of the step
    std::vector<double> x;
};

// One point at a time through relax_chain_resolvent, summed l = 0 … n−1.
template <class R>
std::vector<R> one_by_one(size_t n, const std::vector<R>& lower,
                          const std::vector<relax::Cplx<R>>& a, const std::vector<R>& upper,
                          const std::vector<R>& tw, const std::vector<double>& x,
                          std::vector<R> out) {
    using C = relax::Cplx<R>;
    std::vector<C> y(n), scratch(n);
    for (size_t i = 0; i < x.size(); ++i) {
        const C z(R(0.0), R(-x[i]));
        relax_chain_resolvent<R>(n, &z, lower.data(), a.data(), upper.data(), y.data(),
                                 scratch.data());
        R v = out[i];
        for (size_t l = 0; l < n; ++l) v = v + tw[l] * y[l].real();
        out[i] = v;
    }
    return out;
}

std::vector<double> grid(double from, double step, int count) {
    std::vector<double> x;
    for (int i = 0; i < count; ++i) x.push_back(from + step * i);
    return x;
}

// 0.75 is a line position of the zero-rate chains (a real pivot); point
// counts around the block sizes leave short blocks.
std::vector<LineCase> line_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {
        {"one level", 1, 0, 0, {0.75, -3, 2}},
        {"two levels, no rates", 2, 0, 0, {0.75, -1, 0, 1, 2, 3, 4, 5, 6}},
        {"three levels", 3, 1.5, 0.7, {-2, -1, 0, 1, 2, 3, 4}},
        {"17 levels, one-way rates", 17, 2, 0, {-4, -2.5, -1, 0.5, 1.75, 3, 4.5, 6}},
        {"101 levels", 101, 0.8, 0.9, {-8, -4, -1, -0.5, 0, 0.25, 0.5, 1, 3, 7, 9, 12, 15}},
        {"101 levels, blocks and a short one", 101, 0.5, 0.6, grid(-9, 0.45, 37)},
        {"31 levels, two full blocks", 31, 3, 0.3, grid(-7, 0.5, 32)},
        {"1001 levels, huge rates", 1001, 1e13, 0.8, {-5, 0, 0.3, 5, 50}},
        {"1001 levels, slow", 1001, 1e-3, 1, {-1, -0.2, 0.1, 0.6, 0.9, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"NaN point", 9, 1, 0.5, {0.5, nan, 1.5}},
    };
}

TEST(ManyStateLines, PointsSideBySideMatchTheOnePointSolve) {
    const std::vector<LineCase> cases = line_cases();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-6, 6), u(0.5, 1.5);
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<double> lower(c.n, 0.0), upper(c.n, 0.0), tw(c.n);
        std::vector<PlainComplex> a;
        for (size_t k = 0; k + 1 < c.n; ++k) {
            upper[k] = c.rate * u(rng);
            lower[k + 1] = c.back * upper[k];
        }
        for (size_t k = 0; k < c.n; ++k) {
            a.emplace_back(-0.5 * 0.25 * u(rng), k == 0 ? 0.75 : pos(rng));
            tw[k] = -0.1 * u(rng);
        }
        std::vector<double> start(c.x.size());
        for (size_t i = 0; i < start.size(); ++i) start[i] = 0.01 * static_cast<double>(i);
        const std::vector<double> expected =
            one_by_one<double>(c.n, lower, a, upper, tw, c.x, start);
        std::vector<double> got = start;
        relax::many_state_line_sums(c.n, lower.data(), a.data(), upper.data(), tw.data(), c.x,
                                    got.data());
        for (size_t i = 0; i < c.x.size(); ++i)
            EXPECT_TRUE(same_bits(got[i], expected[i]))
                << "point " << i << ": " << got[i] << " vs " << expected[i];
    }
}

// A Dual<N> of the given value whose partials are random multiples of
// `scale`, some of them zero (of either sign).
template <int N>
Dual<N> with_partials(double value, double scale, std::mt19937& rng) {
    std::uniform_real_distribution<double> d(-1, 1);
    Dual<N> r(value);
    for (int k = 1; k <= N; ++k) {
        const double v = d(rng);
        r[k] = v < -0.7 ? -0.0 : v > 0.7 ? 0.0 : v * scale;
    }
    return r;
}

template <int N>
void expect_dual_lines_match(const LineCase& c, std::mt19937& rng) {
    using R = Dual<N>;
    std::uniform_real_distribution<double> pos(-6, 6), u(0.5, 1.5);
    std::vector<R> lower(c.n, R(0.0)), upper(c.n, R(0.0)), tw(c.n);
    std::vector<ComplexDual<N>> a;
    for (size_t k = 0; k + 1 < c.n; ++k) {
        const double rate = c.rate * u(rng);
        upper[k] = with_partials<N>(rate, rate, rng);
        lower[k + 1] = with_partials<N>(c.back * rate, rate, rng);
    }
    for (size_t k = 0; k < c.n; ++k) {
        a.emplace_back(with_partials<N>(-0.5 * 0.25 * u(rng), 0.1, rng),
                       with_partials<N>(k == 0 ? 0.75 : pos(rng), 2, rng));
        tw[k] = with_partials<N>(-0.1 * u(rng), 0.1, rng);
    }
    std::vector<R> start;
    for (size_t i = 0; i < c.x.size(); ++i)
        start.push_back(with_partials<N>(0.01 * static_cast<double>(i), 0.01, rng));
    const std::vector<R> expected = one_by_one<R>(c.n, lower, a, upper, tw, c.x, start);
    std::vector<R> got = start;
    relax::many_state_line_sums<N>(c.n, lower.data(), a.data(), upper.data(), tw.data(), c.x,
                                   got.data());
    for (size_t i = 0; i < c.x.size(); ++i)
        for (int k = 0; k <= N; ++k)
            EXPECT_TRUE(same_bits(got[i][k], expected[i][k]))
                << "point " << i << ", component " << k << ": " << got[i][k] << " vs "
                << expected[i][k];
}

// The derivative path runs the same points side by side, values and
// partials to the bit those of the one-point solve.
TEST(ManyStateLines, DualPointsSideBySideMatchTheOnePointSolve) {
    std::mt19937 rng(11);
    for (const LineCase& c : line_cases()) {
        SCOPED_TRACE(c.label);
        expect_dual_lines_match<11>(c, rng);
        expect_dual_lines_match<13>(c, rng);
    }
}

// The values of the derivative path are those of the value path to the bit.
template <class T>
void expect_value_paths_agree(int levels, const std::vector<double>& p) {
    SCOPED_TRACE(::testing::Message() << levels << " levels");
    const SubSpecPtr s = make_levels<T>(levels);
    std::vector<double> x;
    for (int i = 0; i < 21; ++i) x.push_back(-10 + 0.97 * i);
    std::vector<double> values(x.size()), derivs(x.size() * (p.size() + 1));
    s->calc(x, p, values.data());
    s->calcDerivs(x, p, derivs);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_TRUE(same_bits(values[i], derivs[i * (p.size() + 1)]))
            << "x = " << x[i] << ": " << values[i] << " vs " << derivs[i * (p.size() + 1)];
}

TEST(ManyStateLines, ValuePathMatchesTheDerivativePath) {
    const double third = 1.0 / 3;
    for (int levels : {2, 3, 10, 101, 1001}) {
        expect_value_paths_agree<ManyStateRelaxSextet>(
            levels, {1, 0.67, 0.33, 0.1, 0.05, 330, 15, 0.8, 0.25, 1.1, 0.9});
        expect_value_paths_agree<ManyStateRelaxSextet>(
            levels, {1.2, 0.7, third, 0, 0.1, 400, 30, 0.95, 0.3, 1, 1});
        expect_value_paths_agree<ManyStateSPRelaxSextet>(
            levels, {1, 0.6, 0.3, 0.343, 0.443, 40, 14, 5, 0.55, 0.3, 1.2, 0.8});
    }
}

}  // namespace
}  // namespace ost
