#include "models/density_wave/sdw_cdw_hamilton.h"

#include <algorithm>
#include <array>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/density_wave/density_wave_kernel.h"

namespace ost {

namespace {

using namespace density_wave_detail;
using T = SDW_CDW_Hamilton;

// What a call fixes: the angles of the field and the beam, η, the area
// factor A·κ of a line of unit intensity (A = I/qxPoints, κ = 2/Γ), κ and α.
template <class S>
struct HamiltonCall {
    S cos_theta, sin_theta, phi, eta, gamma, area_kappa, kappa, alpha;

    HamiltonCall(std::span<const S> p, int n) {
        using std::cos;
        using std::sin;
        const S theta_rad = p[T::iTheta] * pi / 180.0;
        cos_theta = cos(theta_rad);
        sin_theta = sin(theta_rad);
        phi = p[T::iPhi];
        eta = p[T::iEta];
        gamma = p[T::iGammaRay];
        kappa = 2.0 / p[T::iGamma];
        area_kappa = (p[T::iI] / n) * kappa;
        alpha = p[T::iAlpha];
    }
};

// The solver's inputs, in the slots of its Dual<11> in the derivative path.
enum SolverInput { inQ, inH, inCos, inSin, inPhi, inEta, inGamma, solver_inputs };

}  // namespace

void SDW_CDW_Hamilton::calc(std::span<const double> x, std::span<const double> p,
                            double* out) const {
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    if (n < 1) return;
    const Isotope& iso = bound(isotope);
    const HamiltonCall<double> call(p, n);
    const double psi_rad = p[iPsi] * pi / 180.0;
    for (int i = 0; i < n; ++i) {
        const WaveQuantities<double, T> w(p, WavePointAt(i, n), psi_rad);
        HamiltonLines<double> lines;
        hamilton_lines(lines, iso, w.coupling, w.H, call.cos_theta, call.sin_theta, call.phi,
                       call.eta, call.gamma);
        double pos[8], area_kappa[8];
        for (int k = 0; k < 8; ++k) {
            pos[k] = lines[k].position + w.delta;
            area_kappa[k] = lines[k].intensity * call.area_kappa;
        }
        for (size_t j = 0; j < x.size(); ++j) {
            double t = 0;
            for (int k = 0; k < 8; ++k)
                t += area_kappa[k] * pseudo_voigt_value((x[j] - pos[k]) * call.kappa, call.alpha);
            out[j] += t;
        }
    }
}

// Line k at P = δ + p_k with the term w_k·(A·κ)·S(u, α), u = (x − P)·κ:
//   term' = S·(A·κ)·w_k' + S·w_k·(A·κ)' + w_k·A·κ·(S_u·((x − P)·κ' − κ·(δ' + p_k')) + S_α·α'),
// where p_k' and w_k' are the solver's partials in its seven inputs times
// the inputs' partials: Q and H per wave point, the angles and η per call.
// The solver thus runs on Dual<11> (seven slots used), whatever M is.
template <int M>
void SDW_CDW_Hamilton::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                Dual<M>* out) const {
    using D = Dual<M>;
    using D11 = Dual<11>;
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    const Isotope& iso = bound(isotope);
    const HamiltonCall<D> call(p, n);
    const SparseGrad<M> d_cos(call.cos_theta), d_sin(call.sin_theta), d_phi(call.phi),
        d_eta(call.eta), d_gamma(call.gamma), d_area_kappa(call.area_kappa), d_kappa(call.kappa),
        d_alpha(call.alpha);
    const double area_kappa = call.area_kappa.value();
    const double kappa = call.kappa.value();
    const double alpha = call.alpha.value();
    const D11 cos_theta = D11::variable(call.cos_theta.value(), inCos);
    const D11 sin_theta = D11::variable(call.sin_theta.value(), inSin);
    const D11 phi = D11::variable(call.phi.value(), inPhi);
    const D11 eta = D11::variable(call.eta.value(), inEta);
    const D11 gamma = D11::variable(call.gamma.value(), inGamma);
    // The solver inputs with partials, in input order: Q and H, then those of
    // the call's with any (with selected partials, often none of them).
    const std::array<const SparseGrad<M>*, solver_inputs> d_all = {
        nullptr, nullptr, &d_cos, &d_sin, &d_phi, &d_eta, &d_gamma};
    std::array<const SparseGrad<M>*, solver_inputs> d_in{};
    int input[solver_inputs] = {inQ, inH};
    int used = 2;
    for (int m = inCos; m < solver_inputs; ++m)
        if (d_all[m]->count > 0) {
            d_in[used] = d_all[m];
            input[used++] = m;
        }

    const D psi_rad = p[iPsi] * pi / 180.0;
    for (int i = 0; i < n; ++i) {
        const WaveQuantities<D, T> w(p, WavePointAt(i, n), psi_rad);
        HamiltonLines<D11> lines;
        hamilton_lines<11>(lines, iso, D11::variable(w.coupling.value(), inQ),
                           D11::variable(w.H.value(), inH), cos_theta, sin_theta, phi, eta, gamma);
        double pos[8], weight[8], line_area_kappa[8];
        double dpos[8][solver_inputs], dweight[8][solver_inputs];
        for (int k = 0; k < 8; ++k) {
            pos[k] = lines[k].position.value() + w.delta.value();
            weight[k] = lines[k].intensity.value();
            line_area_kappa[k] = weight[k] * area_kappa;
            for (int m = 0; m < used; ++m) {
                dpos[k][m] = lines[k].position.deriv(input[m] + 1);
                dweight[k][m] = lines[k].intensity.deriv(input[m] + 1);
            }
        }
        for (size_t j = 0; j < x.size(); ++j) {
            double t = 0, a_delta = 0, s_area = 0, s_kappa = 0, s_alpha = 0;
            double a_in[solver_inputs] = {};
            for (int k = 0; k < 8; ++k) {
                const double dx = x[j] - pos[k];
                const auto [s, s_u, s_a] = pseudo_voigt_terms(dx * kappa, alpha);
                t += line_area_kappa[k] * s;
                const double c_pos = -(line_area_kappa[k] * s_u * kappa);
                const double c_weight = area_kappa * s;
                a_delta += c_pos;
                for (int m = 0; m < used; ++m)
                    a_in[m] += c_pos * dpos[k][m] + c_weight * dweight[k][m];
                s_area += weight[k] * s;
                s_kappa += line_area_kappa[k] * s_u * dx;
                s_alpha += line_area_kappa[k] * s_a;
            }
            D& o = out[j];
            accumulate(o, t, a_delta, w.delta, a_in[0], w.coupling, a_in[1], w.H);
            for (int m = 2; m < used; ++m) d_in[m]->add_to(o, a_in[m]);
            d_area_kappa.add_to(o, s_area);
            d_kappa.add_to(o, s_kappa);
            d_alpha.add_to(o, s_alpha);
        }
    }
}

