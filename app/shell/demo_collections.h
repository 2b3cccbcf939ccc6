// The two built-in collections of examples: demo spectra and demo models.
// A collection is one UTF-8 text whose entries (complete keyword documents)
// are separated by "\n----\n"; entry n is handed out as wide text with LF
// line ends, as the file reader gives them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ost {

std::vector<std::string> split_demo_collection(std::string_view text);

// false, with out unchanged, when the collection has no entry n.
bool demo_spectrum_text(int n, std::u16string& out);
bool demo_model_text(int n, std::u16string& out);

}  // namespace ost
