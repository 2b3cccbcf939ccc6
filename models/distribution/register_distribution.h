// The distribution family's registration.
#pragma once

namespace ost {

class SubSpecFactory;

// Distributions have no menu entry of their own: this installs the maker
// behind create_subspec's "[D] " names.
void register_distribution_models(SubSpecFactory& f);

}  // namespace ost
