// The line sums of the spin-modulation types at one wave point, on plain
// numbers (value paths) and with the chain rule (derivative paths). Included
// only by this folder's sources.
//
// A wave point contributes a pseudo-Voigt sextet (the sextet types), the
// eight lines of the hyperfine Hamiltonian (the Hamiltonian types) or one
// line (the NMR types). The derivative paths follow the density waves
// (density_wave_kernel.h): the quantities of a wave point are formed on
// Dual<N> once per wave point, the line profiles on plain numbers per x
// point, and the chain rule on scalars: per x point the profile's ∂S/∂u and
// ∂S/∂α give one coefficient per dual quantity, whose few non-zero partials
// (SparseGrad) then enter. The value parts come from the same plain
// operations as the value paths (pseudo_voigt_terms gives the bits of
// pseudo_voigt_value), so calcDerivs agrees with calc to the bit.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "core/numeric/dual.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/pv_sextet.h"
#include "core/subspec/sub_spec_impl.h"
#include "models/density_wave/density_wave.h"
#include "models/density_wave/density_wave_kernel.h"
#include "models/density_wave/hamilton_line_sums.h"
#include "models/hamilton/hamilton.h"
#include "models/hamilton/hamilton_lines.h"
#include "models/spin_modulation/spin_modulation.h"

namespace ost::spin_modulation_detail {

using density_wave_detail::add_hamilton_lines;
using density_wave_detail::bound;
using density_wave_detail::hamilton_line_sums;
using density_wave_detail::HamiltonPointSums;
using density_wave_detail::pi;
using density_wave_detail::SparseGrad;
using density_wave_detail::value_of;

inline constexpr double deg = 0.017453292519943295;  // π/180

// An elliptic function at a wave point: on the value path its value, on the
// derivative path with the partials slope·m′ (slope its derivative in m).
inline double elliptic_at(double f, double /*slope*/, double /*m*/) { return f; }
template <int N>
Dual<N> elliptic_at(double f, double slope, const Dual<N>& m) {
    Dual<N> r = m * slope;
    r[0] = f;
    return r;
}

// √v, with the partials 0 where v is exactly 0 (there the magnitude of a
// vector has no slope; 0 is the mean of its one-sided slopes).
inline double magnitude_sqrt(double v) { return std::sqrt(v); }
template <int N>
Dual<N> magnitude_sqrt(const Dual<N>& v) {
    return v.value() == 0 ? Dual<N>(0.0) : sqrt(v);
}

// The order in which the six lines of a sextet are summed: 2, 1, 3, 4, 5, 6.
inline constexpr std::array<int, 6> sextet_order = {1, 0, 2, 3, 4, 5};
// Pair of each sextet line: outer, middle, inner, inner, middle, outer.
inline constexpr std::array<int, 6> sextet_pair = {0, 1, 2, 2, 1, 0};

// What a call of a sextet type fixes, on double or Dual<N>: per line pair
// the area factor w·κ (w the pair's area per line and wave point, the six
// adding up to I/n) and κ = 2/width with the widths Γ₁, Γ₁·(Γ₂/Γ₁),
// Γ₁·(Γ₃/Γ₁), and α.
template <class S>
struct SextetCall {
    std::array<S, 3> area_kappa, kappa;
    S alpha;

