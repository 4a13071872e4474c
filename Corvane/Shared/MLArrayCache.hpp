#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// A pool of reusable model input arrays keyed by shape and data type, so that a
// recognizer does not allocate a fresh aligned array per chunk. Calls are
// serialised. An array handed out belongs to the caller until it is returned.
class MLArrayCache {
 public:
  struct CacheKey {
    std::vector<std::int64_t> shape;
    platform::ml::MLMultiArrayDataType dataType;
    bool operator==(const CacheKey&) const = default;
  };

  explicit MLArrayCache(int maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

  // The last array returned for the key (zero-filled), else a new zero-filled
  // aligned array. Throws the allocation error of ANEMemoryUtils.
  std::shared_ptr<platform::ml::MLMultiArray> getArray(const std::vector<std::int64_t>& shape,
                                                       platform::ml::MLMultiArrayDataType dataType);

  // Zero-fills the array and pools it while its key holds fewer than
  // maxCacheSize ÷ (number of keys) arrays; drops it otherwise.
  void returnArray(std::shared_ptr<platform::ml::MLMultiArray> array);

  // Replaces each key's pool with new zero-filled arrays: 5 for one pair, else
  // min(5, maxCacheSize ÷ pairs). A failed allocation skips that key silently.
  void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, platform::ml::MLMultiArrayDataType>>& shapes);

  // Empties every pool; arrays already handed out stay valid.
  void clear();

  int maxCacheSize() const { return maxCacheSize_; }
  // Arrays pooled under a key (for diagnostics and tests).
  std::size_t pooledCount(const std::vector<std::int64_t>& shape, platform::ml::MLMultiArrayDataType dataType);

 private:
  struct KeyHash {
    std::size_t operator()(const CacheKey& key) const;
  };

  std::mutex mutex_;
  std::unordered_map<CacheKey, std::vector<std::shared_ptr<platform::ml::MLMultiArray>>, KeyHash> cache_;
  int maxCacheSize_;
};

// The library's one pool (maximum 100), made on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace corvane
