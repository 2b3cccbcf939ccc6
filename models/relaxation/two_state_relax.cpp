#include "models/relaxation/two_state_relax.h"

#include <algorithm>
#include <cmath>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/relaxation/complex_lanes.h"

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

// The two-state solve and its partials on W points side by side.
template <size_t W>
struct TwoStateLanes : relax::ComplexLanes<W> {
    using Base = relax::ComplexLanes<W>;
    using Base::abs;
    using Base::select;
    using Base::splat;
    using typename Base::Divisor;
    using typename Base::Quotient;
    using typename Base::vec;

    struct Cx {
        vec re, im;
    };
    // The product of PlainComplex.
    [[gnu::always_inline]] static Cx mul(const Cx& a, const Cx& b) {
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
    [[gnu::always_inline]] static Cx sub(const Cx& a, const Cx& b) {
        return {a.re - b.re, a.im - b.im};
    }
    [[gnu::always_inline]] static Cx cx(const Quotient& q) { return {q.re, q.im}; }

    // relax_chain_resolvent for two states at z = −i·v, written out
    // operation for operation (the same values to the bit), keeping what
    // the partials need.
    struct Solve {
        Cx d0, d1;   // a0 + z, a1 + z
        Cx r0;       // 1/w0, w0 = d0 − u the first pivot
        Cx c0;       // u/w0
        Divisor w1;  // the second pivot
        Cx y0, y1;

        [[gnu::always_inline]] Solve(const PlainComplex& a0, const PlainComplex& a1, double u,
                                     double l, const vec& zim) {
            const vec zero = splat(0.0);
            d0 = {splat(a0.real()) + 0.0, a0.imag() + zim};
            const Divisor w0(d0.re - u, d0.im - 0.0);
            r0 = cx(w0.divide(splat(1.0), zero));
            c0 = cx(w0.divide(splat(u), zero));
            const Quotient q = w0.divide(d0.re, d0.im);
            d1 = {splat(a1.real()) + 0.0, a1.imag() + zim};
            w1 = Divisor(d1.re - q.re * l, d1.im - q.im * l);
            y1 = cx(w1.divide(1.0 - r0.re * l, 0.0 - r0.im * l));
            y0 = sub(r0, mul(c0, y1));
        }
    };

    // The partials of the solve: (T + z)·y = 1 gives dy = −G·dT·y with
    // G = (T + z)⁻¹ from the two pivots. Per input, the partials of Re y0
    // and Re y1 weighted with the site prefactors tA and tB.
    struct Partials {
        vec pos_a, pos_b, width, u, l;

        // All zero: no partial moves the solve.
        [[gnu::always_inline]] explicit Partials(const vec& zero)
            : pos_a(zero), pos_b(zero), width(zero), u(zero), l(zero) {}
        [[gnu::always_inline]] Partials(const Solve& s, double u_rate, double l_rate, double tA,
                                        double tB) {
            const vec zero = splat(0.0);
            const Cx r1 = cx(s.w1.divide(splat(1.0), zero));
            const Cx lambda = {s.r0.re * l_rate, s.r0.im * l_rate};
            const Cx g11 = r1;
            const Cx g10 = sub({zero, zero}, mul(lambda, r1));
            const Cx g01 = sub({zero, zero}, mul(s.c0, r1));
            const Cx g00 = sub(s.r0, mul(s.c0, g10));
            // d/d pos_A: −i·y0·G[:,0]; d/d pos_B: −i·y1·G[:,1]; d/d(half
            // width): −G·y, the two summed times i.
            const Cx q00 = mul(s.y0, g00), q10 = mul(s.y0, g10);
            const Cx q01 = mul(s.y1, g01), q11 = mul(s.y1, g11);
            pos_a = q00.im * tA + q10.im * tB;
            pos_b = q01.im * tA + q11.im * tB;
            width = (0.0 - (q00.re + q01.re)) * tA + (0.0 - (q10.re + q11.re)) * tB;
            // d/du: −(y1 − y0)·G[:,0]; d/dl: (y1 − y0)·G[:,1]. Once a rate
            // passes |a + z| the difference y1 − y0 comes from the row of
            // that state, u·(y1 − y0) = 1 − d0·y0 or l·(y0 − y1) = 1 − d1·y1,
            // rather than from two nearly equal solutions.
            const Cx e0 = mul(s.d0, s.y0), e1 = mul(s.d1, s.y1);
            const double inv_u = 1.0 / u_rate, inv_l = -1.0 / l_rate;
            const Cx by_u = {(1.0 - e0.re) * inv_u, (0.0 - e0.im) * inv_u};
            const Cx by_l = {(1.0 - e1.re) * inv_l, (0.0 - e1.im) * inv_l};
            const Cx direct = sub(s.y1, s.y0);
            const auto u_fast = u_rate > abs(s.d0.re) + abs(s.d0.im);
            const auto l_fast = l_rate > abs(s.d1.re) + abs(s.d1.im);
            const Cx diff = {select(u_fast, by_u.re, select(l_fast, by_l.re, direct.re)),
                             select(u_fast, by_u.im, select(l_fast, by_l.im, direct.im))};
            u = (0.0 - mul(diff, g00).re) * tA + (0.0 - mul(diff, g10).re) * tB;
            l = mul(diff, g01).re * tA + mul(diff, g11).re * tB;
        }
    };

    // Points x[i0 …], W of them (a short block repeats its last point).
    [[gnu::always_inline]] static vec block_z(std::span<const double> x, size_t i0) {
        vec zim;
        for (size_t b = 0; b < W; ++b) zim[b] = -x[std::min(i0 + b, x.size() - 1)];
        return zim;
    }
};

// What the value path keeps per call.
struct ValueSetup {
    PlainComplex a[6][2];
    double u, l, tA, tB, w[6];
};

template <size_t W>
[[gnu::always_inline]] inline void value_blocks(const ValueSetup& c, std::span<const double> x,
                                                double* out) {
    using L = TwoStateLanes<W>;
    using vec = typename L::vec;
    for (size_t i0 = 0; i0 < x.size(); i0 += W) {
        const vec zim = L::block_z(x, i0);
        vec value = L::splat(0.0);
        for (size_t j = 0; j < 6; ++j) {
            const typename L::Solve y(c.a[j][0], c.a[j][1], c.u, c.l, zim);
            value = (y.y0.re * c.tA + y.y1.re * c.tB) * c.w[j] + value;
        }
        for (size_t b = 0; b < W && i0 + b < x.size(); ++b) out[i0 + b] = value[b];
    }
}

[[gnu::target("avx512f")]] void value_blocks_avx512(const ValueSetup& c, std::span<const double> x,
                                                    double* out) {
    value_blocks<8>(c, x, out);
}
[[gnu::target("avx2")]] void value_blocks_avx2(const ValueSetup& c, std::span<const double> x,
                                               double* out) {
    value_blocks<4>(c, x, out);
}
void value_blocks_sse2(const ValueSetup& c, std::span<const double> x, double* out) {
    value_blocks<2>(c, x, out);
}

// The wider instruction sets add lanes and registers, no fused operations,
// so every width rounds alike.
void value_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const double> p,
                    double* out) {
    const Scalars<double> s(k, p);
    ValueSetup c;
    for (size_t j = 0; j < 6; ++j) {
        c.a[j][0] = PlainComplex(s.half_width, Scalars<double>::position(k, p, 0, j));
        c.a[j][1] = PlainComplex(s.half_width, Scalars<double>::position(k, p, 1, j));
        c.w[j] = s.w[j];
    }
    c.u = s.omega_ab;
    c.l = s.omega_ba;
    c.tA = s.tA;
    c.tB = s.tB;
    if (machine_vector_lanes() == 8)
        value_blocks_avx512(c, x, out);
    else if (machine_vector_lanes() == 4)
        value_blocks_avx2(c, x, out);
    else
        value_blocks_sse2(c, x, out);
}

