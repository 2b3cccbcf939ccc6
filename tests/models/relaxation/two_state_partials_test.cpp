// The two-state relaxation's derivative path takes the partials of each
// two-state solve from the inverse of its matrix. Against the former path,
// every point solved on dual numbers: values to the bit, partials to
// 2 ulps where they are not a cancellation near zero.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/relaxation/relax_resolvent.h"
#include "models/relaxation/two_state_relax.h"
#include "tests/models/relaxation/relaxation_fixtures.h"

namespace ost::two_state_partials_tests {
namespace {

using test::make;

// The former spectrum on R = double or Dual<N>: every line and point
// through relax_chain_resolvent.
template <class R>
void reference(std::span<const double> x, std::span<const R> p, R* out) {
    using std::exp;
    using C = relax::Cplx<R>;
    const relax::Consts k = relax::consts(&testing::fe57());
    const R& I = p[0];
    const R& rho = p[10];
    const R omega_ab = exp(p[9]) / k.L;
    const R omega_ba = omega_ab * rho;
    const R t = -0.5 * I * relax::inv_pi / (p[1] + p[2] + 1.0) / (rho + 1.0);
    const R tA = rho * t;
    const R& tB = t;
    for (size_t i = 0; i < x.size(); ++i) out[i] = R(0.0);
    const R half_width = -0.5 * p[11];
    const std::array<R, 6> w = relax::line_weights(p[1], p[2]);
    const R lower[2] = {R(0.0), omega_ba};
    const R upper[2] = {omega_ab, R(0.0)};
    C diag[2], y[2], scratch[2];
    for (size_t j = 0; j < 6; ++j) {
        const R posA = k.K[j] * p[5] + (p[3] + relax::eps_sign[j] * p[4]);
        const R posB = k.K[j] * p[8] + (p[6] + relax::eps_sign[j] * p[7]);
        diag[0] = C(half_width, posA);
        diag[1] = C(half_width, posB);
        for (size_t i = 0; i < x.size(); ++i) {
            const C z(R(0.0), R(-x[i]));
            relax_chain_resolvent<R>(2, &z, lower, diag, upper, y, scratch);
            out[i] = (y[0].real() * tA + y[1].real() * tB) * w[j] + out[i];
        }
    }
}

using D13 = Dual<13>;

std::vector<D13> seeded(const std::vector<double>& p) {
    std::vector<D13> s;
    for (size_t k = 0; k < p.size(); ++k) s.push_back(D13::variable(p[k], static_cast<int>(k)));
    return s;
}

uint64_t ordered(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof v);
    return (u >> 63) ? ~u + 1 + (uint64_t{1} << 63) : u;  // monotone in v, ±0 equal
}

uint64_t ulps(double a, double b) {
    const uint64_t x = ordered(a), y = ordered(b);
    return x > y ? x - y : y - x;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The grid: ±12 mm/s and every static line position of both sites (a
// pivot whose imaginary part is exactly zero at slow rates).
std::vector<double> grid(const SubSpecPtr& s, const std::vector<double>& p) {
    std::vector<double> x = test::axis(-12, 12, 601);
    auto* lines = dynamic_cast<const ILinePos*>(s.get());
    for (const auto& group : lines->linePositions(p))
        for (double v : group) x.push_back(v);
    return x;
}

struct Case {
    std::string label;
    std::vector<double> p;  // I I₂/I₁ I₃/I₁ δA εA HA δB εB HB ln(ΩAB) ρ Γ
};

const std::vector<Case>& cases() {
    static const std::vector<Case> rows = {
        {"slowest rate", {1, 0.67, 0.33, 0.3, 0.05, 330, 0.1, -0.1, 250, 0, 0.7, 0.25}},
        {"slow", {1.2, 0.7, 0.3, 0.3, 0.05, 330, 0.1, -0.1, 250, 14, 1.3, 0.25}},
        {"near the splittings", {1, 0.67, 0.33, 0.3, 0.05, 330, 0.1, -0.1, 250, 18.3, 0.7, 0.25}},
        {"±H", {1.5, 0.9, 0.25, 0, 0, 300, 0, 0, -300, 19.5, 1, 0.3}},
        {"fast", {0.8, 0.5, 0.4, -0.2, 0.1, 200, 0.4, 0, 150, 22, 2.5, 0.4}},
        {"fastest rate", {1, 0.67, 0.33, 0.3, 0.05, 330, 0.1, -0.1, 250, 30, 0.7, 0.25}},
        {"site B only", {1, 0.67, 0.33, 0.3, 0.05, 330, 0.1, -0.1, 250, 18, 0, 0.25}},
        {"identical sites", {1, 0.67, 0.33, 0.2, 0.1, 310, 0.2, 0.1, 310, 18, 0.6, 0.3}},
        {"wide lines, mostly A", {2, 1.2, 0.6, 1, -0.3, 100, -1, 0.2, 80, 19, 8, 1.5}},
    };
    return rows;
}

TEST(TwoStatePartials, ValuesKeepTheirBits) {
    const SubSpecPtr s = make<TwoStateRelaxSextet>();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const std::vector<double> x = grid(s, c.p);
        std::vector<double> want(x.size());
        reference<double>(x, c.p, want.data());
        const std::vector<double> got = test::eval(s, x, c.p);
        const std::vector<double> derivs = testing::derivs(s, x, c.p);
        int bad = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double from_derivs = derivs[i * (c.p.size() + 1)];
            if ((!same_bits(got[i], want[i]) || !same_bits(from_derivs, want[i])) && bad++ < 3)
                ADD_FAILURE() << "x = " << x[i] << ": calc " << got[i] << ", calcDerivs "
                              << from_derivs << ", former " << want[i];
        }
    }
}

// Partial `slot` of got (records of `stride` doubles) against the former
// path's. A partial agrees when it lies within 2 ulps of the former one, or
// within 4·ε of its scale on the grid, the largest magnitude it takes: near
// its zeros a partial is a difference of the lines' and sites' terms, whose
// rounding each path leaves at its own ulps. The partials by ln(ΩAB) and ρ
// are differences of terms of the spectrum's size (the two rates' terms, the
// two populations'), so their scale includes the largest value: at fast
// rates the rate partial falls off as 1/Ω while its terms do not.
void expect_partial_near(const std::vector<double>& x, const std::vector<D13>& want,
                         const double* got, size_t stride, int slot, bool log_rate_or_ratio) {
    const double eps = std::numeric_limits<double>::epsilon();
    double scale = 0;
    for (size_t i = 0; i < x.size(); ++i)
        scale = std::max(
            {scale, std::abs(want[i][slot]), log_rate_or_ratio ? std::abs(want[i].value()) : 0.0});
    int bad = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = want[i][slot];
        const double g = got[i * stride + static_cast<size_t>(slot)];
        if (ulps(g, w) > 2 && !(std::abs(g - w) <= 4 * eps * scale) && bad++ < 3)
            ADD_FAILURE() << "partial " << slot << " at x = " << x[i] << ": " << g << ", former "
                          << w << " (scale " << scale << ")";
    }
}

