// Test main of the suites that use the sub-spectrum registry: it is filled
// before any test runs.
#include <gtest/gtest.h>

#include "models/register_models.h"

int main(int argc, char** argv) {
    ost::register_models();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
