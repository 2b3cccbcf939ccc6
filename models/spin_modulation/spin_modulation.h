// Spin modulation and spiral structures: what the seven types share.
//
// Anharmonic spin modulation. Along one period of the wave, x from 0 to 1,
// the spin turns through the angle ϑ from the reference axis with
//
//   cosϑ = sn(4K·x | m)   (easy axis, m ≥ 0)
//   sinϑ = sn(4K·x | |m|) (easy plane, m < 0)
//
// K = K(m) the complete elliptic integral of the first kind, so that one
// period of sn is one unit of x whatever m is. m = 0 is the harmonic
// profile; the nearer |m| comes to 1, the longer the spins dwell near the
// easy direction. elliptic_sn and elliptic_cn are these functions of x.
//
// The derivative paths evaluate the elliptic functions on plain numbers
// together with their exact slopes in m (EllipticSlope).
//
// Spiral structures. The field (or frequency vector) has a component along
// the reference axis c and one across it, b, each a constant and the odd
// harmonics 1 … 15 of qx:
//
//   c(qx) = c₀ + Σ cₖ·sin((2k+1)·qx + φ)
//   b(qx) = b₀ + (b/c)·(β₀ + Σ cₖ·cos((2k+1)·qx))
//
// with β₀ = 0 for the Mössbauer types and β₀ = c₀ for the NMR type
// (SpiralField). Its magnitude √(b² + c²) splits the lines; C = c²/(b² + c²)
// = cos²ϑ is the orientation.
//
// Both kinds keep the wave settings of the density waves plus "WaveView"
// (DefaultWavePoints<2,0,1> and DefaultWavePoints<0,1,2>), and show the
// direction of the spins along the wave (graph 1) and the distribution of
// the field magnitude (graph 2).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "models/density_wave/density_wave.h"

namespace ost {

// sn(4K(m)·x | m) and cn(4K(m)·x | m) for 0 ≤ m < 1, one period per unit of
// x: elliptic_sn(x, 0) = sin 2πx, elliptic_sn(0.25, m) = 1. NaN for every
// other m (m = 1 has no period, m > 1 and m < 0 no real K, a NaN m none at
// all) and for a non-finite argument: nothing throws, nothing loops.
double elliptic_sn(double x, double m);
double elliptic_cn(double x, double m);

// sn and cn of one m at many x: K is found once. at(x).sn is elliptic_sn(x,
// m) bit for bit.
class EllipticPeriod {
public:
    explicit EllipticPeriod(double m);

    struct Values {
        double sn;
        double cn;
    };
    Values at(double x) const;
    // sn, cn and dn(4K·x | m), the first two those of at(x).
    struct Triple {
        double sn, cn, dn;
    };
    Triple triple(double x) const;
    double K() const { return K_; }

private:
    double k_;  // the modulus √m, NaN where m has no period
    double K_;
};

// sn and cn of x at a = |m| with their slopes in m. With u = 4K(a)·x both
// move with a through u as well; in total
//
//   d sn/da =  sn·cn²·G,   d cn/da = −sn²·cn·G,
//   G = (1 − dn²·R_J(0, 1 − a, 1, dn²)/(3K)) / (2(1 − a)),
//
// where dn²·R_J/(3K) is the Jacobi zeta function over a·sn·cn·dn, so G has
// no 0/0 at a = 0 (G = ¼ there). For m < 0 the slopes change sign (a = −m).
// m ≥ 0 (−0 included) is the easy axis; a NaN m takes the easy-plane branch
// and gives NaN throughout.
class EllipticSlope {
public:
    explicit EllipticSlope(double m);

