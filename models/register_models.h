// Fills the sub-spectrum registry with every model type in menu order.
#pragma once

namespace ost {

// Enters the line types, then each model family, into
// SubSpecFactory::instance() in menu order. Runs once; later calls do
// nothing. The program, the tests and the benchmarks call it before using
// the registry.
void register_models();

}  // namespace ost
