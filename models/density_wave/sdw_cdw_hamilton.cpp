/*
 * Computes the spectrum, partial derivatives, starting values, velocity range and graphs of the
 * density wave built from Hamiltonian lines. For each wave point calc forms field, coupling and
 * shift, solves for the eight lines and adds their profiles to out. calcDual takes the same path
 * but runs the solver on a small dual type of its own, then multiplies the line sums by the
 * partials of the model's parameters. What is the same for all wave points is formed once in
 * HamiltonCall.
 */
#include "models/density_wave/sdw_cdw_hamilton.h"

#include <algorithm>
#include <array>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/density_wave/density_wave_kernel.h"
#include "models/density_wave/hamilton_line_sums.h"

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
        // Only θ is converted to radians here; φ and γ go on to the solver as stored.
        const S theta_rad = p[T::iTheta] * pi / 180.0;
        cos_theta = cos(theta_rad);
        sin_theta = sin(theta_rad);
        phi = p[T::iPhi];
        eta = p[T::iEta];
        gamma = p[T::iGammaRay];
        kappa = 2.0 / p[T::iGamma];
        // Dividing by n turns the sum over wave points into a mean: I = 1, n = 100 and Γ = 0.25
        // give κ = 8 and area_kappa = 0.08.
        area_kappa = (p[T::iI] / n) * kappa;
        alpha = p[T::iAlpha];
    }
};

}  // namespace

void SDW_CDW_Hamilton::calc(std::span<const double> x, std::span<const double> p,
                            double* out) const {
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    // The output is zeroed before this test, so without wave points the spectrum is zero and the
    // division by n is not reached.
    if (n < 1) return;
    const Isotope& iso = bound(isotope);
    const HamiltonCall<double> call(p, n);
    const double psi_rad = p[iPsi] * pi / 180.0;
    for (int i = 0; i < n; ++i) {
        const WaveQuantities<double, T> w(p, WavePointAt(i, n), psi_rad);
        HamiltonLines<double> lines;
        hamilton_lines(lines, iso, w.coupling, w.H, call.cos_theta, call.sin_theta, call.phi,
                       call.eta, call.gamma);
        add_hamilton_lines(x, lines, w.delta, call.area_kappa, call.kappa, call.alpha, out);
    }
}

// The line sums of hamilton_line_sums.h. The solver's inputs Q and H change
// per wave point and enter densely with δ; the angles, η and γ are fixed per
// call and enter through their sparse partials, those without any left out.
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
    // The solver inputs are seeded as independent variables from their values alone; their
    // partials in the model's parameters come back through the sparse lists once the lines are
    // summed.
    const D11 cos_theta = D11::variable(call.cos_theta.value(), inCos);
    const D11 sin_theta = D11::variable(call.sin_theta.value(), inSin);
    const D11 phi = D11::variable(call.phi.value(), inPhi);
    const D11 eta = D11::variable(call.eta.value(), inEta);
    const D11 gamma = D11::variable(call.gamma.value(), inGamma);
    // The solver inputs with partials, in input order: Q and H, then those of
    // the call's with any (with selected partials, often none of them).
    const std::array<const SparseGrad<M>*, hamilton_inputs> d_all = {
        nullptr, nullptr, &d_cos, &d_sin, &d_phi, &d_eta, &d_gamma};
    std::array<const SparseGrad<M>*, hamilton_inputs> d_in{};
    int input[hamilton_inputs] = {inQ, inH};
    int used = 2;
    // Compacted so that input[m] and d_in[m] describe the same input. If θ alone carries a partial
    // and equals 0, cosθ has no non-zero one: input starts {inQ, inH, inSin} and used is 3.
    for (int m = inCos; m < hamilton_inputs; ++m)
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
        hamilton_line_sums(x, lines, w.delta.value(), area_kappa, kappa, alpha, input, used,
                           [&](size_t j, const HamiltonPointSums& s) {
                               D& o = out[j];
                               // a_in follows the order of input, so entry 0 belongs to the
                               // coupling and entry 1 to H. Their partials change with the wave
                               // point, which is why d_in holds null there and the loop below
                               // starts at 2.
                               accumulate(o, s.t, s.a_delta, w.delta, s.a_in[0], w.coupling,
                                          s.a_in[1], w.H);
                               for (int m = 2; m < used; ++m) d_in[m]->add_to(o, s.a_in[m]);
                               d_area_kappa.add_to(o, s.s_area);
                               d_kappa.add_to(o, s.s_kappa);
                               d_alpha.add_to(o, s.s_alpha);
                           });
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
    // At ψ = 90 the harmonic δ₂·sin(2qx + ψ) is a cosine: δ₂ at qx = 0, where the h₁ wave
    // vanishes, and −δ₂ at qx = π/2, where it crests.
    p[iPsi] = 90;
}

std::pair<double, double> SDW_CDW_Hamilton::calcRange(std::span<const double> p) const {
    // The fixed-size subspans need all 29 parameters present, as the last one ends at index 28.
    return sdw_range(bound(isotope), p[iDelta0], p[iQ0], p[iH0], p[iGamma],
                     p.subspan<iH1, wave_harmonics>(), p.subspan<iD2, wave_harmonics>());
}

void SDW_CDW_Hamilton::extraGraph(size_t index, std::span<const double> p, span2d covariance,
                                  std::vector<double>& x, std::vector<double>& y,
                                  std::vector<double>& err) const {
    getGraph(graph_args, index, x, y, err, covariance, p[iH0], p.subspan<iH1, wave_harmonics>(),
             p[iPsi], p.subspan<iD2, wave_harmonics>());
}

// The header declares these instantiations extern, so they have to be defined here for other
// sources to link.
template void SDW_CDW_Hamilton::calcDual<SDW_CDW_Hamilton::N>(std::span<const double>,
                                                              std::span<const Dual<N>>,
                                                              Dual<N>*) const;
template class SubSpecImpl<SDW_CDW_Hamilton>;
template class SelectedDerivs<SDW_CDW_Hamilton>;

}  // namespace ost
