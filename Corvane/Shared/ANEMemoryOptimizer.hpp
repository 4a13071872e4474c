#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// Aligned arrays with failures in the diarizer's terms, a keyed pool of reusable
// buffers, and sample copies into model inputs. Each model holder keeps its own.
class ANEMemoryOptimizer {
 public:
  static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
  static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

  // A zero-filled aligned array. Throws DiarizerError::memoryAllocationFailed.
  std::shared_ptr<platform::ml::MLMultiArray> createAlignedArray(std::vector<std::int64_t> shape,
                                                                 platform::ml::MLMultiArrayDataType dataType) const;

  // The array pooled under `key` when its shape and type match, else a new one
  // that replaces it. The pooled array is shared with every caller of the key.
  std::shared_ptr<platform::ml::MLMultiArray> getPooledBuffer(const std::string& key, std::vector<std::int64_t> shape,
                                                              platform::ml::MLMultiArrayDataType dataType);
  // Always a new array under `key`.
  void initializePooledBuffer(const std::string& key, std::vector<std::int64_t> shape,
                              platform::ml::MLMultiArrayDataType dataType);
  // Arrays held by callers stay valid.
  void clearBufferPool();

  // Copies min(count − offset, source size) floats into `to`'s elements from
  // `offset` on (following its strides) and, with `pad`, zeroes the elements after
  // them. A destination that is not float32, or an offset outside 0...count, is
  // left untouched.
  void optimizedCopy(std::span<const float> from, platform::ml::MLMultiArray& to, std::int64_t offset, bool pad) const;

  // A view of `shape` over `from`'s storage from element `offset` on, with the
  // optimal strides; it keeps `from` alive. Throws DiarizerError::invalidArrayBounds
  // when offset plus the element count exceeds the source's, or when the view's
  // padded strides would reach past the source's storage.
  std::shared_ptr<platform::ml::MLMultiArray> createZeroCopyView(
      const std::shared_ptr<platform::ml::MLMultiArray>& from, std::vector<std::int64_t> shape,
      std::int64_t offset) const;

 private:
  std::mutex bufferLock_;
  std::unordered_map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> bufferPool_;
};

}  // namespace corvane
