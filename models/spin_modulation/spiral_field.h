// The field of the spiral types at their wave points, on double or Dual<N>,
// and what their graphs share. Included only by this folder's sources.
#pragma once

#include <span>
#include <vector>

#include "models/spin_modulation/spin_modulation.h"
#include "models/spin_modulation/spin_modulation_kernel.h"

namespace ost::spin_modulation_detail {

// The field at wave point i of n of a type T (its SpiralIndexes): the
// components, |H|² and |H|.
template <class S, class T>
struct SpiralPoint {
    S Hb, Hc, H2, H;

    SpiralPoint(std::span<const S> p, const S& phase_rad, int i, int n) {
        constexpr SpiralIndexes at = T::spiral;
        const SpiralComponents<S> v(i * (6.283185307179586 / n), p[at.c0], p[at.b0], p[at.ratio],
                                    phase_rad, &p[at.h1], at.c0_in_b);
        Hb = v.b;
        Hc = v.c;
        H2 = Hb * Hb + Hc * Hc;
        H = magnitude_sqrt(H2);
    }
    // The orientation C = Hc²/|H|² = cos²ϑ to the c axis, 1 where |H| = 0.
    S orientation() const { return value_of(H2) == 0 ? S(1.0) : (Hc * Hc) / H2; }
};

// The field of a type T for its graphs and range.
template <class T>
SpiralField spiral_field_of(std::span<const double> p) {
    constexpr SpiralIndexes at = T::spiral;
    SpiralField f{p[at.c0], p[at.b0], p[at.ratio], p[at.phase] * deg, {}, at.c0_in_b};
    for (int k = 0; k < wave_harmonics; ++k) f.c[k] = p[at.h1 + k];
    return f;
}

// Graph 1 the direction along the wave, 2 p(|H|); the settings those of the
// type's object. Other indexes leave the vectors alone.
template <class T>
void spiral_graph(const T& self, size_t index, std::span<const double> p, std::vector<double>& x,
                  std::vector<double>& y, std::vector<double>& err) {
    if (index == 1) {
        spiral_direction_graph(spiral_field_of<T>(p), self.qxPoints, self.WaveView, x, y, err);
    } else if (index == 2) {
        const SpiralField f = spiral_field_of<T>(p);
        field_histogram(
            self.qxPoints, self.HPoints, self.DPoints, [f](double t) { return f.magnitude(t); }, x,
            y, err);
    }
}

// The graphs of the Mössbauer spiral types: graph 0 empties the vectors, the
// others are those of spiral_graph.
template <class T>
void spiral_mossbauer_graph(const T& self, size_t index, std::span<const double> p,
                            std::vector<double>& x, std::vector<double>& y,
                            std::vector<double>& err) {
    if (index == 0) {
        x.clear();
        y.clear();
        err.clear();
        return;
    }
    spiral_graph(self, index, p, x, y, err);
}

}  // namespace ost::spin_modulation_detail
