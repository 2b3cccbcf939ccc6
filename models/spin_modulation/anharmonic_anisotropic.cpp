/*
 * Computes a spectrum as a sum of sextets, one for each sampled point of an anharmonic wave, when
 * the field tensor has three unequal components. Control runs from the elliptic functions at a
 * wave point to the spin direction, from there through Orientation and Field to the field vector,
 * and through WavePoint to the line shifts handed to the sextet kernel. The same templates serve
 * plain doubles and Dual numbers, so values and derivatives follow one set of formulas.
 * Orientation is built once per call, while Field and WavePoint are built anew at each wave point.
 */
#include "models/spin_modulation/anharmonic_anisotropic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/selected_derivs_impl.h"
#include "models/spin_modulation/spin_modulation_kernel.h"

namespace ost {

namespace {

using namespace spin_modulation_detail;
using T = AnharmonicSpinModulationAnisotropic;

// What a call fixes, on double or Dual<M>: the rotation of the modulation
// plane into the gradient frame (the rows of n per u₁ and u₃) and the phase.
template <class S>
struct Orientation {
    // The spin has no u₂ component, so the middle column of the rotation matrix is left out. With
    // α = β = γ = 0 only x1 and z3 are 1 and the rest are 0, giving n = (u₁, 0, u₃).
    S x1, x3, y1, y3, z1, z3;  // n = (x1·u₁ + x3·u₃, y1·u₁ + y3·u₃, z1·u₁ + z3·u₃)
    S cpsi, spsi;

    explicit Orientation(std::span<const S> p) {
        using std::cos;
        using std::sin;
        const S a = p[T::iEulerA] * deg, b = p[T::iEulerB] * deg, g = p[T::iEulerG] * deg;
        const S ca = cos(a), sa = sin(a), cb = cos(b), sb = sin(b), cg = cos(g), sg = sin(g);
        const S psi = p[T::iPsi] * deg;
        cpsi = cos(psi);
        spsi = sin(psi);
        x1 = ca * cg - sa * cb * sg;
        x3 = sb * sg;
        y1 = -(ca * sg) - sa * cb * cg;
        y3 = sb * cg;
        z1 = sa * sb;
        z3 = cb;
    }
};

// The field at a wave point from (p, q) = (sn, cn) or (cn, sn).
template <class S>
struct Field {
    S Hx, Hy, Hz;

    Field(std::span<const S> p, const Orientation<S>& o, const S& pp, const S& qq) {
        // This turns (q, p) by ψ within the modulation plane. At ψ = 0 it gives u₁ = q and u₃ = p,
        // and because sn² + cn² = 1 the vector keeps unit length at any ψ.
        const S u1 = pp * o.spsi + qq * o.cpsi;
        const S u3 = pp * o.cpsi - qq * o.spsi;
        Hx = p[T::iHxx] * (o.x1 * u1 + o.x3 * u3);
        Hy = p[T::iHyy] * (o.y1 * u1 + o.y3 * u3);
        Hz = p[T::iHzz] * (o.z1 * u1 + o.z3 * u3);
    }
    S perp2() const { return Hx * Hx + Hy * Hy; }
    S magnitude() const { return magnitude_sqrt(perp2() + Hz * Hz); }
};

// The quantities of one wave point, on double or Dual<M>; gk48 = g_ex·48·κ.
template <class S>
struct WavePoint {
    S eps, H, ap, am;

