/*
 * Instantiates the line solver for 17 partials, matching 9 + W parameters at W = 8.
 */
#include "models/hamilton/hamilton_lines_impl.h"

namespace ost {
OST_HAMILTON_LINES_INSTANCE(, 17)
}  // namespace ost
