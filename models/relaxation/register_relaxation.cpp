#include "models/relaxation/register_relaxation.h"

#include <string>

#include "core/model/sub_spec_factory.h"
#include "models/relaxation/efg_relax.h"
#include "models/relaxation/many_state_relax.h"
#include "models/relaxation/relax_doublet.h"
#include "models/relaxation/relax_sextet.h"
#include "models/relaxation/spin_relax.h"
#include "models/relaxation/two_state_relax.h"

namespace ost {

namespace {

template <class T>
void add(SubSpecFactory& f) {
    f.add(&SubSpecImpl<T>::create, nullptr, std::u16string(T::display_name), true);
}

}  // namespace

void register_relaxation_models(SubSpecFactory& f) {
    add<RelaxDoublet>(f);
    add<RelaxSextet>(f);
    add<TwoStateRelaxSextet>(f);
    add<SpinRelaxSextet>(f);
    add<ManyStateRelaxSextet>(f);
    add<ManyStateSPRelaxSextet>(f);
    add<FluctuatingMMF>(f);
    add<FluctuatingEFG>(f);
    add<AnisotropicEFG>(f);
}

}  // namespace ost