    SextetCall(const S& I, const S& r2, const S& r3, const S& G1, const S& g2, const S& g3,
               const S& a, int n)
        : alpha(a) {
        const S w = (I * 0.5) / (n * ((1.0 + r2) + r3));
        const std::array<S, 3> weight = {w, w * r2, w * r3};
        const std::array<S, 3> width = {G1, g2 * G1, g3 * G1};
        for (int c = 0; c < 3; ++c) {
            kappa[c] = 2.0 / width[c];
            area_kappa[c] = weight[c] * kappa[c];
        }
    }
};

// The call constants of a sextet type T from its parameters.
template <class T, class S>
SextetCall<S> sextet_call_of(std::span<const S> p, int n) {
    return {p[T::iI],      p[T::iI2],     p[T::iI3],    p[T::iGamma1],
            p[T::iGamma2], p[T::iGamma3], p[T::iAlpha], n};
}

// The margin of the range of a sextet type T: 12 times its largest width,
// of Γ₁, Γ₁·(Γ₂/Γ₁) and Γ₁·(Γ₃/Γ₁).
template <class T>
double sextet_margin(std::span<const double> p) {
    const double G1 = p[T::iGamma1];
    return 12 *
           std::max({std::abs(G1), std::abs(G1 * p[T::iGamma2]), std::abs(G1 * p[T::iGamma3])});
}

// g_ex·κ of the second-order quadrupole shift.
inline double g_kappa(const Isotope& iso) { return iso.g_ex * iso.velocity_per_field; }

// The starting values a sextet type T shares: I = 1, intensities 2/3 and
// 1/3, δ from the estimate, Γ₁ = 2.5·Γτ, width ratios 1, the rest 0. Gives
// the estimate's field for the type to place.
template <class T>
double sextet_guess(const Isotope* iso, const SpectrumEstimate& estimate, std::span<double> p) {
    std::fill(p.begin(), p.end(), 0.0);
    const WaveGuess g = density_wave_guess(bound(iso), estimate);
    p[T::iI] = 1;
    p[T::iI2] = 2.0 / 3.0;
    p[T::iI3] = 1.0 / 3.0;
    p[T::iDelta] = g.delta0;
    p[T::iGamma1] = 2.5 * natural_width_or_default(iso);
    p[T::iGamma2] = 1;
    p[T::iGamma3] = 1;
    return g.h1;
}

// Adds a wave point's sextet, lines at sextet_lines(δ, ε, H, a₊, a₋), to out
// at every x point (the value path of SextetChain::add).
inline void add_sextet(std::span<const double> x, const Isotope* iso, double delta,
                       const SextetCall<double>& call, double eps, double H, double ap, double am,
                       double* out) {
    const std::array<double, 6> pos = sextet_lines(iso, delta, eps, H, ap, am);
    for (size_t j = 0; j < x.size(); ++j) {
        double t = 0;
        for (int l : sextet_order) {
            const int c = sextet_pair[l];
            t += call.area_kappa[c] *
                 pseudo_voigt_value((x[j] - pos[l]) * call.kappa[c], call.alpha);
        }
        out[j] += t;
    }
}

// The sextet of a derivative path. Per call: δ and the line constants; per
// wave point: ε, H, a₊, a₋ of the line positions (sextet_lines).
template <int N>
class SextetChain {
public:
    SextetChain(const Isotope* iso, const Dual<N>& delta, const SextetCall<Dual<N>>& call)
        : d_delta_(delta),
          d_area_kappa_{SparseGrad<N>(call.area_kappa[0]), SparseGrad<N>(call.area_kappa[1]),
                        SparseGrad<N>(call.area_kappa[2])},
          d_kappa_{SparseGrad<N>(call.kappa[0]), SparseGrad<N>(call.kappa[1]),
                   SparseGrad<N>(call.kappa[2])},
          d_alpha_(call.alpha),
          delta_(delta.value()),
          alpha_(call.alpha.value()),
          iso_(iso) {
        for (int c = 0; c < 3; ++c) {
            area_kappa_[c] = call.area_kappa[c].value();
            kappa_[c] = call.kappa[c].value();
        }
        const double k1 = iso ? iso->sextet_span : 0.0;
        const double k2 = iso ? iso->alpha : 0.0;
        const double k3 = iso ? iso->beta : 0.0;
        const double c1 = 0.5 * k1, c2 = 0.5 * k1 * k2, c3 = 0.5 * k1 * k3;
        slope_H_ = {c1, c2, c3, -c3, -c2, -c1};
    }

