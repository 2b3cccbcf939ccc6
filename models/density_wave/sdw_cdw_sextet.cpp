#include "models/density_wave/sdw_cdw_sextet_impl.h"

namespace ost {

template struct SDW_CDW_SextetT<false>;
template class SubSpecImpl<SDW_CDW_Sextet>;

}  // namespace ost
