#include "models/relaxation/two_state_relax.h"

#include <cmath>

#include "core/subspec/selected_derivs_impl.h"
#include "core/text/spectrum_estimate.h"

namespace ost {

namespace {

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

// The derivative path: the values are those of value_spectrum; the partials
// of each solve come from SolvePartials, chained to the parameters through
// the partials of its inputs (positions, half width, rates), and the rest
// runs the dual operations partial by partial.
template <int M>
void lane_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const Dual<M>> p,
                   Dual<M>* out) {
    using R = Dual<M>;
    const Scalars<R> s(k, p);
    // Per line, the partials of the solve's inputs and of the prefactors
    // and weight, by partial.
    struct Lanes {
        double pos_a[M], pos_b[M], width[M], u[M], l[M], tA[M], tB[M], w[M];
    };
    Lanes lanes[6];
    PlainComplex a[6][2];
    bool solve_partials = false;
    for (size_t j = 0; j < 6; ++j) {
        const R pos_a = Scalars<R>::position(k, p, 0, j), pos_b = Scalars<R>::position(k, p, 1, j);
        a[j][0] = PlainComplex(s.half_width.value(), pos_a.value());
        a[j][1] = PlainComplex(s.half_width.value(), pos_b.value());
        Lanes& d = lanes[j];
        for (int l = 0; l < M; ++l) {
            d.pos_a[l] = pos_a[l + 1];
            d.pos_b[l] = pos_b[l + 1];
            d.width[l] = s.half_width[l + 1];
            d.u[l] = s.omega_ab[l + 1];
            d.l[l] = s.omega_ba[l + 1];
            d.tA[l] = s.tA[l + 1];
            d.tB[l] = s.tB[l + 1];
            d.w[l] = s.w[j][l + 1];
            solve_partials = solve_partials || d.pos_a[l] != 0.0 || d.pos_b[l] != 0.0 ||
                             d.width[l] != 0.0 || d.u[l] != 0.0 || d.l[l] != 0.0;
        }
    }
    const double u = s.omega_ab.value(), l_rate = s.omega_ba.value();
    const double tA = s.tA.value(), tB = s.tB.value();
    for (size_t i = 0; i < x.size(); ++i) {
        double value = 0.0;
        double acc[M] = {};
        for (size_t j = 0; j < 6; ++j) {
            const TwoStateSolve y(a[j][0], a[j][1], u, l_rate, x[i]);
            const double y0 = y.y0.real(), y1 = y.y1.real();
            const double wj = s.w[j].value();
            const double part = y0 * tA + y1 * tB;
            value = part * wj + value;
            SolvePartials g;
            if (solve_partials) g = SolvePartials(y, u, l_rate);
            // The solve's partials weighted with the site prefactors.
            const double c_pos_a = g.pos_a[0] * tA + g.pos_a[1] * tB;
            const double c_pos_b = g.pos_b[0] * tA + g.pos_b[1] * tB;
            const double c_width = g.width[0] * tA + g.width[1] * tB;
            const double c_u = g.u[0] * tA + g.u[1] * tB;
            const double c_l = g.l[0] * tA + g.l[1] * tB;
            const Lanes& d = lanes[j];
            for (int l = 0; l < M; ++l) {
                const double solve =
                    (((c_pos_a * d.pos_a[l] + c_pos_b * d.pos_b[l]) + c_width * d.width[l]) +
                     c_u * d.u[l]) +
                    c_l * d.l[l];
                const double S = solve + (y0 * d.tA[l] + y1 * d.tB[l]);
                acc[l] = (S * wj + part * d.w[l]) + acc[l];
            }
        }
        out[i][0] = value;
        for (int l = 0; l < M; ++l) out[i][l + 1] = acc[l];
    }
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
    lane_spectrum<M>(relax::consts(isotope), x, p, out);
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
