/*
 * Hands the relaxation model types to the factory, one add_type call each; the calls run in the
 * menu order the header promises, so a new type belongs at the place where the menu should show
 * it.
 */
#include "models/relaxation/register_relaxation.h"

#include "core/model/sub_spec_factory.h"
#include "models/relaxation/efg_relax.h"
#include "models/relaxation/many_state_relax.h"
#include "models/relaxation/relax_doublet.h"
#include "models/relaxation/relax_sextet.h"
#include "models/relaxation/spin_relax.h"
#include "models/relaxation/two_state_relax.h"

namespace ost {

void register_relaxation_models(SubSpecFactory& f) {
    f.add_type<RelaxDoublet>(true);
    f.add_type<RelaxSextet>(true);
    f.add_type<TwoStateRelaxSextet>(true);
    f.add_type<SpinRelaxSextet>(true);
    f.add_type<ManyStateRelaxSextet>(true);
    f.add_type<ManyStateSPRelaxSextet>(true);
    f.add_type<FluctuatingMMF>(true);
    f.add_type<FluctuatingEFG>(true);
    f.add_type<AnisotropicEFG>(true);
}

}  // namespace ost
