/*
 * Turns a fit's outcome into a message number by table search.
 */
#include "core/fit/fit_types.h"

namespace ost {

std::uint32_t fit_exit_message_id(FitExitCode code, bool negative_deviation) {
    // Must precede the search, which would return 50029 for code 10.
    if (code == FitExitCode::stddev_zero && negative_deviation) return 50194;
    for (const auto& [c, id] : fit_exit_message_ids)
        if (c == static_cast<int>(code)) return id;
    return 50027;
}

}  // namespace ost