    WavePoint(std::span<const S> p, const Field<S>& f, double gk48) {
        const S perp2 = f.perp2();
        const S perp = magnitude_sqrt(perp2);
        H = magnitude_sqrt(perp2 + f.Hz * f.Hz);
        S cos_t = 1.0, sin_t = 0.0, J = 0.0;
        // The test looks at the value alone, so a Dual takes the same branch as a double. At zero
        // field the defaults stay: no division takes place, J = 0 makes both a₊ and a₋ vanish, and
        // ε becomes (Qmagn + Q)/4.
        if (value_of(H) != 0) {
            cos_t = f.Hz / H;
            sin_t = perp / H;
            const S& QQ = p[T::iQQ];
            J = (QQ * QQ) / (gk48 * H);
        }
        S sin2phi = 0.0, cos2phi = 1.0;
        if (value_of(perp) != 0) {
            // The double angles come straight from the components, without finding φ itself. For
            // Hx = 3 and Hy = 4, sin2φ = 24/25 = 0.96 and cos2φ = −7/25 = −0.28.
            sin2phi = (2.0 * f.Hx * f.Hy) / perp2;
            cos2phi = (f.Hx * f.Hx - f.Hy * f.Hy) / perp2;
        }
        const S& eta = p[T::iEta];
        const S cos2 = cos_t * cos_t, sin2 = sin_t * sin_t;
        eps = 0.25 * p[T::iQmagn] + 0.125 * p[T::iQ] * (3.0 * cos2 - 1.0 + eta * sin2 * cos2phi);
        const S s1a = 2.0 * eta * cos_t * sin2phi;
        const S s1b = 3.0 * sin2 + (cos2 + 1.0) * eta * cos2phi;
        const S s2a = eta * sin_t * sin2phi;
        const S s2b = cos_t * sin_t * (eta * cos2phi - 3.0);
        // For η = 0 and a field at θ = 90°, S₁ = 9 and S₂ = 0, so a₊ = 1.125·J and a₋ = −1.125·J.
        // Along the z axis only η contributes: S₁ = 4η², S₂ = 0.
        const S S1 = s1a * s1a + s1b * s1b;
        const S S2 = s2a * s2a + s2b * s2b;
        ap = (0.125 * S1 + S2) * J;
        am = (S2 - 0.125 * S1) * J;
    }
};

double g_kappa48(const Isotope& iso) { return iso.g_ex * 48 * iso.velocity_per_field; }

// (p, q) of the spin direction from sn and cn.
template <class S>
std::pair<S, S> spin_pq(bool easy_axis, const S& sn, const S& cn) {
    // Both branches name the pair type explicitly, so the result holds copies and does not refer
    // to the caller's sn and cn.
    return easy_axis ? std::pair<S, S>{sn, cn} : std::pair<S, S>{cn, sn};
}

}  // namespace

void AnharmonicSpinModulationAnisotropic::calc(std::span<const double> x, std::span<const double> p,
                                               double* out) const {
    // The output is cleared before the early return because the sextets are added to it; with no
    // wave points the result is a zero spectrum.
    std::fill(out, out + x.size(), 0.0);
    const int n = qxPoints;
    if (n < 1) return;
    const SextetCall<double> call = sextet_call_of<T>(p, n);
    const Orientation<double> o(p);
    const double gk48 = g_kappa48(bound(isotope));
    const bool easy_axis = p[iM] >= 0;
    // The elliptic functions are taken at |m|; the sign of m survives only in easy_axis, which
    // decides the order of sn and cn.
    const EllipticPeriod period(easy_axis ? p[iM] : -p[iM]);
    const double q = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        // For n = 4 the samples are t = −0.5, −0.25, 0 and 0.25; the end t = 0.5 is not sampled.
        const EllipticPeriod::Values e = period.at(i * q - 0.5);
        const auto [pp, qq] = spin_pq(easy_axis, e.sn, e.cn);
        const WavePoint<double> w(p, Field<double>(p, o, pp, qq), gk48);
        add_sextet(x, isotope, p[iDelta], call, w.eps, w.H, w.ap, w.am, out);
    }
}

template <int M>
void AnharmonicSpinModulationAnisotropic::calcDual(std::span<const double> x,
                                                   std::span<const Dual<M>> p, Dual<M>* out) const {
    using D = Dual<M>;
    std::fill(out, out + x.size(), D());
    const int n = qxPoints;
    if (n < 1) return;
    // Parameters common to all wave points enter the chain once here; inside the loop only the
    // five quantities that change from point to point are passed.
    const SextetChain<M> chain(isotope, p[iDelta], sextet_call_of<T>(p, n));
    const Orientation<D> o(p);
    const double gk48 = g_kappa48(bound(isotope));
    const EllipticSlope slope(p[iM].value());
    const double q = 1.0 / n;
    for (int i = 0; i < n; ++i) {
        const double t = i * q - 0.5;
        const EllipticSlope::Values e = slope.at(t);
        // The slopes in m are joined with the Dual p[iM], so that the dependence of the spin
        // direction on m reaches the field and every line shift. Plain sn and cn would lose that
        // part of the derivative.
        const D sn = elliptic_at(e.sn, e.dsn, p[iM]);
        const D cn = elliptic_at(e.cn, e.dcn, p[iM]);
        const auto [pp, qq] = spin_pq(slope.easyAxis(), sn, cn);
        const WavePoint<D> w(p, Field<D>(p, o, pp, qq), gk48);
        chain.add(x, w.eps, w.H, w.ap, w.am, out);
    }
}

