/*
 * Evaluates the wave profiles behind the spin-modulation models: Jacobi elliptic functions scaled
 * to a period of 1, their slopes in m, and the spiral field, together with the graphs, titles and
 * ranges drawn from them. EllipticPeriod fixes the modulus and K once, and its triple is the one
 * place where sn, cn and dn are computed; the slopes, the angle profile and the anharmonic field
 * all go through it. An m without a period travels on as NaN instead of an exception.
 */
#include "models/spin_modulation/spin_modulation.h"

#include <cmath>
#include <limits>

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/ellint_rj.hpp>
#include <boost/math/special_functions/jacobi_elliptic.hpp>

#include "core/subspec/pv_sextet.h"

namespace ost {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double two_pi = 6.283185307179586;

// The evaluation runs in parallel chunks, where an escaping exception ends
// the process: every error of the library becomes a value. (Its results lie
// in [−1, 1] for the moduli that reach it.)
using jacobi_policy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::denorm_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::rounding_error<boost::math::policies::ignore_error>,
    boost::math::policies::indeterminate_result_error<boost::math::policies::ignore_error>>;

}  // namespace

// The library's Landen recursion never ends for a NaN modulus, and K has no
// value at m = 1 or beyond: such m never reach it.
EllipticPeriod::EllipticPeriod(double m) : k_(nan), K_(nan) {
    // The range test is negated as a whole so that a NaN m, which fails every comparison, returns
    // here too.
    if (!(m >= 0 && m < 1)) return;
    // Both std::comp_ellint_1 and Boost's jacobi_elliptic take the modulus k, not m = k²: m = 0.25
    // is passed on as 0.5.
    k_ = std::sqrt(m);
    K_ = std::comp_ellint_1(k_);
}

EllipticPeriod::Triple EllipticPeriod::triple(double x) const {
    const double u = (x * 4) * K_;
    // An m rejected by the constructor left K_ NaN, which makes u NaN, so this one test keeps both
    // a bad m and a bad x from the library.
    if (!std::isfinite(u)) return {nan, nan, nan};
    double cn, dn;
    const double sn = boost::math::jacobi_elliptic(k_, u, &cn, &dn, jacobi_policy());
    return {sn, cn, dn};
}

EllipticPeriod::Values EllipticPeriod::at(double x) const {
    const Triple t = triple(x);
    return {t.sn, t.cn};
}

double elliptic_sn(double x, double m) { return EllipticPeriod(m).at(x).sn; }
double elliptic_cn(double x, double m) { return EllipticPeriod(m).at(x).cn; }

// The initializers build on each other in the order the class declares the members: a_ needs
// easy_axis_, period_ needs a_, and third_over_K_ needs a finished period_. Reordering the
// declarations would read unset values.
EllipticSlope::EllipticSlope(double m)
    : easy_axis_(m >= 0),
      a_(easy_axis_ ? m : -m),
      period_(a_),
      third_over_K_(1 / (3 * period_.K())),
      half_over_1ma_((easy_axis_ ? 0.5 : -0.5) / (1 - a_)) {}

EllipticSlope::Values EllipticSlope::at(double x) const {
    const EllipticPeriod::Triple t = period_.triple(x);
    if (!std::isfinite(t.sn)) return {nan, nan, nan, nan};
    const double dn2 = t.dn * t.dn;
    const double rj = boost::math::ellint_rj(0.0, 1 - a_, 1.0, dn2, jacobi_policy());
    // At a = 0, dn² = 1, R_J(0, 1, 1, 1) = 3π/4 and 1/(3K) = 2/(3π), so the bracket is 1 − ½ and G
    // = ½·½ = ¼. For m < 0 the negative factor turns ∂/∂a into ∂/∂m.
    const double G = (1 - dn2 * rj * third_over_K_) * half_over_1ma_;
    const double snG = t.sn * G;
    // The two slopes satisfy sn·dsn + cn·dcn = 0, as sn² + cn² = 1 demands; a change to one needs
    // the matching change to the other.
    return {t.sn, t.cn, snG * (t.cn * t.cn), -(snG * t.sn) * t.cn};
}

