// Shared by the Hamiltonian tests: Fe57 from the shipped isotope table, the
// Hamilton types bound to it, and the solver on plain arguments.
#pragma once

#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/spectrum/isotope.h"
#include "models/hamilton/hamilton.h"
#include "testing/model_fixtures.h"

namespace ost::hamilton_test {

using testing::fe57;

template <class T>
SubSpecPtr make() {
    return testing::make_fe57<T>();
}

// Solver inputs with θ in degrees.
struct Args {
    double Q, Hn, theta, phi, eta, gamma;
};

inline HamiltonLines<double> solve(const Args& a, const Isotope& iso = fe57()) {
    const double t = a.theta * 3.141592653589793 / 180.0;
    HamiltonLines<double> out;
    return hamilton_lines(out, iso, a.Q, a.Hn, std::cos(t), std::sin(t), a.phi, a.eta, a.gamma);
}

// The same with the six inputs seeded as partials 1 … 6 of Dual<N>.
template <int N>
HamiltonLines<Dual<N>> solve_dual(const Args& a, const Isotope& iso = fe57()) {
    using D = Dual<N>;
    const D Q = D::variable(a.Q, 0), Hn = D::variable(a.Hn, 1), th = D::variable(a.theta, 2);
    const D phi = D::variable(a.phi, 3), eta = D::variable(a.eta, 4);
    const D gamma = D::variable(a.gamma, 5);
    const D t = th * 3.141592653589793 / 180.0;
    HamiltonLines<D> out;
    return hamilton_lines<N>(out, iso, Q, Hn, cos(t), sin(t), phi, eta, gamma);
}

// I γ δ Q Hn θ φ η, then widths, then α: Hamilton's vector with its Γ
// repeated (or spread by `spread` per line) for Hamilton8.
inline std::vector<double> as_hamilton8(const std::vector<double>& p, double spread = 0) {
    std::vector<double> q(p.begin(), p.begin() + 8);
    for (int k = 0; k < 8; ++k) q.push_back(p[8] * (1 + spread * k));
    q.push_back(p[9]);
    return q;
}

}  // namespace ost::hamilton_test
