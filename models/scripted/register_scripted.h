// Registry entries of the scripted and measured sub-spectra.
#pragma once

namespace ost {

class SubSpecFactory;

// Appends "Spectrum", the measured-spectrum type and the last built-in
// entry. Script models are not built in: load_script_models enters them at
// start-up, after a separator of their own.
void register_scripted_models(SubSpecFactory& f);

}  // namespace ost
