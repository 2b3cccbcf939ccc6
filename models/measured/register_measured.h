// Registry entry of the measured sub-spectrum.
#pragma once

namespace ost {

class SubSpecFactory;

// Appends "Spectrum", the measured-spectrum type and the last built-in
// entry. Script models are not built in: load_script_models enters them at
// start-up, after a separator of their own.
void register_measured_models(SubSpecFactory& f);

}  // namespace ost
