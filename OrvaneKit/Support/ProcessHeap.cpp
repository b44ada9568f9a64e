#include "OrvaneKit/Support/ProcessHeap.h"

#include <malloc.h>

namespace orvane {

bool ProcessHeap::keepLargeBlocksInHeap() {
  // The largest threshold the allocator would move to by itself.
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(largestHeapBlock)) == 1;
}

}  // namespace orvane