void SDW_CDW_Hamilton::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    std::fill(p.begin(), p.end(), 0.0);
    const WaveGuess g = density_wave_guess(bound(isotope), estimate);
    p[iI] = 1;
    p[iGammaRay] = magic_angle_deg;
    p[iDelta0] = g.delta0;
    p[iGamma] = 2.5 * natural_width_or_default(isotope);
    p[iH1] = g.h1;
    p[iPsi] = 90;
}

std::pair<double, double> SDW_CDW_Hamilton::calcRange(std::span<const double> p) const {
    return sdw_range(bound(isotope), p[iDelta0], p[iQ0], p[iH0], p[iGamma],
                     p.subspan<iH1, wave_harmonics>(), p.subspan<iD2, wave_harmonics>());
}

void SDW_CDW_Hamilton::extraGraph(size_t index, std::span<const double> p, span2d covariance,
                                  std::vector<double>& x, std::vector<double>& y,
                                  std::vector<double>& err) const {
    getGraph(graph_args, index, x, y, err, covariance, p[iH0], p.subspan<iH1, wave_harmonics>(),
             p[iPsi], p.subspan<iD2, wave_harmonics>());
}

template void SDW_CDW_Hamilton::calcDual<SDW_CDW_Hamilton::N>(std::span<const double>,
                                                              std::span<const Dual<N>>,
                                                              Dual<N>*) const;
template class SubSpecImpl<SDW_CDW_Hamilton>;
template class SelectedDerivs<SDW_CDW_Hamilton>;

}  // namespace ost
