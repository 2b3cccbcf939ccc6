// Registry entries of the density-wave family.
#pragma once

namespace ost {

class SubSpecFactory;

// Appends "Spin/Charge density wave", "Spin/Charge density wave [separate
// width]" and "Spin/Charge density wave [Hamilton]", each bound to an
// isotope.
void register_density_wave_models(SubSpecFactory& f);

}  // namespace ost