void anharmonic_angle_profile(int count, int waveView, double m, std::vector<double>& x,
                              std::vector<double>& y, std::vector<double>& err) {
    err.clear();
    x.assign(count > 0 ? count : 0, 0.0);
    y.assign(x.size(), 0.0);
    if (count <= 0) return;
    const bool easy_axis = m >= -m;
    const EllipticPeriod period(easy_axis ? m : -m);
    // Which function and where: sn at x, or cn a quarter period earlier.
    const bool use_sn = easy_axis == (waveView == 0);
    // Both ends of the period are plotted: count = 5 gives x = 0, 0.25, 0.5, 0.75, 1. A single
    // point gets step 0 instead of a division by zero.
    const double step = count > 1 ? 1.0 / (count - 1) : 0.0;
    for (int i = 0; i < count; ++i) {
        x[i] = i * step;
        // The shift keeps the two curves in phase: cn(x − ¼) is also 0 at x = 0 and 1 at x = ¼,
        // and for m = 0 both are sin 2πx.
        y[i] = use_sn ? period.at(x[i]).sn : period.at(x[i] - 0.25).cn;
    }
}

anharmonic_field::anharmonic_field(double m, double Hiso, double Hanis)
    : m_(m), Hiso_(Hiso), Hanis_(Hanis), period_(m >= 0 ? m : -m) {}

double anharmonic_field::operator()(double t) const {
    const double s = period_.at(t - 0.5).sn;
    const double P = m_ >= 0 ? 1.5 * (s * s) - 0.5 : 1 - 1.5 * (s * s);
    // For m ≥ 0, Hiso = 30 and Hanis = 6 the result is 27 at t = 0.5 (s = 0) and 36 at t = 0.25 (s
    // = −1).
    return std::abs(Hiso_ + Hanis_ * P);
}

std::pair<double, double> sextet_range(const Isotope* isotope, double delta, double eps, double H,
                                       double W) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double p : sextet_lines(isotope, delta, eps, H)) {
        if (p - W < lo) lo = p - W;
        if (p + W > hi) hi = p + W;
    }
    return {lo, hi};
}

void spin_wave_titles(size_t index, int waveView, std::u16string& xLabel, std::u16string& title) {
    xLabel.clear();
    title.clear();
    if (index == 1) {
        xLabel = u"qx";
        title = waveView != 0 ? u"sinϑ(qx)" : u"cosϑ(qx)";
    } else if (index == 2) {
        xLabel = u"H";
        title = u"p(H)";
    }
}

std::u16string anharmonic_note(double m) { return m < 0 ? u"Easy plane" : u"Easy axis"; }

double SpiralField::magnitude(double t) const {
    const SpiralComponents<double> v = at(two_pi * t);
    return std::sqrt(v.b * v.b + v.c * v.c);
}

double SpiralField::bound() const {
    double sum = 0;
    // Adding absolute values assumes that all harmonics peak together, so the bound can exceed the
    // true maximum: one harmonic of 3 with ratio 1 and no constants has magnitude 3 but bound √18
    // ≈ 4.24.
    for (double v : c) sum += std::abs(v);
    const double C = std::abs(c0) + sum;
    const double B = std::abs(b0) + std::abs(ratio) * ((c0_in_b ? std::abs(c0) : 0.0) + sum);
    return std::sqrt(B * B + C * C);
}

void spiral_direction_graph(const SpiralField& field, int count, int waveView,
                            std::vector<double>& x, std::vector<double>& y,
                            std::vector<double>& err) {
    err.clear();
    const int n = count > 0 ? count : 0;
    x.assign(n + 1, 0.0);
    y.assign(n + 1, 0.0);
    if (n == 0) return;
    const double step = two_pi / n;
    for (int i = 0; i <= n; ++i) {
        const double qx = i * step;
        const SpiralComponents<double> v = field.at(qx);
        const double H = std::sqrt(v.b * v.b + v.c * v.c);
        x[i] = qx;
        // H is also 0 where the squares underflow, as for c = −1e-200, and the sign of c still
        // decides there. The test also keeps the division below from 0/0.
        if (H == 0)
            y[i] = (i == 0 || i == n) ? 0.0 : (v.c < 0 ? -1.0 : 1.0);
        else
            y[i] = (waveView != 0 ? v.b : v.c) / H;
    }
}

}  // namespace ost
