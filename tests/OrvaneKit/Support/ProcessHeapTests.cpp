/*
 * Compares the allocator's count of separately mapped blocks before and after malloc, to show
 * which sizes stay in the heap.
 */
#include "OrvaneKit/Support/ProcessHeap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace orvane {
namespace {

// Blocks the allocator maps one by one, as it counts them.
std::size_t mappedBlocks() { return mallinfo2().hblks; }

TEST(ProcessHeapTests, LargeBlocksComeFromTheHeapAndOnlyLargerOnesAreMapped) {
  ASSERT_TRUE(ProcessHeap::keepLargeBlocksInHeap());
  const std::size_t before = mappedBlocks();
  // The last size stays 4096 bytes under the limit, which leaves room for the allocator's own
  // header.
  for (const std::size_t size : {std::size_t(256) << 10, std::size_t(8) << 20, ProcessHeap::largestHeapBlock - 4096}) {
    void* block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, size);
    EXPECT_EQ(mappedBlocks(), before) << size << " bytes were mapped on their own";
    std::free(block);
  }
  void* huge = std::malloc(ProcessHeap::largestHeapBlock * 2);
  ASSERT_NE(huge, nullptr);
  // The count is relative, as the process may already hold mapped blocks.
  EXPECT_EQ(mappedBlocks(), before + 1);
  std::free(huge);
  EXPECT_EQ(mappedBlocks(), before);
}

}  // namespace
}  // namespace orvane