// What the derivative path keeps per call: the value path's setup and, per
// line, the partials of the solve's inputs and of the prefactors and
// weight, by partial.
template <int M>
struct DerivSetup {
    ValueSetup v;
    struct Lanes {
        double pos_a[M], pos_b[M], width[M], u[M], l[M], tA[M], tB[M], w[M];
    };
    Lanes lanes[6];
    bool solve_partials = false;
};

template <int M, size_t W>
[[gnu::always_inline]] inline void deriv_blocks(const DerivSetup<M>& c, std::span<const double> x,
                                                Dual<M>* out) {
    using L = TwoStateLanes<W>;
    using vec = typename L::vec;
    const vec zero = L::splat(0.0);
    for (size_t i0 = 0; i0 < x.size(); i0 += W) {
        const vec zim = L::block_z(x, i0);
        vec value = zero;
        vec acc[M];
        for (int l = 0; l < M; ++l) acc[l] = zero;
        for (size_t j = 0; j < 6; ++j) {
            const typename L::Solve y(c.v.a[j][0], c.v.a[j][1], c.v.u, c.v.l, zim);
            const vec wj = L::splat(c.v.w[j]);
            const vec part = y.y0.re * c.v.tA + y.y1.re * c.v.tB;
            value = part * wj + value;
            const typename L::Partials g =
                c.solve_partials ? typename L::Partials(y, c.v.u, c.v.l, c.v.tA, c.v.tB)
                                 : typename L::Partials(zero);
            const auto& d = c.lanes[j];
            for (int l = 0; l < M; ++l) {
                const vec solve =
                    (((g.pos_a * d.pos_a[l] + g.pos_b * d.pos_b[l]) + g.width * d.width[l]) +
                     g.u * d.u[l]) +
                    g.l * d.l[l];
                const vec S = solve + (y.y0.re * d.tA[l] + y.y1.re * d.tB[l]);
                acc[l] = (S * wj + part * d.w[l]) + acc[l];
            }
        }
        for (size_t b = 0; b < W && i0 + b < x.size(); ++b) {
            Dual<M>& r = out[i0 + b];
            r[0] = value[b];
            for (int l = 0; l < M; ++l) r[l + 1] = acc[l][b];
        }
    }
}

