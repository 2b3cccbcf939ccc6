// Enters the nine relaxation types into the registry.
#pragma once

namespace ost {

class SubSpecFactory;

// Appends, in menu order: two state paramagnetic, two state magnetic, two
// state, single-ion spin, many-state spin, many-state superparamagnetic,
// isotropic magnetic field, isotropic and anisotropic field gradient
// relaxation. Every type needs an isotope.
void register_relaxation_models(SubSpecFactory& f);

}  // namespace ost
