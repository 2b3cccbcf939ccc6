// The line sums of the wave types with a Hamiltonian (the density wave's and
// the spin modulations'): the eight lines of hamilton_lines at one wave
// point, shifted by δ, each a pseudo-Voigt line of area factor w_k·(A·κ)
// (A·κ that of a line of unit intensity), κ = 2/Γ and α.
//
// Derivative paths run the solver on Dual<11> in its seven inputs (Q, H,
// cosθ, sinθ, φ, η, γ), whatever the model's dual size. Per x point the
// profile's ∂S/∂u and ∂S/∂α give the coefficient of each quantity's
// partials, for line k at P = δ + p_k with u = (x − P)·κ:
//
//   term' = S·(A·κ)·w_k' + S·w_k·(A·κ)' + w_k·A·κ·(S_u·((x − P)·κ' − κ·(δ' + p_k')) + S_α·α'),
//
// p_k' and w_k' the solver's partials in its inputs times the inputs'
// partials. Which quantities carry partials, and how they enter a record,
// is the model's: it receives the sums of each x point.
#pragma once

#include <cstddef>
#include <span>

#include "core/numeric/dual.h"
#include "core/subspec/pseudo_voigt.h"
#include "models/hamilton/hamilton_lines.h"

namespace ost::density_wave_detail {

// The solver's inputs, in the slots of its Dual<11> on the derivative paths.
enum HamiltonInput { inQ, inH, inCos, inSin, inPhi, inEta, inGamma, hamilton_inputs };

// Adds the eight lines to out at every x point (the value path).
inline void add_hamilton_lines(std::span<const double> x, const HamiltonLines<double>& lines,
                               double delta, double area_kappa, double kappa, double alpha,
                               double* out) {
    double pos[8], line_area_kappa[8];
    for (int k = 0; k < 8; ++k) {
        pos[k] = lines[k].position + delta;
        line_area_kappa[k] = lines[k].intensity * area_kappa;
    }
    for (size_t j = 0; j < x.size(); ++j) {
        double t = 0;
        for (int k = 0; k < 8; ++k)
            t += line_area_kappa[k] * pseudo_voigt_value((x[j] - pos[k]) * kappa, alpha);
        out[j] += t;
    }
}

// What the eight lines give at one x point: the value t and the
// coefficients of the partials of δ, of the used solver inputs (in the
// order the caller listed them), of A·κ, κ and α.
struct HamiltonPointSums {
    double t, a_delta, s_area, s_kappa, s_alpha;
    const double* a_in;
};

// The sums of the eight lines at every x point of a derivative path, handed
// to emit(j, sums) in x order. input[0 … used) are the solver inputs whose
// partials the model chains (the others add nothing).
template <class Emit>
inline void hamilton_line_sums(std::span<const double> x, const HamiltonLines<Dual<11>>& lines,
                               double delta, double area_kappa, double kappa, double alpha,
                               const int* input, int used, Emit&& emit) {
    double pos[8], weight[8], line_area_kappa[8];
    double dpos[8][hamilton_inputs], dweight[8][hamilton_inputs];
    for (int k = 0; k < 8; ++k) {
        pos[k] = lines[k].position.value() + delta;
        weight[k] = lines[k].intensity.value();
        line_area_kappa[k] = weight[k] * area_kappa;
        for (int m = 0; m < used; ++m) {
            dpos[k][m] = lines[k].position.deriv(input[m] + 1);
            dweight[k][m] = lines[k].intensity.deriv(input[m] + 1);
        }
    }
    for (size_t j = 0; j < x.size(); ++j) {
        double t = 0, a_delta = 0, s_area = 0, s_kappa = 0, s_alpha = 0;
        double a_in[hamilton_inputs] = {};
        for (int k = 0; k < 8; ++k) {
            const double dx = x[j] - pos[k];
            const auto [s, s_u, s_a] = pseudo_voigt_terms(dx * kappa, alpha);
            t += line_area_kappa[k] * s;
            const double c_pos = -(line_area_kappa[k] * s_u * kappa);
            const double c_weight = area_kappa * s;
            a_delta += c_pos;
            for (int m = 0; m < used; ++m) a_in[m] += c_pos * dpos[k][m] + c_weight * dweight[k][m];
            s_area += weight[k] * s;
            s_kappa += line_area_kappa[k] * s_u * dx;
            s_alpha += line_area_kappa[k] * s_a;
        }
        emit(j, HamiltonPointSums{t, a_delta, s_area, s_kappa, s_alpha, a_in});
    }
}

}  // namespace ost::density_wave_detail
