/*
 * Lends out zero-filled model arrays and takes them back for reuse. Arrays are cleared on return,
 * not on loan, so everything in the pool is ready to hand out. One mutex guards the map of pools
 * and is held through allocation and clearing as well. The per-key limit is worked out again at
 * each return, so it shrinks as more keys appear.
 */
#include "Corvane/Shared/MLArrayCache.hpp"

#include <algorithm>

#include "Corvane/Shared/ANEMemoryUtils.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Mixes in the same fields that key equality compares, so equal keys hash alike. Each step depends
// on the hash so far, which makes the order of dimensions count.
std::size_t MLArrayCache::KeyHash::operator()(const CacheKey& key) const {
  std::size_t hash = std::hash<std::size_t>{}(key.shape.size());
  const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2); };
  for (std::int64_t dimension : key.shape) mix(std::hash<std::int64_t>{}(dimension));
  mix(std::hash<std::int32_t>{}(platform::ml::rawValue(key.dataType)));
  return hash;
}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                     MLMultiArrayDataType dataType) {
  std::lock_guard lock(mutex_);
  // A key whose pool has been drained stays in the map with an empty list, hence the second check;
  // it still counts as a key when limits are worked out.
  if (auto found = cache_.find(CacheKey{shape, dataType}); found != cache_.end() && !found->second.empty()) {
    auto array = std::move(found->second.back());
    found->second.pop_back();
    return array;
  }
  return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
  if (!array) return;
  std::lock_guard lock(mutex_);
  CacheKey key{array->shape(), array->dataType()};
  const std::size_t keys = cache_.size();
  // With a maximum of 100 and 3 keys, each may pool 33 arrays. A key not yet in the map is not
  // counted, and the first key ever gets a limit of 1. Pools already above a lowered limit are not
  // trimmed.
  const std::size_t limit = keys == 0 ? 1 : static_cast<std::size_t>(maxCacheSize_) / keys;
  auto found = cache_.find(key);
  const std::size_t pooled = found == cache_.end() ? 0 : found->second.size();
  if (pooled >= limit) return;
  // Zero every element through the array's own layout, whatever its type.
  if (array->dataType() == MLMultiArrayDataType::float32 || array->dataType() == MLMultiArrayDataType::int32) {
    array->reset(0);
  } else {
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, 0);
  }
  cache_[std::move(key)].push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
  if (shapes.empty()) return;
  std::lock_guard lock(mutex_);
  // With a maximum of 100, 10 pairs get 5 arrays each and 40 pairs get 2.
  const std::size_t perShape =
      shapes.size() == 1 ? 5 : std::min<std::size_t>(5, static_cast<std::size_t>(maxCacheSize_) / shapes.size());
  for (const auto& [shape, dataType] : shapes) {
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    try {
      for (std::size_t i = 0; i < perShape; ++i)
        arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
    } catch (const std::exception&) {
      // The arrays made so far for this key are dropped, and its earlier pool stays as it was.
      continue;
    }
    cache_[CacheKey{shape, dataType}] = std::move(arrays);
  }
}

void MLArrayCache::clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

std::size_t MLArrayCache::pooledCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  std::lock_guard lock(mutex_);
  const auto found = cache_.find(CacheKey{shape, dataType});
  return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache& sharedMLArrayCache() {
  static MLArrayCache cache(100);
  return cache;
}

}  // namespace corvane
