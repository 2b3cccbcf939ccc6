#include "core/subspec/pseudo_voigt.h"

#include <algorithm>
#include <cmath>

#include "core/text/spectrum_estimate.h"

namespace ost {

// ---- Singlet

void PseudoVoigtLine::calc(std::span<const double> x, std::span<const double> p,
                           double* out) const {
    const double I = p[0], d = p[1], G = p[2], a = p[3];
    const double k = 2.0 / G;
    for (size_t i = 0; i < x.size(); ++i) out[i] = pseudo_voigt_line(I, x[i], d, k, a);
}

void PseudoVoigtLine::calcDual(std::span<const double> x, std::span<const Dual<5>> p,
                               Dual<5>* out) const {
    const Dual<5> k = Dual<5>(2.0) / p[2];
    for (size_t i = 0; i < x.size(); ++i) out[i] = pseudo_voigt_line<5>(p[0], x[i], p[1], k, p[3]);
}

void PseudoVoigtLine::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    p[0] = 1;
    p[1] = estimate.centroid;
    p[2] = 2.5 * natural_width_or_default(isotope);
    p[3] = 0;
}

LineList PseudoVoigtLine::lineList(std::span<const double> p) const {
    return LineList{{p[1], p[2], p[0]}};
}

DualLineList<5> PseudoVoigtLine::lineInfoDual(std::span<const Dual<5>> p) const {
    return DualLineList<5>{{p[1], p[2], p[0]}};
}

std::pair<double, double> PseudoVoigtLine::calcRange(std::span<const double> p) const {
    const double w = 12 * std::abs(p[2]);
    return {p[1] - w, p[1] + w};
}

// ---- Doublet

namespace {

// Areas, positions and κ of the two lines, once per call; S is double or a
// dual number.
template <class S>
struct DoubletLines {
    S A1, A2, P1, P2, k1, k2, alpha;

    template <class Params>
    explicit DoubletLines(const Params& p) {
        const S& I = p[0];
        const S& r = p[1];
        const S& d = p[2];
        const S& e = p[3];
        const S& G1 = p[4];
        A1 = I / (1.0 + r);
        A2 = r * A1;
        P1 = d - e;
        P2 = d + e;
        k1 = S(2.0) / G1;
        k2 = S(2.0) / (G1 * p[5]);
        alpha = p[6];
    }
};

}  // namespace

void PseudoVoigtDoublet::calc(std::span<const double> x, std::span<const double> p,
                              double* out) const {
    const DoubletLines<double> l(p);
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = l.A1 * l.k1 * pseudo_voigt_shape((x[i] - l.P1) * l.k1, l.alpha) +
                 l.A2 * l.k2 * pseudo_voigt_shape((x[i] - l.P2) * l.k2, l.alpha);
}

void PseudoVoigtDoublet::calcDual(std::span<const double> x, std::span<const Dual<7>> p,
                                  Dual<7>* out) const {
    const DoubletLines<Dual<7>> l(p);
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = l.A1 * l.k1 * pseudo_voigt_shape<7>((x[i] - l.P1) * l.k1, l.alpha) +
                 l.A2 * l.k2 * pseudo_voigt_shape<7>((x[i] - l.P2) * l.k2, l.alpha);
}

void PseudoVoigtDoublet::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    const double gt = natural_width_or_default(isotope);
    p[0] = 1;
    p[1] = 1;
    p[2] = estimate.centroid;
    p[3] = 3 * gt;
    p[4] = 2.5 * gt;
    p[5] = 1;
    p[6] = 0;
    if (estimate.lines.size() == 2) {
        const double p1 = estimate.lines[0].x, p2 = estimate.lines[1].x;
        p[2] = (p1 + p2) * 0.5;
        p[3] = (p2 - p1) * 0.5;
    }
}

namespace {
template <class S, class Params>
void doublet_line_records(const Params& p, S out[6]) {
    const S& I = p[0];
    const S& r = p[1];
    out[0] = p[2] - p[3];
    out[1] = p[4];
    out[2] = I / (1.0 + r);
    out[3] = p[2] + p[3];
    out[4] = p[4] * p[5];
    out[5] = I * r / (1.0 + r);
}
}  // namespace

LineList PseudoVoigtDoublet::lineList(std::span<const double> p) const {
    double v[6];
    doublet_line_records<double>(p, v);
    return LineList{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
}

DualLineList<7> PseudoVoigtDoublet::lineInfoDual(std::span<const Dual<7>> p) const {
    Dual<7> v[6];
    doublet_line_records<Dual<7>>(p, v);
    return DualLineList<7>{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
}

std::pair<double, double> PseudoVoigtDoublet::calcRange(std::span<const double> p) const {
    const double w = std::max(std::abs(p[4] * p[5]), std::abs(p[4]));
    const double e = std::abs(p[3]);
    return {p[2] - e - 12 * w, p[2] + e + 12 * w};
}

double PseudoVoigtDoublet::calcLineDistance(std::span<const double> p) const { return 2 * p[3]; }

template class SubSpecImpl<PseudoVoigtLine>;
template class SubSpecImpl<PseudoVoigtDoublet>;

}  // namespace ost
