/*
 * Instantiates the line solver for 29 partials; N > 1 also compiles the degenerate-level
 * derivative handling.
 */
#include "models/hamilton/hamilton_lines_impl.h"

namespace ost {
OST_HAMILTON_LINES_INSTANCE(, 29)
}  // namespace ost