template <int M>
[[gnu::target("avx512f")]] void deriv_blocks_avx512(const DerivSetup<M>& c,
                                                    std::span<const double> x, Dual<M>* out) {
    deriv_blocks<M, 8>(c, x, out);
}
template <int M>
[[gnu::target("avx2")]] void deriv_blocks_avx2(const DerivSetup<M>& c, std::span<const double> x,
                                               Dual<M>* out) {
    deriv_blocks<M, 4>(c, x, out);
}
template <int M>
void deriv_blocks_sse2(const DerivSetup<M>& c, std::span<const double> x, Dual<M>* out) {
    deriv_blocks<M, 2>(c, x, out);
}

// The derivative path: the values are those of value_spectrum; the partials
// of each solve come from TwoStateLanes::Partials, chained to the
// parameters through the partials of its inputs (positions, half width,
// rates), and the rest runs the dual operations partial by partial.
template <int M>
void deriv_spectrum(const relax::Consts& k, std::span<const double> x, std::span<const Dual<M>> p,
                    Dual<M>* out) {
    using R = Dual<M>;
    const Scalars<R> s(k, p);
    DerivSetup<M> c;
    for (size_t j = 0; j < 6; ++j) {
        const R pos_a = Scalars<R>::position(k, p, 0, j), pos_b = Scalars<R>::position(k, p, 1, j);
        c.v.a[j][0] = PlainComplex(s.half_width.value(), pos_a.value());
        c.v.a[j][1] = PlainComplex(s.half_width.value(), pos_b.value());
        c.v.w[j] = s.w[j].value();
        auto& d = c.lanes[j];
        for (int l = 0; l < M; ++l) {
            d.pos_a[l] = pos_a[l + 1];
            d.pos_b[l] = pos_b[l + 1];
            d.width[l] = s.half_width[l + 1];
            d.u[l] = s.omega_ab[l + 1];
            d.l[l] = s.omega_ba[l + 1];
            d.tA[l] = s.tA[l + 1];
            d.tB[l] = s.tB[l + 1];
            d.w[l] = s.w[j][l + 1];
            c.solve_partials = c.solve_partials || d.pos_a[l] != 0.0 || d.pos_b[l] != 0.0 ||
                               d.width[l] != 0.0 || d.u[l] != 0.0 || d.l[l] != 0.0;
        }
    }
    c.v.u = s.omega_ab.value();
    c.v.l = s.omega_ba.value();
    c.v.tA = s.tA.value();
    c.v.tB = s.tB.value();
    if (machine_vector_lanes() == 8)
        deriv_blocks_avx512<M>(c, x, out);
    else if (machine_vector_lanes() == 4)
        deriv_blocks_avx2<M>(c, x, out);
    else
        deriv_blocks_sse2<M>(c, x, out);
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
    deriv_spectrum<M>(relax::consts(isotope), x, p, out);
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
