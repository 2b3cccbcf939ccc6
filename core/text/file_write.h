// Writing a whole file in one piece: the bytes go to a new file beside the
// target, which replaces the target by a rename only when every byte was
// written. A failure leaves the old file (or no file) as it was, and no
// temporary file behind.
#pragma once

#include <filesystem>
#include <string_view>

namespace ost {

// Throws std::runtime_error: "No file name" for an empty path, else
// "<C library text> [errno]" when the file cannot be created, written or
// renamed. A symbolic link is written through to its target. A replaced
// file keeps its permissions (the temporary never has more); a new one gets
// 0666 less the umask. Temporaries left by killed writes of the same target
// are removed.
void write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ost
