// Registry entries of the Hamiltonian family.
#pragma once

namespace ost {

class SubSpecFactory;

// Appends "Hamilton" and "Hamilton/separate width", both bound to an isotope.
void register_hamilton_models(SubSpecFactory& f);

}  // namespace ost
