#include "models/hamilton/hamilton_lines.h"

#include "models/hamilton/hamilton_lines_impl.h"

namespace ost {

HamiltonLines<double>& hamilton_lines(HamiltonLines<double>& out, const Isotope& isotope,
                                      const double& Q, const double& Hn, const double& cos_theta,
                                      const double& sin_theta, const double& phi, const double& eta,
                                      const double& gamma) {
    using D = Dual<1>;
    // Each argument becomes a constant with zero partials, so the single partial carried through
    // the solve has no meaning and is dropped below.
    HamiltonLines<D> lines;
    hamilton_lines<1>(lines, isotope, D(Q), D(Hn), D(cos_theta), D(sin_theta), D(phi), D(eta),
                      D(gamma));
    // The records arrive sorted by falling intensity; copying index by index keeps that rank.
    for (int r = 0; r < 8; ++r) out[r] = {lines[r].position.value(), lines[r].intensity.value()};
    return out;
}

}  // namespace ost
