#include "models/density_wave/register_density_wave.h"

#include <string>

#include "core/model/sub_spec_factory.h"
#include "models/density_wave/sdw_cdw_hamilton.h"
#include "models/density_wave/sdw_cdw_sextet.h"

namespace ost {

namespace {

template <class T>
void add(SubSpecFactory& f) {
    f.add(&SubSpecImpl<T>::create, nullptr, std::u16string(T::display_name), true);
}

}  // namespace

void register_density_wave_models(SubSpecFactory& f) {
    add<SDW_CDW_Sextet>(f);
    add<SDW_CDW_Sextet_Ext>(f);
    add<SDW_CDW_Hamilton>(f);
}

}  // namespace ost
