#include "models/relaxation/two_state_relax.h"

#include <cmath>

#include "core/subspec/selected_derivs_impl.h"
#include "core/text/spectrum_estimate.h"
#include "models/relaxation/relax_resolvent.h"

namespace ost {

namespace {

using relax::Cplx;

// The per-call scalars of both paths, from the params I, I₂/I₁, I₃/I₁, δA,
// εA, HA, δB, εB, HB, ln(ΩAB), ρ, Γ: the rates, the site prefactors, the
// half width and the line weights.
template <class R>
struct Scalars {
    R omega_ab, omega_ba, tA, tB, half_width;
    std::array<R, 6> w;

    Scalars(const relax::Consts& k, std::span<const R> p)
        : omega_ab(exp_rate(p[9], k.L)),
          omega_ba(omega_ab * p[10]),
          tA(p[10] * prefactor(p)),
          tB(prefactor(p)),
          half_width(-0.5 * p[11]),
          w(relax::line_weights(p[1], p[2])) {}

    static R exp_rate(const R& ln_rate, double L) {
        using std::exp;
        return exp(ln_rate) / L;
    }
    static R prefactor(std::span<const R> p) {
        return -0.5 * p[0] * relax::inv_pi / (p[1] + p[2] + 1.0) / (p[10] + 1.0);
    }
    // Line j's positions at site A (site 0) and B (site 1).
    static R position(const relax::Consts& k, std::span<const R> p, size_t site, size_t j) {
        const size_t f = 3 + 3 * site;
        return k.K[j] * p[f + 2] + (p[f] + relax::eps_sign[j] * p[f + 1]);
    }
};

// relax_chain_resolvent for two states, written out operation for operation
// (the same values to the bit), keeping what the partials need.
struct TwoStateSolve {
    PlainComplex d0, d1;  // a0 + z, a1 + z
    PlainComplex r0;      // 1/w0, w0 = d0 − u the first pivot
    PlainComplex c0;      // u/w0
    PlainComplex w1;      // the second pivot
    PlainComplex y0, y1;

    TwoStateSolve(const PlainComplex& a0, const PlainComplex& a1, double u, double l, double x) {
        const PlainComplex z(0.0, -x);
        d0 = a0 + z;
        const PlainComplex w0 = d0 - PlainComplex(u);
        r0 = PlainComplex(1.0) / w0;
        c0 = PlainComplex(u) / w0;
        d1 = a1 + z;
        w1 = d1 - (d0 / w0) * l;
        y1 = (PlainComplex(1.0) - r0 * l) / w1;
        y0 = r0 - c0 * y1;
    }
};

void value_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const double> p,
                    double* out) {
    const Scalars<double> s(k, p);
    for (size_t i = 0; i < x.size(); ++i) out[i] = 0.0;
    for (size_t j = 0; j < 6; ++j) {
        const PlainComplex a0(s.half_width, Scalars<double>::position(k, p, 0, j));
        const PlainComplex a1(s.half_width, Scalars<double>::position(k, p, 1, j));
        for (size_t i = 0; i < x.size(); ++i) {
            const TwoStateSolve y(a0, a1, s.omega_ab, s.omega_ba, x[i]);
            out[i] = (y.y0.real() * s.tA + y.y1.real() * s.tB) * s.w[j] + out[i];
        }
    }
}

// Every point on dual numbers through relax_chain_resolvent: the partials
// for seeds that mix the solve's inputs in one partial.
template <int M>
void dual_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const Dual<M>> p,
                   Dual<M>* out) {
    using R = Dual<M>;
    using C = Cplx<R>;
    const Scalars<R> s(k, p);
    for (size_t i = 0; i < x.size(); ++i) out[i] = R(0.0);
    const R lower[2] = {R(0.0), s.omega_ba};
    const R upper[2] = {s.omega_ab, R(0.0)};
    C diag[2], y[2], scratch[2];
    for (size_t j = 0; j < 6; ++j) {
        diag[0] = C(s.half_width, Scalars<R>::position(k, p, 0, j));
        diag[1] = C(s.half_width, Scalars<R>::position(k, p, 1, j));
        for (size_t i = 0; i < x.size(); ++i) {
            const C z(R(0.0), R(-x[i]));
            relax_chain_resolvent<R>(2, &z, lower, diag, upper, y, scratch);
            out[i] = (y[0].real() * s.tA + y[1].real() * s.tB) * s.w[j] + out[i];
        }
    }
}

