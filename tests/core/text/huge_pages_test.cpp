#include "core/text/huge_pages.h"

#include <malloc.h>

#include <cstddef>
#include <memory>

#include <gtest/gtest.h>

namespace ost {
namespace {

#ifdef __GLIBC__
// A freed block of 8 MB, which glibc would otherwise map on its own and
// hand back to the kernel when freed, stays with the process as free heap.
TEST(KeepFreedMemory, FreedBlocksStayWithTheProcess) {
    keep_freed_memory();
    constexpr std::size_t bytes = std::size_t(8) << 20;
    const std::size_t before = mallinfo2().fordblks;
    {
        const auto block = std::make_unique<char[]>(bytes);
        ASSERT_EQ(block[bytes - 1], 0);
    }
    EXPECT_GE(mallinfo2().fordblks, before + bytes);
}
#endif

}  // namespace
}  // namespace ost