    // Adds the wave point's sextet to out at every x point.
    void add(std::span<const double> x, const Dual<N>& eps, const Dual<N>& H, const Dual<N>& ap,
             const Dual<N>& am, Dual<N>* out) const {
        // ∂P/∂ε, ∂P/∂a₊ and ∂P/∂a₋ per line.
        static constexpr std::array<double, 6> sigma = {1, -1, -1, -1, -1, 1};
        static constexpr std::array<double, 6> slope_ap = {1, 0, 0, 0, 0, -1};
        static constexpr std::array<double, 6> slope_am = {0, -1, 1, -1, 1, 0};
        const std::array<double, 6> pos =
            sextet_lines(iso_, delta_, eps.value(), H.value(), ap.value(), am.value());
        const SparseGrad<N> d_eps(eps), d_H(H), d_ap(ap), d_am(am);
        for (size_t j = 0; j < x.size(); ++j) {
            double t = 0, a_delta = 0, a_eps = 0, a_H = 0, a_ap = 0, a_am = 0, s_alpha = 0;
            double s_area[3] = {0, 0, 0}, s_kappa[3] = {0, 0, 0};
            for (int l : sextet_order) {
                const int c = sextet_pair[l];
                const double dx = x[j] - pos[l];
                const auto [s, s_u, s_a] = pseudo_voigt_terms(dx * kappa_[c], alpha_);
                t += area_kappa_[c] * s;
                const double c_pos = -(area_kappa_[c] * s_u * kappa_[c]);
                a_delta += c_pos;
                a_eps += sigma[l] * c_pos;
                a_H += slope_H_[l] * c_pos;
                a_ap += slope_ap[l] * c_pos;
                a_am += slope_am[l] * c_pos;
                s_area[c] += s;
                s_kappa[c] += area_kappa_[c] * s_u * dx;
                s_alpha += area_kappa_[c] * s_a;
            }
            Dual<N>& o = out[j];
            o[0] += t;
            d_delta_.add_to(o, a_delta);
            d_eps.add_to(o, a_eps);
            d_H.add_to(o, a_H);
            d_ap.add_to(o, a_ap);
            d_am.add_to(o, a_am);
            for (int c = 0; c < 3; ++c) {
                d_area_kappa_[c].add_to(o, s_area[c]);
                d_kappa_[c].add_to(o, s_kappa[c]);
            }
            d_alpha_.add_to(o, s_alpha);
        }
    }

private:
    SparseGrad<N> d_delta_;
    std::array<SparseGrad<N>, 3> d_area_kappa_, d_kappa_;
    SparseGrad<N> d_alpha_;
    double delta_, alpha_;
    double area_kappa_[3], kappa_[3];
    std::array<double, 6> slope_H_;
    const Isotope* iso_;
};

// The starting values a Hamiltonian type T shares: I = 1, γ at the magic
// angle, δ from the estimate, Γ = 2.5·Γτ, the rest 0. Gives the estimate's
// field for the type to place.
template <class T>
double hamilton_guess(const Isotope* iso, const SpectrumEstimate& estimate, std::span<double> p) {
    std::fill(p.begin(), p.end(), 0.0);
    const WaveGuess g = density_wave_guess(bound(iso), estimate);
    p[T::iI] = 1;
    p[T::iGammaRay] = magic_angle_deg;
    p[T::iDelta] = g.delta0;
    p[T::iGamma] = 2.5 * natural_width_or_default(iso);
    return g.h1;
}

// What a call of a Hamiltonian type fixes, on double or Dual<N>: the shift,
// the quadrupole coupling, the azimuth, η and the beam angle of the solver,
// the area factor (I/n)·κ of a line of unit intensity, κ = 2/Γ and α.
template <class S>
struct HamiltonCall {
    S delta, Q, phi, eta, gamma, area_kappa, kappa, alpha;
};

// The call constants of a Hamiltonian type T from its parameters, with the
// field's azimuth φ and the gradient's asymmetry η.
template <class T, class S>
HamiltonCall<S> hamilton_call_of(std::span<const S> p, int n, const S& phi, const S& eta) {
    const S kappa = 2.0 / p[T::iGamma];
    return {p[T::iDelta],           p[T::iQ], phi,         eta, p[T::iGammaRay],
            (p[T::iI] / n) * kappa, kappa,    p[T::iAlpha]};
}

// Adds the eight lines of a wave point with the field H along (cosθ, sinθ)
// to out at every x point (the value path of HamiltonChain::add).
inline void add_hamilton(std::span<const double> x, const Isotope& iso,
                         const HamiltonCall<double>& call, double H, double cos_theta,
                         double sin_theta, double* out) {
    HamiltonLines<double> lines;
    hamilton_lines(lines, iso, call.Q, H, cos_theta, sin_theta, call.phi, call.eta, call.gamma);
    add_hamilton_lines(x, lines, call.delta, call.area_kappa, call.kappa, call.alpha, out);
}

// The eight lines of a derivative path (hamilton_line_sums.h). Per wave
// point H, cosθ and sinθ change; every quantity enters through its sparse
// partials.
template <int N>
class HamiltonChain {
public:
    HamiltonChain(const Isotope& iso, const HamiltonCall<Dual<N>>& call)
        : iso_(iso),
          d_delta_(call.delta),
          d_area_kappa_(call.area_kappa),
          d_kappa_(call.kappa),
          d_alpha_(call.alpha),
          d_Q_(call.Q),
          d_phi_(call.phi),
          d_eta_(call.eta),
          d_gamma_(call.gamma),
          Q_(D11::variable(call.Q.value(), inQ)),
          phi_(D11::variable(call.phi.value(), inPhi)),
          eta_(D11::variable(call.eta.value(), inEta)),
          gamma_(D11::variable(call.gamma.value(), inGamma)),
          delta_(call.delta.value()),
          area_kappa_(call.area_kappa.value()),
          kappa_(call.kappa.value()),
          alpha_(call.alpha.value()) {}

