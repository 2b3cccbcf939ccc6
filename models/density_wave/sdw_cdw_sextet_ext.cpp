/*
 * Instantiates the three-width sextet with its dual-number derivatives and base classes, matching
 * the header's extern template declarations for that mode.
 */
#include "models/density_wave/sdw_cdw_sextet_impl.h"

namespace ost {

template struct SDW_CDW_SextetT<true>;
template void SDW_CDW_Sextet_Ext::calcDual<SDW_CDW_Sextet_Ext::N>(
    std::span<const double>, std::span<const Dual<SDW_CDW_Sextet_Ext::N>>,
    Dual<SDW_CDW_Sextet_Ext::N>*) const;
template class SubSpecImpl<SDW_CDW_Sextet_Ext>;
template class SelectedDerivs<SDW_CDW_Sextet_Ext>;

}  // namespace ost