TEST(TwoStatePartials, PartialsMatchTheDualSolve) {
    const SubSpecPtr s = make<TwoStateRelaxSextet>();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const std::vector<double> x = grid(s, c.p);
        const size_t P = c.p.size();
        std::vector<D13> want(x.size());
        reference<D13>(x, seeded(c.p), want.data());
        const std::vector<double> got = testing::derivs(s, x, c.p);
        for (size_t k = 0; k < P; ++k)
            expect_partial_near(x, want, got.data(), P + 1, static_cast<int>(k) + 1,
                                k == 9 || k == 10);
    }
}

// Seeds that move several inputs of the solve in one partial (δA and δB
// together, the rate with the width) give the partial of that direction.
TEST(TwoStatePartials, MixedSeedsGiveTheirDirection) {
    const SubSpecPtr s = make<TwoStateRelaxSextet>();
    const auto& model = static_cast<const SubSpecImpl<TwoStateRelaxSextet>&>(*s);
    const Case& c = cases()[2];
    const std::vector<double> x = grid(s, c.p);
    std::vector<D13> p = seeded(c.p);
    p[6][4] = 1;    // δB also in δA's partial
    p[11][10] = 1;  // Γ also in ln(ΩAB)'s
    std::vector<D13> want(x.size()), got(x.size());
    reference<D13>(x, p, want.data());
    model.calcDual<13>(x, p, got.data());
    const double* records = got.front().data();
    for (int slot = 1; slot <= 12; ++slot)
        expect_partial_near(x, want, records, 14, slot, slot == 10 || slot == 11);
}

}  // namespace
}  // namespace ost::two_state_partials_tests
