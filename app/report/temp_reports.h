// Reports written for viewing in the browser ("View results..."): files
// named by a new UUID in a folder of the temporary directory that only the
// user may read, deleted when the process ends normally.
#pragma once

#include <filesystem>

namespace ost {

// "<folder>/<uuid>.html" in the private folder, which is made (mode 0700)
// on first use; empty when the folder cannot be made. Writing to an empty
// path is refused.
std::filesystem::path new_temp_report_path();
// Remembers a written report for deletion at exit.
void add_temp_report(const std::filesystem::path& path);
// Removes every remembered report, then the private folder when it is
// empty; errors (a file already gone, still open, not removable) are
// ignored. Registered to run at process exit; may run more than once.
void remove_temp_reports_at_exit();

}  // namespace ost
