// The texts of the demo collections, compiled into the program from
// resources/demo_spectra.txt and resources/demo_models.txt.
#pragma once

#include <string_view>

namespace ost {

std::string_view demo_spectra_utf8();
std::string_view demo_models_utf8();

}  // namespace ost
