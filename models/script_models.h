// The script models as the program sees them: entered in the registry at
// start-up and taken out again at shut-down, without the script host.
#pragma once

namespace ost {

class SpectrumModel;

// Start-up: the folder "models" and the support library are looked up
// beside the program, else in its parent folder (find_data_file), and every
// model script of the folder is loaded and entered in the registry after a
// separator of its own. The first failure ends the loading with its
// std::runtime_error, also written to the log; the models loaded before it
// stay registered. No folder or no scripts: nothing happens.
void load_script_models();

// Shut-down: closes the script state and takes the script models out of
// the registry. Every script sub-spectrum must be gone.
void unload_script_models();

// True when a sub-spectrum of the model, or the one a distribution is made
// of, is a script model: evaluating the model needs the script state.
bool uses_script_models(const SpectrumModel& model);

}  // namespace ost
