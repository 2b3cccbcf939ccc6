/*
 * Enters Hamilton and then Hamilton8, an order that gives them menu positions 14 and 15.
 */
#include "models/hamilton/register_hamilton.h"

#include "core/model/sub_spec_factory.h"
#include "models/hamilton/hamilton.h"

namespace ost {

void register_hamilton_models(SubSpecFactory& f) {
    f.add_type<Hamilton>(true);
    f.add_type<Hamilton8>(true);
}

}  // namespace ost
