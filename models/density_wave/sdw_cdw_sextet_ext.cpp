#include "models/density_wave/sdw_cdw_sextet_impl.h"

namespace ost {

template struct SDW_CDW_SextetT<true>;
template class SubSpecImpl<SDW_CDW_Sextet_Ext>;

}  // namespace ost
