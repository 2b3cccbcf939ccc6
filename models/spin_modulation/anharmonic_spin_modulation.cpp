/*
 * Builds a spectrum from one sextet per sampled point of an anharmonic wave, with field,
 * quadrupole shift and second-order correction all following the local spin angle. Each point
 * needs only sn from the elliptic functions: WavePoint squares it, derives the two angular factors
 * and hands four line quantities to the sextet kernel. The value and derivative paths use the same
 * WavePoint, and the graphs and the range repeat its field law through their own helpers or
 * bounds.
 */
#include "models/spin_modulation/anharmonic_spin_modulation.h"

#include <algorithm>
#include <cmath>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/spin_modulation/spin_modulation_kernel.h"

namespace ost {

namespace {

using namespace spin_modulation_detail;
using T = AnharmonicSpinModulation;

// The quantities of one wave point from s = sn(t, |m|), on double or
// Dual<M>; gk = g_ex·κ of the isotope.
template <class S>
struct WavePoint {
    S eps, H, ap, am;

    WavePoint(std::span<const S> p, const S& sn, bool easy_axis, double gk) {
        const S s2 = sn * sn;
        S P, G;
        // Here cosϑ is sn for the easy axis and cn for the easy plane, and cn² = 1 − sn² makes cn
        // itself unnecessary. At sn = 0 the easy axis gives P = −0.5, G = 1, while the easy plane
        // gives P = 1, G = 0.
        if (easy_axis) {
            P = 1.5 * s2 - 0.5;
            G = 1.0 - s2;
        } else {
            G = s2;
            P = 1.0 - 1.5 * s2;
        }
        H = p[T::iHis] + p[T::iHan] * P;
        S J = 0.0;
        // J divides by the signed field, so it changes sign with H; the guard compares the bare
        // value and leaves J and its derivatives at zero for H = 0.
        if (value_of(H) != 0) J = (3.0 * (p[T::iEpsQ] * p[T::iEpsQ])) / (gk * H) * G;
        // At G = 1 the shifts are a₊ = 0.125·J and a₋ = −0.125·J; at G = 0 both vanish, as J
        // itself carries the factor G.
        ap = (1.0 - 0.875 * G) * J;
        am = (1.0 - 1.125 * G) * J;
        eps = p[T::iEpsLat] * P + p[T::iEpsMagn];
    }
};

}  // namespace

void AnharmonicSpinModulation::calc(std::span<const double> x, std::span<const double> p,
                                    double* out) const {
    // Clearing comes first because add_sextet accumulates into the output over the loop.
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    if (n < 1) return;
    const SextetCall<double> call = sextet_call_of<T>(p, n);
    const double gk = g_kappa(bound(isotope));
    const bool easy_axis = p[iM] >= 0;
    const EllipticPeriod period(easy_axis ? p[iM] : -p[iM]);
    const double q = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        const double sn = period.at(i * q - 0.5).sn;
        const WavePoint<double> w(p, sn, easy_axis, gk);
        add_sextet(x, isotope, p[iDelta], call, w.eps, w.H, w.ap, w.am, out);
    }
}

template <int M>
void AnharmonicSpinModulation::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                        Dual<M>* out) const {
    using D = Dual<M>;
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    const SextetChain<M> chain(isotope, p[iDelta], sextet_call_of<T>(p, n));
    const double gk = g_kappa(bound(isotope));
    const EllipticSlope slope(p[iM].value());
    const double q = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        const double t = i * q - 0.5;
        const EllipticSlope::Values e = slope.at(t);
        // Attaching the slope in m to sn is enough for the whole chain, as H, ε, a₊ and a₋ all
        // depend on m through sn alone.
        const D s = elliptic_at(e.sn, e.dsn, p[iM]);
        const WavePoint<D> w(p, s, slope.easyAxis(), gk);
        chain.add(x, w.eps, w.H, w.ap, w.am, out);
    }
}

void AnharmonicSpinModulation::initialGuess(const SpectrumEstimate& estimate,
                                            std::span<double> p) const {
    p[iHis] = sextet_guess<T>(isotope, estimate, p);
}

std::pair<double, double> AnharmonicSpinModulation::calcRange(std::span<const double> p) const {
    // Since P lies between −0.5 and 1, |εlat| and |Han| bound the sizes of their varying terms.
    return sextet_range(isotope, p[iDelta], p[iEpsMagn] + std::abs(p[iEpsLat]),
                        p[iHis] + std::abs(p[iHan]), sextet_margin<T>(p));
}

void AnharmonicSpinModulation::extraGraph(size_t index, std::span<const double> p,
                                          span2d /*covariance*/, std::vector<double>& x,
                                          std::vector<double>& y, std::vector<double>& err) const {
    if (index == 1)
        anharmonic_angle_profile(DPoints, WaveView, p[iM], x, y, err);
    else if (index == 2)
        field_histogram(qxPoints, HPoints, DPoints, anharmonic_field(p[iM], p[iHis], p[iHan]), x, y,
                        err);
}

template void AnharmonicSpinModulation::calcDual<AnharmonicSpinModulation::N>(
    std::span<const double>, std::span<const Dual<N>>, Dual<N>*) const;
template class SubSpecImpl<AnharmonicSpinModulation>;
template class SelectedDerivs<AnharmonicSpinModulation>;

}  // namespace ost
