/*
 * Fills the shared SubSpecFactory with the built-in types, once per process. The core line types
 * are added here directly, while each model family adds its own entries through its register
 * function. The order of the calls is the order of the menu, so it matters as much as the entries
 * themselves.
 */
#include "models/register_models.h"

#include "core/model/sub_spec_factory.h"
#include "core/subspec/baseline.h"
#include "core/subspec/free_var.h"
#include "core/subspec/lorentz.h"
#include "core/subspec/pseudo_voigt.h"
#include "core/subspec/pv_sextet.h"
#include "core/subspec/voigt.h"
#include "models/density_wave/register_density_wave.h"
#include "models/distribution/register_distribution.h"
#include "models/hamilton/register_hamilton.h"
#include "models/measured/register_measured.h"
#include "models/relaxation/register_relaxation.h"
#include "models/spin_modulation/register_spin_modulation.h"

namespace ost {

namespace {

void fill(SubSpecFactory& f) {
    register_distribution_models(f);  // no menu entry, the "[D] " maker

    // The trailing numbers are menu positions, with separators counted too: three baselines take 0
    // to 2, so the separator is 3 and LorenzLine is 4. An entry put in the middle moves every
    // later one.
    f.add_type<AutoBaseLine2>(false);           // 0
    f.add_type<AutoBaseLine>(false);            // 1, "@Baseline [auto]"
    f.add_type<BaseLine>(false);                // 2
    f.add_separator();                          // 3
    f.add_type<LorenzLine>(false);              // 4
    f.add_type<PseudoVoigtLine>(false);         // 5
    f.add_type<PseudoVoigtDoublet>(false);      // 6
    // True marks a type that is bound to an isotope, as the sextets are.
    f.add_type<SimplePseudoVoigtSextet>(true);  // 7
    f.add_type<PseudoVoigtSextet>(true);        // 8
    f.add_separator();                          // 9
    f.add_type<VoigtLine>(false);               // 10
    f.add_type<VoigtDoublet>(false);            // 11
    f.add_type<SimpleVoigtSextet>(true);        // 12
    f.add_separator();                          // 13
    register_hamilton_models(f);                // 14, 15
    f.add_separator();                          // 16
    // models/density_wave, then models/spin_modulation
    register_density_wave_models(f);     // 17, 18, 19
    register_spin_modulation_models(f);  // 20 … 26
    f.add_separator();                   // 27
    register_relaxation_models(f);       // 28 … 36
    f.add_separator();                   // 37
    f.add_type<FreeVar>(false);          // 38, "@FreeVar"
    // models/measured: the measured-spectrum type, always last.
    register_measured_models(f);  // 39, "Spectrum"
}

}  // namespace

void register_models() {
    // The static's initialiser runs on the first call only, and concurrent first callers wait for
    // it. fill returns void, so the comma expression supplies the value.
    static const bool filled = (fill(SubSpecFactory::instance()), true);
    (void)filled;
}

}  // namespace ost
