#pragma once

#include <cstddef>

namespace orvane {

// How the C library's allocator serves this process.
class ProcessHeap {
public:
  // Blocks up to this size come from the heap, never each from a mapping of
  // its own.
  static constexpr std::size_t largestHeapBlock = std::size_t(32) << 20;

  // Called once at start, before the threads that allocate. By default a
  // block over 128 KiB gets a mapping of its own, given back when it is
  // freed, until freeing such blocks has taught the allocator their sizes:
  // until then every image, recognition buffer and model work space of the
  // process's first window search has its pages mapped, zeroed and unmapped
  // again, and that search spent twice the system time of the next. Freed
  // heap pages still go back to the system where the engines trim. False
  // when the allocator refused the setting.
  static bool keepLargeBlocksInHeap();
};

}  // namespace orvane
