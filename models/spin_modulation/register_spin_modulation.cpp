/*
 * Adds the seven spin-modulation types to the given factory; the order of the calls is the menu
 * order, so moving a line moves its entry.
 */
#include "models/spin_modulation/register_spin_modulation.h"

#include "core/model/sub_spec_factory.h"
#include "models/spin_modulation/anharmonic_anisotropic.h"
#include "models/spin_modulation/anharmonic_hamilton.h"
#include "models/spin_modulation/anharmonic_spin_modulation.h"
#include "models/spin_modulation/nmr_spin_modulation.h"
#include "models/spin_modulation/spiral_spin.h"

namespace ost {

void register_spin_modulation_models(SubSpecFactory& f) {
    f.add_type<AnharmonicSpinModulation>(true);
    f.add_type<AnharmonicSpinModulationAnisotropic>(true);
    f.add_type<AnharmonicSpinModulationHamilton>(true);
    f.add_type<Spiral_Spin_Sextet>(true);
    f.add_type<Spiral_Spin_Hamilton>(true);
    // The only false flag: this type's calc and calcDual never read its isotope.
    f.add_type<NMR_AnharmonicSpinModulation>(false);
    f.add_type<NMR_Spiral_Spin>(true);
}

}  // namespace ost
