/*
 * Sums the lines of the full hyperfine Hamiltonian over the sampled points of an anharmonic wave.
 * At each point the elliptic functions give the cosine and sine of the field's polar angle,
 * WavePoint derives the signed field from them, and the Hamilton kernel adds the resulting lines
 * to the output. The plain and the Dual path share hamilton_call and WavePoint, so a change to
 * either affects values and derivatives alike.
 */
#include "models/spin_modulation/anharmonic_hamilton.h"

#include <algorithm>
#include <cmath>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/hamilton/hamilton.h"
#include "models/spin_modulation/spin_modulation_kernel.h"

namespace ost {

namespace {

using namespace spin_modulation_detail;
using T = AnharmonicSpinModulationHamilton;

template <class S>
HamiltonCall<S> hamilton_call(std::span<const S> p, int n) {
    // φ and η are passed apart from the parameter span; like the rest of the call they stay fixed
    // along the wave, so this runs once per spectrum.
    return hamilton_call_of<T>(p, n, p[T::iPhi], p[T::iEta]);
}

// The direction and size of the field at a wave point, on double or Dual<M>.
template <class S>
struct WavePoint {
    S cos_theta, sin_theta, H;

    WavePoint(std::span<const S> p, bool easy_axis, const S& sn, const S& cn)
        : cos_theta(easy_axis ? sn : cn), sin_theta(easy_axis ? cn : sn) {
        // The factor equals (3cos²θ − 1)/2 and runs from 1 at θ = 0 to −0.5 at 90°. His = 30 and
        // Han = 2 give 32 and 29. Squaring drops the sign of the sine here, but the kernel still
        // receives the signed value.
        H = p[T::iHis] + p[T::iHan] * (1.0 - 1.5 * (sin_theta * sin_theta));
    }
};

}  // namespace

void AnharmonicSpinModulationHamilton::calc(std::span<const double> x, std::span<const double> p,
                                            double* out) const {
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    if (n < 1) return;
    const Isotope& iso = bound(isotope);
    const HamiltonCall<double> call = hamilton_call(p, n);
    const bool easy_axis = p[iM] >= 0;
    // The period object gets |m|, so the sign of m must be remembered in easy_axis for WavePoint
    // to assign sn and cn.
    const EllipticPeriod period(easy_axis ? p[iM] : -p[iM]);
    const double q = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        const EllipticPeriod::Values e = period.at(i * q - 0.5);
        const WavePoint<double> w(p, easy_axis, e.sn, e.cn);
        add_hamilton(x, iso, call, w.H, w.cos_theta, w.sin_theta, out);
    }
}

template <int M>
void AnharmonicSpinModulationHamilton::calcDual(std::span<const double> x,
                                                std::span<const Dual<M>> p, Dual<M>* out) const {
    using D = Dual<M>;
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    const HamiltonChain<M> chain(bound(isotope), hamilton_call(p, n));
    // Unlike calc, this hands over m with its sign and later asks the slope object which case
    // applies.
    const EllipticSlope slope(p[iM].value());
    const double q = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        const double t = i * q - 0.5;
        const EllipticSlope::Values e = slope.at(t);
        // Both functions need their slope in m, since the cosine and the sine each enter the
        // Hamiltonian as well as the field.
        const D sn = elliptic_at(e.sn, e.dsn, p[iM]);
        const D cn = elliptic_at(e.cn, e.dcn, p[iM]);
        const WavePoint<D> w(p, slope.easyAxis(), sn, cn);
        chain.add(x, w.H, w.cos_theta, w.sin_theta, out);
    }
}

void AnharmonicSpinModulationHamilton::initialGuess(const SpectrumEstimate& estimate,
                                                    std::span<double> p) const {
    p[iHis] = hamilton_guess<T>(isotope, estimate, p);
}

std::pair<double, double> AnharmonicSpinModulationHamilton::calcRange(
    std::span<const double> p) const {
    // With His ≥ 0, as the parameter table demands, |H| cannot exceed His + |Han|, because the
    // anisotropy factor stays between −0.5 and 1.
    return sextet_range(isotope, p[iDelta], p[iQ] / 4, p[iHis] + std::abs(p[iHan]),
                        12 * std::abs(p[iGamma]));
}

void AnharmonicSpinModulationHamilton::extraGraph(size_t index, std::span<const double> p,
                                                  span2d /*covariance*/, std::vector<double>& x,
                                                  std::vector<double>& y,
                                                  std::vector<double>& err) const {
    // An index other than 1 or 2 changes none of the output vectors.
    if (index == 1)
        anharmonic_angle_profile(qxPoints, WaveView, p[iM], x, y, err);
    else if (index == 2)
        field_histogram(qxPoints, HPoints, DPoints, anharmonic_field(p[iM], p[iHis], p[iHan]), x, y,
                        err);
}

template void AnharmonicSpinModulationHamilton::calcDual<AnharmonicSpinModulationHamilton::N>(
    std::span<const double>, std::span<const Dual<N>>, Dual<N>*) const;
template class SubSpecImpl<AnharmonicSpinModulationHamilton>;
template class SelectedDerivs<AnharmonicSpinModulationHamilton>;

}  // namespace ost
