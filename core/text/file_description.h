// The program's file description: product name, version and build date, as
// shown in the About box and in report headers.
#pragma once

#include <string>

namespace ost {

// "Ostrafel 0.1.0 (2025-01-31)"; empty when the build has no version
// information.
std::u16string read_file_description();

}  // namespace ost
