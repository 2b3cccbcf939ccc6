// Fe57 as the shipped isotope table defines it: the one isotope of the
// tests and benchmarks that need a real one. Both define OST_RESOURCES_DIR.
#pragma once

#include <stdexcept>
#include <vector>

#include "core/spectrum/isotope.h"

namespace ost::testing {

inline const Isotope& fe57() {
    static const Isotope iso = [] {
        std::vector<Isotope> table;
        isotope_table_load(table, OST_RESOURCES_DIR "/isotope.txt");
        for (const Isotope& i : table)
            if (i.name == u"Fe57") return i;
        throw std::runtime_error("Fe57 missing from isotope.txt");
    }();
    return iso;
}

}  // namespace ost::testing