// What moves the solve in one partial: a site's position, the half width
// or the rates.
enum Input : unsigned char { none, pos_a, pos_b, width, rates };

// The partials of the solve at one point: (T + z)·y = 1 gives
// dy = −G·dT·y with G = (T + z)⁻¹ from the two pivots. Per input, the
// partials of Re y0 and Re y1.
struct SolvePartials {
    double pos_a[2] = {}, pos_b[2] = {}, width[2] = {}, u[2] = {}, l[2] = {};

    SolvePartials() = default;
    SolvePartials(const TwoStateSolve& s, double u_rate, double l_rate) {
        const PlainComplex r1 = PlainComplex(1.0) / s.w1;
        const PlainComplex lambda = s.r0 * l_rate;
        const PlainComplex g11 = r1;
        const PlainComplex g10 = PlainComplex(0.0) - lambda * r1;
        const PlainComplex g01 = PlainComplex(0.0) - s.c0 * r1;
        const PlainComplex g00 = s.r0 - s.c0 * g10;
        // d/d pos_A: −i·y0·G[:,0]; d/d pos_B: −i·y1·G[:,1]; d/d(half width):
        // −G·y, the two summed times i.
        const PlainComplex q00 = s.y0 * g00, q10 = s.y0 * g10;
        const PlainComplex q01 = s.y1 * g01, q11 = s.y1 * g11;
        pos_a[0] = q00.imag();
        pos_a[1] = q10.imag();
        pos_b[0] = q01.imag();
        pos_b[1] = q11.imag();
        width[0] = 0.0 - (q00.real() + q01.real());
        width[1] = 0.0 - (q10.real() + q11.real());
        // d/du: −(y1 − y0)·G[:,0]; d/dl: (y1 − y0)·G[:,1]. Once a rate
        // passes |a + z| the difference y1 − y0 comes from the row of that
        // state, u·(y1 − y0) = 1 − d0·y0 or l·(y0 − y1) = 1 − d1·y1, rather
        // than from two nearly equal solutions.
        PlainComplex diff;
        if (u_rate > std::fabs(s.d0.real()) + std::fabs(s.d0.imag()))
            diff = (PlainComplex(1.0) - s.d0 * s.y0) * (1.0 / u_rate);
        else if (l_rate > std::fabs(s.d1.real()) + std::fabs(s.d1.imag()))
            diff = (PlainComplex(1.0) - s.d1 * s.y1) * (-1.0 / l_rate);
        else
            diff = s.y1 - s.y0;
        u[0] = 0.0 - (diff * g00).real();
        u[1] = 0.0 - (diff * g10).real();
        l[0] = (diff * g01).real();
        l[1] = (diff * g11).real();
    }
};

// One partial's view of a line: which input of the solve it moves and by
// how much (for `rates` the partials of u and l).
struct LaneInput {
    Input input = none;
    double scale = 0;
};

