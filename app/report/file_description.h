// The program's description as reports and the About box show it: product
// name, version and build date.
#pragma once

#include <string>

namespace ost {

std::u16string read_file_description();

}  // namespace ost
