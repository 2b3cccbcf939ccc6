// The closed-form two-site exchange line of the two-state doublet and
// sextet. A pair of lines, site A's at c + t and site B's at c − t, half
// width w, correlation time τ = 1/(kA + kB) and population difference
// p = pA − pB gives at the point x, with a = c − x,
//
//   P = τ·(w² − a² + t²) + w,  Q = τ·(a − p·t),  R = a·(1 + 2·τ·w) + p·t
//   S = w·((1 + τ·w)·P + Q·R)/(P² + R²),
//
// w times the real part of the summed components of M⁻¹·(pA, pB) for the
// 2×2 exchange matrix M; its integral over x is π·w for every rate.
#pragma once

#include "core/numeric/dual.h"

namespace ost {

// The per-call parts of one pair, on double or Dual<N>.
template <class R>
struct ExchangePair {
    R c, t, w, tau;
    R w2, t2, pt, one_tau_w, one_2tau_w;

    ExchangePair(const R& centre, const R& half_sep, const R& half_width, const R& corr_time,
                 const R& pop_diff)
        : c(centre),
          t(half_sep),
          w(half_width),
          tau(corr_time),
          w2(half_width * half_width),
          t2(half_sep * half_sep),
          pt(pop_diff * half_sep),
          one_tau_w(1.0 + corr_time * half_width),
          one_2tau_w(1.0 + 2.0 * corr_time * half_width) {}

    // The pair of site A's line at a and site B's at b.
    static ExchangePair of_sites(const R& a, const R& b, const R& half_width, const R& corr_time,
                                 const R& pop_diff) {
        return ExchangePair((a + b) / 2.0, (a - b) / 2.0, half_width, corr_time, pop_diff);
    }

    R at(double x) const {
        const R a = c - x;
        const R P = tau * ((w2 - a * a) + t2) + w;
        const R Q = tau * (a - pt);
        const R Rr = a * one_2tau_w + pt;
        return w * (one_tau_w * P + Q * Rr) / (P * P + Rr * Rr);
    }
};

}  // namespace ost