    bool easyAxis() const { return easy_axis_; }
    struct Values {
        double sn, cn;
        double dsn, dcn;  // ∂/∂m
    };
    // sn and cn at (x, |m|), the values of EllipticPeriod(|m|).at(x).
    Values at(double x) const;

private:
    bool easy_axis_;
    double a_;
    EllipticPeriod period_;
    double third_over_K_;   // 1/(3K)
    double half_over_1ma_;  // ±1/(2(1 − a)), the sign that of the branch
};

// Graph 1 of the anharmonic types: `count` points x = i/(count − 1) along
// the period (x from 0 to 1), y = cosϑ (waveView 0) or sinϑ (waveView not 0):
//
//   m ≥ −m, view 0: sn(x, m)          m < −m or NaN, view ≠ 0: sn(x, −m)
//   m ≥ −m, view ≠ 0: cn(x − ¼, m)    m < −m or NaN, view 0: cn(x − ¼, −m)
//
// err is emptied: there is no band. count ≤ 0 leaves x and y empty.
void anharmonic_angle_profile(int count, int waveView, double m, std::vector<double>& x,
                              std::vector<double>& y, std::vector<double>& err);

// The field magnitude of an anharmonic wave at t ∈ [0, 1] for field_histogram:
// |Hiso + Hanis·P| with s = sn(t − ½, |m|), P = 1.5·s² − 0.5 for m ≥ 0 and
// P = 1 − 1.5·s² otherwise.
class anharmonic_field {
public:
    anharmonic_field(double m, double Hiso, double Hanis);
    double operator()(double t) const;

private:
    double m_, Hiso_, Hanis_;
    EllipticPeriod period_;
};

// The titles of every spin-modulation and spiral type: graph 1 ("qx",
// "sinϑ(qx)" or "cosϑ(qx)" by WaveView), graph 2 ("H", "p(H)"), none for
// graph 0.
void spin_wave_titles(size_t index, int waveView, std::u16string& xLabel, std::u16string& title);
// The note of the anharmonic types: "Easy plane" for m < 0, else "Easy axis".
std::u16string anharmonic_note(double m);

// The components (b, c) of a spiral at qx, on double or Dual<N>, summed from
// harmonic 1 upwards; c₀ starts the b sum too where c0_in_b.
template <class S>
struct SpiralComponents {
    S b, c;

    SpiralComponents(double qx, const S& c0, const S& b0, const S& ratio, const S& phase,
                     const S* h, bool c0_in_b)
        : b(c0_in_b ? c0 : S(0.0)), c(c0) {
        using std::cos;
        using std::sin;
        for (int k = 0; k < wave_harmonics; ++k) {
            c += h[k] * sin((2 * k + 1) * qx + phase);
            b += h[k] * std::cos((2 * k + 1) * qx);
        }
        b = b0 + ratio * b;
    }
};

// Where a spiral type keeps its field: the constants b₀ and c₀, the phase
// (degrees), the ratio b/c and the first harmonic (the other seven follow),
// and whether c₀ starts the b sum.
struct SpiralIndexes {
    size_t b0, c0, phase, ratio, h1;
    bool c0_in_b;
};

// The two-component field of the spiral types over the harmonics 1 … 15.
struct SpiralField {
    double c0;     // constant of the c component (Hc₀, νc₀)
    double b0;     // constant of the b component (Hb₀, νb₀)
    double ratio;  // b/c of the harmonic amplitudes
    double phase;  // φ in radians, of the c harmonics only
    std::array<double, wave_harmonics> c;
    // Whether c₀ also starts the b sum (the NMR type).
    bool c0_in_b = false;

    // Components at qx.
    SpiralComponents<double> at(double qx) const {
        return {qx, c0, b0, ratio, phase, c.data(), c0_in_b};
    }
    // √(b² + c²) at qx = 2π·t.
    double magnitude(double t) const;
    // A bound of the magnitude over the period: √(B² + C²) with B and C the
    // largest magnitudes each component can reach.
    double bound() const;
};

// Graph 1 of the spiral types: count + 1 points qx = i·2π/count, y = b/|H|
// (waveView ≠ 0) or c/|H|; where |H| is exactly 0, y is 0 at both ends of
// the period and ±1 by the sign of c between them. err is emptied.
void spiral_direction_graph(const SpiralField& field, int count, int waveView,
                            std::vector<double>& x, std::vector<double>& y,
                            std::vector<double>& err);

// The velocity range of a sextet type: the six first-order positions at
// (δ, ε, H) (sextet_lines), each widened by W on both sides; a NaN position
// is left out, so all NaN gives (+∞, −∞).
std::pair<double, double> sextet_range(const Isotope* isotope, double delta, double eps, double H,
                                       double W);

// The wave settings, graph titles and note of the anharmonic types; iM is
// the index of m in the type's parameters.
template <size_t iM>
struct AnharmonicWave : DefaultWavePoints<2, 0, 1> {
    void extraGraphTitles(size_t index, std::u16string& xLabel, std::u16string& title) const {
        spin_wave_titles(index, WaveView, xLabel, title);
    }
    std::u16string extraGraphNote(std::span<const double> p) const {
        return anharmonic_note(p[iM]);
    }
};

// The same for the spiral types, which have no note.
struct SpiralWave : DefaultWavePoints<0, 1, 2> {
    void extraGraphTitles(size_t index, std::u16string& xLabel, std::u16string& title) const {
        spin_wave_titles(index, WaveView, xLabel, title);
    }
    std::u16string extraGraphNote(std::span<const double> /*p*/) const { return {}; }
};

// The narrowest line width of the NMR types: a width Γ₀ + ΔΓ·C that falls
// to it or below (possible with a negative ΔΓ inside the bounds) is held at
// it, so every line keeps a positive width and its area. It is the lower
// bound of Γ₀.
inline constexpr double nmr_min_width = 0.001;

}  // namespace ost
