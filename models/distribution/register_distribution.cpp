/*
 * Hands the factory the make_distribution function itself; no distribution is built at
 * registration.
 */
#include "models/distribution/register_distribution.h"

#include "core/model/sub_spec_factory.h"
#include "models/distribution/distribution.h"

namespace ost {

void register_distribution_models(SubSpecFactory& f) {
    f.set_distribution_maker(&make_distribution);
}

}  // namespace ost
