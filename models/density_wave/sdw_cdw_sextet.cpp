/*
 * Instantiates the one-width sextet for the header's extern template declarations; calcDual needs
 * its own line because instantiating the struct leaves member templates out.
 */
#include "models/density_wave/sdw_cdw_sextet_impl.h"

namespace ost {

template struct SDW_CDW_SextetT<false>;
template void SDW_CDW_Sextet::calcDual<SDW_CDW_Sextet::N>(std::span<const double>,
                                                          std::span<const Dual<SDW_CDW_Sextet::N>>,
                                                          Dual<SDW_CDW_Sextet::N>*) const;
template class SubSpecImpl<SDW_CDW_Sextet>;
template class SelectedDerivs<SDW_CDW_Sextet>;

}  // namespace ost
