// Registry entries of the spin-modulation family.
#pragma once

namespace ost {

class SubSpecFactory;

// Appends, in menu order, "Anharmonic spin modulation", "Anharmonic spin
// modulation [anisotropic]", "Anharmonic spin modulation [Hamilton]",
// "Spiral-like spin structure", "Spiral-like spin structure [Hamilton]",
// "NMR Anharmonic spin modulation" (the one without an isotope) and "NMR
// Spiral-like spin structure".
void register_spin_modulation_models(SubSpecFactory& f);

}  // namespace ost