void AnharmonicSpinModulationAnisotropic::initialGuess(const SpectrumEstimate& estimate,
                                                       std::span<double> p) const {
    // Equal components make the tensor isotropic, so the starting field magnitude is the same at
    // every wave point, whatever the angles.
    p[iHxx] = p[iHyy] = p[iHzz] = sextet_guess<T>(isotope, estimate, p);
}

std::pair<double, double> AnharmonicSpinModulationAnisotropic::calcRange(
    std::span<const double> p) const {
    // No component of n exceeds 1 in size, so this is an upper bound on |H| at any orientation.
    // With all three at 33 it gives about 57.2, though each point has 33.
    const double Hm = std::sqrt(p[iHzz] * p[iHzz] + p[iHxx] * p[iHxx] + p[iHyy] * p[iHyy]);
    return sextet_range(isotope, p[iDelta], 4 * p[iQ], Hm, sextet_margin<T>(p));
}

// p(H) over DPoints bins centred on lo + (k + ½)·w: the extremes from DPoints
// samples t = i/DPoints − ½, HPoints samples t = j/HPoints − ½ each in the
// bin its distance from lo falls in (truncated; below bin 1 in bin 0, from
// DPoints on in the last). With every magnitude alike the width is 0 and
// every sample counts in bin 0; a NaN sample counts there too.
void AnharmonicSpinModulationAnisotropic::extraGraph(size_t index, std::span<const double> p,
                                                     span2d /*covariance*/, std::vector<double>& x,
                                                     std::vector<double>& y,
                                                     std::vector<double>& err) const {
    if (index == 1) {
        anharmonic_angle_profile(DPoints, WaveView, p[iM], x, y, err);
        return;
    }
    // Any other index leaves the three output vectors as the caller passed them.
    if (index != 2) return;
    const int bins = DPoints;
    x.assign(bins, 0.0);
    y.assign(bins, 0.0);
    err.clear();
    if (bins < 1) return;
    const Orientation<double> o(p);
    const bool easy_axis = p[iM] >= 0;
    const EllipticPeriod period(easy_axis ? p[iM] : -p[iM]);
    const auto magnitude = [&](double t) {
        const EllipticPeriod::Values e = period.at(t);
        const auto [pp, qq] = spin_pq(easy_axis, e.sn, e.cn);
        return Field<double>(p, o, pp, qq).magnitude();
    };
    double Hmax = 0, Hmin = std::numeric_limits<double>::infinity();
    for (int i = 0; i < bins; ++i) {
        const double H = magnitude(static_cast<double>(i) / bins - 0.5);
        if (H > Hmax) Hmax = H;
        if (H < Hmin) Hmin = H;
    }
    // The margin is a tenth of the spread, and the lower edge stops at 0 since a magnitude cannot
    // be negative. Extremes of 20 and 30 give c = 1 and lo = 19, with the upper edge at 31; 100
    // bins are then 0.12 wide and the first centre is 19.06.
    const double c = 0.1 * (Hmax - Hmin);
    const double lo = std::max(0.0, Hmin - c);
    const double w = (c + Hmax - lo) / bins;
    for (int k = 0; k < bins; ++k) x[k] = k * w + lo + 0.5 * w;
    const double inv_w = 1 / w;
    for (int j = 0; j < HPoints; ++j) {
        const double t = (magnitude(static_cast<double>(j) / HPoints - 0.5) - lo) * inv_w;
        // Zero width makes inv_w infinite and t = 0·∞ a NaN, which the negated comparison sends to
        // bin 0. The limits are applied before the cast, as converting a NaN or an out-of-range
        // double to int is undefined.
        const int k = !(t >= 1) ? 0 : t >= bins ? bins - 1 : static_cast<int>(t);
        y[k] += 1;
    }
    // Heights are fractions of the samples, adding up to 1, not densities per unit of field.
    const double scale = 1.0 / HPoints;
    for (double& f : y) f *= scale;
}

// The template body is visible only in this source file, so the instantiation promised by the
// header's extern declaration has to be made here.
template void AnharmonicSpinModulationAnisotropic::calcDual<AnharmonicSpinModulationAnisotropic::N>(
    std::span<const double>, std::span<const Dual<N>>, Dual<N>*) const;
template class SubSpecImpl<AnharmonicSpinModulationAnisotropic>;
template class SelectedDerivs<AnharmonicSpinModulationAnisotropic>;

}  // namespace ost
