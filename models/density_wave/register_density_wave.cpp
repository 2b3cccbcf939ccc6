/*
 * Passes three density-wave types to the caller's factory, the two sextet ones before the
 * Hamiltonian one, each with the argument true.
 */
#include "models/density_wave/register_density_wave.h"

#include "core/model/sub_spec_factory.h"
#include "models/density_wave/sdw_cdw_hamilton.h"
#include "models/density_wave/sdw_cdw_sextet.h"

namespace ost {

void register_density_wave_models(SubSpecFactory& f) {
    f.add_type<SDW_CDW_Sextet>(true);
    f.add_type<SDW_CDW_Sextet_Ext>(true);
    f.add_type<SDW_CDW_Hamilton>(true);
}

}  // namespace ost
