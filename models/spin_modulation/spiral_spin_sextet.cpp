/*
 * Computes the spectrum of a spiral spin structure as a sum of sextets, one for each of the
 * qxPoints wave points. At a point, SpiralPoint gives the field and its orientation, WavePoint
 * turns them into quadrupole terms, and the shared sextet code adds the line to the output. calc
 * and calcDual take the same steps, one on doubles and one on dual numbers that carry derivatives,
 * so a change to one belongs in the other too. What does not depend on the point is worked out
 * before the loop.
 */
#include <algorithm>
#include <cmath>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/spin_modulation/spin_modulation_kernel.h"
#include "models/spin_modulation/spiral_field.h"
#include "models/spin_modulation/spiral_spin.h"

namespace ost {

namespace {

using namespace spin_modulation_detail;
using T = Spiral_Spin_Sextet;

// The quadrupole terms of a wave point with the field f, on double or
// Dual<M>; gk = g_ex·κ.
template <class S>
struct WavePoint {
    S Z, ap, am;

    WavePoint(std::span<const S> p, const SpiralPoint<S, T>& f, double gk) {
        const S C = f.orientation();
        const S& eQ = p[T::iEpsQ];
        S q = 0.0;
        // The test keeps a zero field out of the divisor. At C = 1 q vanishes, and ap and am with
        // it; at C = 0 the factors below are 0.125 and -0.125, so the two terms differ in sign.
        if (value_of(eQ) != 0 && value_of(f.H) != 0) q = (3.0 * (eQ * eQ)) / (gk * f.H) * (1.0 - C);
        Z = (1.5 * C - 0.5) * p[T::iEpsLat];
        ap = (1.0 - 0.875 * (1.0 - C)) * q;
        am = (1.0 - 1.125 * (1.0 - C)) * q;
    }
};

}  // namespace

void Spiral_Spin_Sextet::calc(std::span<const double> x, std::span<const double> p,
                              double* out) const {
    // Cleared before n is checked, because the loop only adds: without wave points the result is a
    // spectrum of zeros.
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    if (n < 1) return;
    const SextetCall<double> call = sextet_call_of<T>(p, n);
    const double gk = g_kappa(bound(isotope));
    const double phase_rad = p[iPhi] * deg;
    for (int i = 0; i < n; ++i) {
        const SpiralPoint<double, T> f(p, phase_rad, i, n);
        const WavePoint<double> w(p, f, gk);
        add_sextet(x, isotope, p[iDelta], call, w.Z, f.H, w.ap, w.am, out);
    }
}

template <int M>
void Spiral_Spin_Sextet::calcDual(std::span<const double> x, std::span<const Dual<M>> p,
                                  Dual<M>* out) const {
    using D = Dual<M>;
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    const SextetChain<M> chain(isotope, p[iDelta], sextet_call_of<T>(p, n));
    const double gk = g_kappa(bound(isotope));
    const D phase_rad = p[iPhi] * deg;
    for (int i = 0; i < n; ++i) {
        const SpiralPoint<D, T> f(p, phase_rad, i, n);
        const WavePoint<D> w(p, f, gk);
        chain.add(x, w.Z, f.H, w.ap, w.am, out);
    }
}

void Spiral_Spin_Sextet::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    p[iH1] = sextet_guess<T>(isotope, estimate, p);
    p[iRatio] = 1;
}

std::pair<double, double> Spiral_Spin_Sextet::calcRange(std::span<const double> p) const {
    return sextet_range(isotope, p[iDelta], p[iEpsLat], spiral_field_of<T>(p).bound(),
                        sextet_margin<T>(p));
}

void Spiral_Spin_Sextet::extraGraph(size_t index, std::span<const double> p, span2d /*covariance*/,
                                    std::vector<double>& x, std::vector<double>& y,
                                    std::vector<double>& err) const {
    spiral_mossbauer_graph(*this, index, p, x, y, err);
}

// The template's body is in this source file, so the size N is instantiated here for its callers.
template void Spiral_Spin_Sextet::calcDual<Spiral_Spin_Sextet::N>(std::span<const double>,
                                                                  std::span<const Dual<N>>,
                                                                  Dual<N>*) const;
template class SubSpecImpl<Spiral_Spin_Sextet>;
template class SelectedDerivs<Spiral_Spin_Sextet>;

}  // namespace ost
