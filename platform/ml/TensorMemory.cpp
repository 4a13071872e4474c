#include "platform/ml/TensorMemory.hpp"

#include <bit>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace platform::ml::detail {
namespace {

// Each block starts with one alignment unit that records its capacity, so that a freed
// block can be filed under its size class.
constexpr std::size_t prefixBytes = TensorMemory::alignment;
constexpr std::size_t largestCachedBytes = TensorMemory::cacheLimitBytes / 4;

// Large requests are rounded up to one of eight sizes per power of two (at most 12.5 %
// more), so that a block freed by one prediction fits the next one of a like shape.
std::size_t capacityFor(std::size_t bytes) {
  if (bytes < TensorMemory::largeBlockBytes) return bytes;
  const std::size_t step = std::size_t{1} << (std::bit_width(bytes) - 4);
  return (bytes + step - 1) / step * step;
}

struct Cache {
  std::mutex mutex;
  std::map<std::size_t, std::vector<std::byte*>> freeBlocks;  // by capacity
  std::size_t cachedBytes = 0;
  std::uint64_t reusedBlocks = 0;
};

Cache& cache() {
  // Never destroyed: sessions held by static objects free their tensors while the process exits.
  static Cache* const instance = new Cache;
  return *instance;
}

std::size_t& capacityOf(std::byte* raw) { return *reinterpret_cast<std::size_t*>(raw); }

}  // namespace

void* TensorMemory::allocate(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  const std::size_t capacity = capacityFor(bytes);
  if (capacity >= largeBlockBytes && capacity <= largestCachedBytes) {
    Cache& shared = cache();
    std::lock_guard lock(shared.mutex);
    if (auto found = shared.freeBlocks.find(capacity); found != shared.freeBlocks.end() && !found->second.empty()) {
      std::byte* raw = found->second.back();
      found->second.pop_back();
      shared.cachedBytes -= capacity;
      ++shared.reusedBlocks;
      return raw + prefixBytes;
    }
  }
  const std::size_t total = (prefixBytes + capacity + alignment - 1) / alignment * alignment;
  auto* raw = static_cast<std::byte*>(std::aligned_alloc(alignment, total));
  if (raw == nullptr) return nullptr;
  capacityOf(raw) = capacity;
  return raw + prefixBytes;
}

void TensorMemory::release(void* block) {
  if (block == nullptr) return;
  std::byte* raw = static_cast<std::byte*>(block) - prefixBytes;
  const std::size_t capacity = capacityOf(raw);
  if (capacity < largeBlockBytes || capacity > largestCachedBytes) {
    std::free(raw);
    return;
  }
  // Room is made by dropping cached blocks: the one freed now is the likeliest to be
  // asked for again (the sizes of the models running now, not of one run long ago).
  std::vector<std::byte*> dropped;
  {
    Cache& shared = cache();
    std::lock_guard lock(shared.mutex);
    for (auto entry = shared.freeBlocks.begin();
         shared.cachedBytes + capacity > cacheLimitBytes && entry != shared.freeBlocks.end();) {
      while (!entry->second.empty() && shared.cachedBytes + capacity > cacheLimitBytes) {
        dropped.push_back(entry->second.back());
        entry->second.pop_back();
        shared.cachedBytes -= entry->first;
      }
      entry = entry->second.empty() ? shared.freeBlocks.erase(entry) : std::next(entry);
    }
    shared.freeBlocks[capacity].push_back(raw);
    shared.cachedBytes += capacity;
  }
  for (std::byte* old : dropped) std::free(old);
}

TensorMemoryStatistics TensorMemory::statistics() {
  Cache& shared = cache();
  std::lock_guard lock(shared.mutex);
  return {shared.cachedBytes, shared.reusedBlocks};
}

}  // namespace platform::ml::detail
