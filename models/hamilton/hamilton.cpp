/*
 * Binds the shared solver templates to the model with one width: template argument 1 is the width
 * count, 11 the number of partials in a dual. The curve and derivative methods pass the object's
 * caches along, while the line lists, range and initial guess work from the isotope and their
 * arguments alone.
 */
#include "models/hamilton/hamilton.h"

#include "models/hamilton/hamilton_spectrum.h"

namespace ost {

using namespace hamilton_detail;

void Hamilton::calc(std::span<const double> x, std::span<const double> p, double* out) const {
    // The qualifier is needed: inside the class, a bare calc finds the member and hides the
    // namespace template.
    hamilton_detail::calc<1>(caches, isotope, x, p, out);
}

void Hamilton::calcDual(std::span<const double> x, std::span<const Dual<11>> p,
                        Dual<11>* out) const {
    calc_dual<1, 11>(caches, isotope, x, p, out);
}

void Hamilton::calcSelectedDerivs(std::span<const double> x, std::span<const double> params,
                                  std::span<const bool> selected, std::span<double> out) const {
    calc_selected<1, 11>(caches, isotope, x, params, selected, out);
}

void Hamilton::initialGuess(const SpectrumEstimate& estimate, std::span<double> p) const {
    initial_guess<1>(isotope, estimate, p);
}

LineList Hamilton::lineList(std::span<const double> p) const {
    LineList out;
    line_list<1>(isotope, p, out);
    return out;
}

DualLineList<11> Hamilton::lineInfoDual(std::span<const Dual<11>> p) const {
    DualLineList<11> out;
    line_list<1>(isotope, p, out);
    return out;
}

std::pair<double, double> Hamilton::calcRange(std::span<const double> p) const {
    return hamilton_detail::range<1>(isotope, p);
}

template class SubSpecImpl<Hamilton>;

}  // namespace ost