    void add(std::span<const double> x, const Dual<N>& H, const Dual<N>& cos_theta,
             const Dual<N>& sin_theta, Dual<N>* out) const {
        HamiltonLines<D11> lines;
        hamilton_lines<11>(lines, iso_, Q_, D11::variable(H.value(), inH),
                           D11::variable(cos_theta.value(), inCos),
                           D11::variable(sin_theta.value(), inSin), phi_, eta_, gamma_);
        const SparseGrad<N> d_H(H), d_cos(cos_theta), d_sin(sin_theta);
        // The inputs with partials, in input order: the others add nothing
        // (with selected partials, often the angles, η and γ).
        const std::array<const SparseGrad<N>*, hamilton_inputs> d_all = {
            &d_Q_, &d_H, &d_cos, &d_sin, &d_phi_, &d_eta_, &d_gamma_};
        std::array<const SparseGrad<N>*, hamilton_inputs> d_in;
        int input[hamilton_inputs];
        int used = 0;
        for (int m = 0; m < hamilton_inputs; ++m)
            if (d_all[m]->count > 0) {
                d_in[used] = d_all[m];
                input[used++] = m;
            }
        hamilton_line_sums(x, lines, delta_, area_kappa_, kappa_, alpha_, input, used,
                           [&](size_t j, const HamiltonPointSums& s) {
                               Dual<N>& o = out[j];
                               o[0] += s.t;
                               d_delta_.add_to(o, s.a_delta);
                               for (int m = 0; m < used; ++m) d_in[m]->add_to(o, s.a_in[m]);
                               d_area_kappa_.add_to(o, s.s_area);
                               d_kappa_.add_to(o, s.s_kappa);
                               d_alpha_.add_to(o, s.s_alpha);
                           });
    }

private:
    using D11 = Dual<11>;
    using enum density_wave_detail::HamiltonInput;

    const Isotope& iso_;
    SparseGrad<N> d_delta_, d_area_kappa_, d_kappa_, d_alpha_;
    SparseGrad<N> d_Q_, d_phi_, d_eta_, d_gamma_;
    D11 Q_, phi_, eta_, gamma_;
    double delta_, area_kappa_, kappa_, alpha_;
};

// One line of an NMR type at x: area factor A·κ at ν with κ = 2/Γ.
inline double nmr_line_value(double x, double nu, double kappa, double area_kappa, double alpha) {
    return pseudo_voigt_value((x - nu) * kappa, alpha) * area_kappa;
}

// The width of an NMR line, held at nmr_min_width from below (a NaN stays).
template <class S>
S nmr_width(const S& width) {
    return value_of(width) < nmr_min_width ? S(nmr_min_width) : width;
}

// The line of a wave point of an NMR type on a derivative path: ν, κ and
// A·κ per wave point, α per call.
template <int N>
void add_nmr_line(std::span<const double> x, const Dual<N>& nu, const Dual<N>& kappa,
                  const Dual<N>& area_kappa, const SparseGrad<N>& d_alpha, double alpha,
                  Dual<N>* out) {
    const SparseGrad<N> d_nu(nu), d_kappa(kappa), d_area_kappa(area_kappa);
    const double v = nu.value(), k = kappa.value(), ak = area_kappa.value();
    for (size_t j = 0; j < x.size(); ++j) {
        const double dx = x[j] - v;
        const auto [s, s_u, s_a] = pseudo_voigt_terms(dx * k, alpha);
        Dual<N>& o = out[j];
        o[0] += s * ak;
        d_area_kappa.add_to(o, s);
        d_kappa.add_to(o, ak * s_u * dx);
        d_nu.add_to(o, -(ak * s_u * k));
        d_alpha.add_to(o, ak * s_a);
    }
}

}  // namespace ost::spin_modulation_detail
