// The repository's README, for the tests that hold it to what the program
// does.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace ost::test {

inline std::string readme_text() {
    std::ifstream in(std::filesystem::path(OST_RESOURCES_DIR).parent_path() / "README.md");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The words joined by single blanks: a quoted sentence is found whatever
// its line breaks.
inline std::string readme_words() {
    std::istringstream in(readme_text());
    std::string out, word;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

}  // namespace ost::test