// The derivative path when each partial moves at most one input of the
// solve (the rates count as one): the values are those of value_spectrum,
// the partials of the solve come from SolvePartials instead of a dual solve
// per point, the rest runs the dual operations partial by partial. false
// (nothing written) for seeds that mix inputs.
template <int M>
bool lane_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const Dual<M>> p,
                   Dual<M>* out) {
    using R = Dual<M>;
    const Scalars<R> s(k, p);
    LaneInput lanes[6][M];
    PlainComplex a[6][2];
    bool solve_partials = false;
    for (size_t j = 0; j < 6; ++j) {
        const R pos[2] = {Scalars<R>::position(k, p, 0, j), Scalars<R>::position(k, p, 1, j)};
        a[j][0] = PlainComplex(s.half_width.value(), pos[0].value());
        a[j][1] = PlainComplex(s.half_width.value(), pos[1].value());
        for (int l = 0; l < M; ++l) {
            const double by[4] = {pos[0][l + 1], pos[1][l + 1], s.half_width[l + 1],
                                  s.omega_ab[l + 1] != 0.0 || s.omega_ba[l + 1] != 0.0 ? 1.0 : 0.0};
            LaneInput& lane = lanes[j][l];
            for (int in = 0; in < 4; ++in) {
                if (by[in] == 0.0) continue;
                if (lane.input != none) return false;
                lane = {static_cast<Input>(in + 1), by[in]};
                solve_partials = true;
            }
        }
    }
    const double u = s.omega_ab.value(), l_rate = s.omega_ba.value();
    const double tA = s.tA.value(), tB = s.tB.value();
    for (size_t i = 0; i < x.size(); ++i) {
        R acc(0.0);
        for (size_t j = 0; j < 6; ++j) {
            const TwoStateSolve y(a[j][0], a[j][1], u, l_rate, x[i]);
            const double y0 = y.y0.real(), y1 = y.y1.real();
            const double wj = s.w[j].value();
            const double part = y0 * tA + y1 * tB;
            acc[0] = part * wj + acc[0];
            SolvePartials d;
            if (solve_partials) d = SolvePartials(y, u, l_rate);
            for (int l = 0; l < M; ++l) {
                const LaneInput& lane = lanes[j][l];
                double dy0 = 0, dy1 = 0;
                switch (lane.input) {
                    case none:
                        break;
                    case pos_a:
                        dy0 = d.pos_a[0] * lane.scale;
                        dy1 = d.pos_a[1] * lane.scale;
                        break;
                    case pos_b:
                        dy0 = d.pos_b[0] * lane.scale;
                        dy1 = d.pos_b[1] * lane.scale;
                        break;
                    case width:
                        dy0 = d.width[0] * lane.scale;
                        dy1 = d.width[1] * lane.scale;
                        break;
                    case rates:
                        dy0 = d.u[0] * s.omega_ab[l + 1] + d.l[0] * s.omega_ba[l + 1];
                        dy1 = d.u[1] * s.omega_ab[l + 1] + d.l[1] * s.omega_ba[l + 1];
                        break;
                }
                const double P = dy0 * tA + y0 * s.tA[l + 1];
                const double Q = dy1 * tB + y1 * s.tB[l + 1];
                acc[l + 1] = ((P + Q) * wj + part * s.w[j][l + 1]) + acc[l + 1];
            }
        }
        out[i] = acc;
    }
    return true;
}

template <class R, class List>
void line_list(const relax::Consts& k, std::span<const R> p, List& out) {
    for (size_t site = 0; site < 2; ++site) {
        if (site == 1) out.push_back({R(relax::nan), R(relax::nan), R(relax::nan)});
        const size_t f = 3 + 3 * site;
        for (size_t j = 0; j < 6; ++j)
            out.push_back({(p[f] + relax::eps_sign[j] * p[f + 1]) + k.K[j] * p[f + 2],
                           R(relax::nan), R(relax::nan)});
    }
}

}  // namespace

void TwoStateRelaxSextet::calc(std::span<const double> x, std::span<const double> p,
                               double* out) const {
    value_spectrum(relax::consts(isotope), x, p, out);
}

template <int M>
void TwoStateRelaxSextet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                   Dual<M>* out) const {
    const relax::Consts k = relax::consts(isotope);
    if (!lane_spectrum<M>(k, x, p, out)) dual_spectrum<M>(k, x, p, out);
}

void TwoStateRelaxSextet::initialGuess(const SpectrumEstimate& e, std::span<double> p) const {
    const relax::Consts k = relax::consts(isotope);
    const double H = relax::field_guess(k, e);
    p[0] = 1;
    p[1] = 2.0 / 3;
    p[2] = 1.0 / 3;
    p[3] = e.centroid;
    p[4] = 0;
    p[5] = H;
    p[6] = e.centroid;
    p[7] = 0;
    p[8] = H;
    p[9] = 0;
    p[10] = 1;
    p[11] = 2.5 * natural_width_or_default(isotope);
}

LineList TwoStateRelaxSextet::lineList(std::span<const double> p) const {
    LineList out;
    line_list<double>(relax::consts(isotope), p, out);
    return out;
}

DualLineList<13> TwoStateRelaxSextet::lineInfoDual(std::span<const Dual<13>> p) const {
    DualLineList<13> out;
    line_list<Dual<13>>(relax::consts(isotope), p, out);
    return out;
}

std::pair<double, double> TwoStateRelaxSextet::calcRange(std::span<const double> p) const {
    const relax::Consts k = relax::consts(isotope);
    const double w = 12 * std::abs(p[11]);
    relax::RangeAcc r;
    relax::add_sextet_range(r, k, p[3], p[4], p[5], w);
    relax::add_sextet_range(r, k, p[6], p[7], p[8], w);
    return r.get();
}

template void TwoStateRelaxSextet::calcDual<13>(std::span<const double>, std::span<const Dual<13>>,
                                                Dual<13>*) const;
template class SubSpecImpl<TwoStateRelaxSextet>;
template class SelectedDerivs<TwoStateRelaxSextet>;

}  // namespace ost
