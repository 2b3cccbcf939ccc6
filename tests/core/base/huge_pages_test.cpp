#include "core/base/huge_pages.h"

#include <malloc.h>

#include <cstddef>
#include <memory>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OST_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OST_SANITIZER_MALLOC 1
#endif
#endif

namespace ost {
namespace {

#ifdef __GLIBC__
// A freed block of 8 MB, which glibc would otherwise map on its own and
// hand back to the kernel when freed, stays with the process as free heap.
// Under AddressSanitizer or ThreadSanitizer malloc is the sanitizer's, which
// neither takes glibc's settings nor counts in mallinfo2.
TEST(KeepFreedMemory, FreedBlocksStayWithTheProcess) {
#ifdef OST_SANITIZER_MALLOC
    GTEST_SKIP() << "malloc belongs to the sanitizer";
#endif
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
