/*
 * Gives a streaming encoder its zeroed starting caches and picks the updated ones out of an output
 * by name; the caller holds the set between chunks, since nothing is stored here.
 */
#include "Corvane/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> EncoderCacheManager::createZeroArray(const std::vector<int64_t>& shape,
                                                                   MLMultiArrayDataType dataType) {
  auto array = std::make_shared<MLMultiArray>(shape, dataType);
  // The same fill serves the float32 caches and the int32 length, so a stream starts with a cache
  // length of 0.
  array->reset(0);
  return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
  Caches caches;
  caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
  caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
  caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
  return caches;
}

EncoderCacheManager::Caches EncoderCacheManager::extractCachesFromOutput(const platform::ml::MLFeatureProvider& output,
                                                                         std::string_view channelKey,
                                                                         std::string_view timeKey,
                                                                         std::string_view lenKey) {
  auto array = [&output](std::string_view key) -> std::shared_ptr<MLMultiArray> {
    auto value = output.featureValue(key);
    return value ? value->multiArrayValue() : nullptr;
  };
  // The order must match the members of Caches: the three share one type, so a swap would still
  // compile.
  return {array(channelKey), array(timeKey), array(lenKey)};
}

}  // namespace corvane
