#pragma once
// The memory every session of the process takes its tensors from (registered with the
// runtime's environment, see OnnxEnvironment.cpp).
//
// Why not the runtime's own per-session arena: one mutex guards it, taken several times
// per prediction, so predictions running at once on one model (chunk workers sharing a
// recognizer) queue on it and sleep and wake in the kernel; four threads calling a small
// model ran slower together than one alone. Here small blocks come from the C library's
// allocator, whose per-thread caches and arenas need no shared lock, and large blocks
// (whose fresh pages would cost a fault each on every prediction) are kept for reuse in a
// bounded cache, whose lock is taken once per large block.
#include <cstddef>
#include <cstdint>

namespace platform::ml::detail {

struct TensorMemoryStatistics {
  std::size_t cachedBytes = 0;     // large blocks kept for reuse
  std::uint64_t reusedBlocks = 0;  // large allocations served from the cache
};

class TensorMemory {
 public:
  // Blocks of at least this many bytes are kept for reuse when freed.
  static constexpr std::size_t largeBlockBytes = std::size_t{256} << 10;
  // The cache never holds more than this, nor any block larger than a quarter of it.
  static constexpr std::size_t cacheLimitBytes = std::size_t{256} << 20;
  static constexpr std::size_t alignment = 64;

  // A block of at least `bytes` bytes, 64-byte aligned; nullptr when memory is exhausted.
  static void* allocate(std::size_t bytes);
  static void release(void* block);
  static TensorMemoryStatistics statistics();
};

}  // namespace platform::ml::detail
