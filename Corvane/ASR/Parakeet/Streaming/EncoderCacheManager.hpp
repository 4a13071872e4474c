#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The model arrays that carry a cache-aware encoder's state from one chunk to the next:
// zero-filled starting caches, and the updated caches read out of an encoder's output.
// Stateless.
struct EncoderCacheManager {
  // Shapes of the three caches.
  struct CacheConfig {
    std::vector<int64_t> channelShape;  // attention context cache
    std::vector<int64_t> timeShape;     // convolution cache
    std::vector<int64_t> lenShape;      // cache length
  };
  // Three caches; an array is null where an output lacked it.
  struct Caches {
    std::shared_ptr<platform::ml::MLMultiArray> channel;
    std::shared_ptr<platform::ml::MLMultiArray> time;
    std::shared_ptr<platform::ml::MLMultiArray> len;
  };

  // A new array of the shape and type with every element 0. Throws what creating the
  // array throws (platform::ml::MLModelError for a shape no array can have).
  static std::shared_ptr<platform::ml::MLMultiArray> createZeroArray(const std::vector<int64_t>& shape,
                                                                     platform::ml::MLMultiArrayDataType dataType);
  // Float32 channel and time caches and an Int32 length array, all zero, made in that
  // order; the first creation error is thrown.
  static Caches createInitialCaches(const CacheConfig& config);
  // The multi-arrays of an output by name; null for a name the output lacks or holds as
  // another kind of value.
  static Caches extractCachesFromOutput(const platform::ml::MLFeatureProvider& output, std::string_view channelKey,
                                        std::string_view timeKey, std::string_view lenKey);
};

}  // namespace corvane
