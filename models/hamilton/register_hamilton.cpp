#include "models/hamilton/register_hamilton.h"

#include <string>

#include "core/model/sub_spec_factory.h"
#include "models/hamilton/hamilton.h"

namespace ost {

void register_hamilton_models(SubSpecFactory& f) {
    f.add(&SubSpecImpl<Hamilton>::create, nullptr, std::u16string(Hamilton::display_name), true);
    f.add(&SubSpecImpl<Hamilton8>::create, nullptr, std::u16string(Hamilton8::display_name), true);
}

}  // namespace ost
