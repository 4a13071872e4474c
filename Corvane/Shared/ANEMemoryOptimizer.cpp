/*
 * Hands out aligned arrays, either fresh or from a pool shared by key, and moves float samples
 * into them. Allocation and stride layout come from ANEMemoryUtils; allocation failures are
 * rethrown as diarizer errors. The pool map is touched only under bufferLock_, which guards the
 * map and not the contents of the arrays. Copies and views work on arrays the caller holds and
 * take no lock.
 */
#include "Corvane/Shared/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

#include "Corvane/Diarizer/Core/DiarizerError.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(std::vector<std::int64_t> shape,
                                                                     MLMultiArrayDataType dataType) const {
  try {
    return ANEMemoryUtils::createAlignedArray(std::move(shape), dataType, true);
  } catch (...) {
    throw DiarizerError::memoryAllocationFailed();
  }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  std::vector<std::int64_t> shape,
                                                                  MLMultiArrayDataType dataType) {
  // Held through the allocation too, so two callers missing the same key cannot each create an
  // array. createAlignedArray must therefore not take this lock.
  std::lock_guard lock(bufferLock_);
  if (auto found = bufferPool_.find(key); found != bufferPool_.end()) {
    const auto& pooled = found->second;
    // A reused array keeps whatever was last written to it; only a new one starts zeroed.
    if (pooled->shape() == shape && pooled->dataType() == dataType) return pooled;
  }
  auto array = createAlignedArray(std::move(shape), dataType);
  bufferPool_[key] = array;
  return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, std::vector<std::int64_t> shape,
                                                MLMultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock_);
  // The new array is made before the entry is assigned, so a failed allocation leaves the old one
  // pooled.
  bufferPool_[key] = createAlignedArray(std::move(shape), dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
  std::lock_guard lock(bufferLock_);
  bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> from, MLMultiArray& to, std::int64_t offset,
                                       bool pad) const {
  if (to.dataType() != MLMultiArrayDataType::float32) return;
  const std::int64_t count = to.count();
  // An offset equal to the count is allowed and copies nothing.
  if (offset < 0 || offset > count) return;
  const std::int64_t n = std::min<std::int64_t>(count - offset, static_cast<std::int64_t>(from.size()));
  // With 10 elements, offset 4 and 3 samples, elements 4 to 6 are copied; `end` is 10 with
  // padding, which zeroes 7 to 9, and 7 without, which makes the fill range empty.
  const std::int64_t end = pad ? count : offset + n;
  float* data = to.data<float>();
  if (to.isContiguous()) {
    if (n > 0) std::memcpy(data + offset, from.data(), static_cast<std::size_t>(n) * sizeof(float));
    std::fill(data + offset + n, data + end, 0.0f);
    return;
  }
  // A padded layout: walk the elements row by row so that padding is skipped.
  const std::int64_t rowLength = to.shape().empty() ? 1 : to.shape().back();
  const std::int64_t innerStride = to.strides().empty() ? 1 : to.strides().back();
  for (std::int64_t i = offset; i < end;) {
    // The first pass may start in mid-row: with rows of 5 and i = 7 it stops at 10, and later
    // passes cover whole rows.
    const std::int64_t rowEnd = std::min(end, (i / rowLength + 1) * rowLength);
    float* row = data + to.storageOffset(i);
    for (std::int64_t j = i; j < rowEnd; ++j) row[(j - i) * innerStride] = j < offset + n ? from[j - offset] : 0.0f;
    i = rowEnd;
  }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& from,
                                                                     std::vector<std::int64_t> shape,
                                                                     std::int64_t offset) const {
  std::int64_t needed = 1;
  for (std::int64_t dimension : shape) needed *= dimension;
  const std::vector<std::int64_t> strides = ANEMemoryUtils::calculateOptimalStrides(shape);
  // The view addresses storage through padded strides, so its reach can exceed
  // its element count; both must fit the source.
  const std::int64_t reach = ANEMemoryUtils::storageExtent(shape, strides);
  // For shape {2, 10} with rows padded to 16, the view has 20 elements but reaches 16 + 9 + 1 = 26
  // storage positions.
  const std::int64_t sourceReach = ANEMemoryUtils::storageExtent(from->shape(), from->strides());
  if (offset < 0 || offset + needed > from->count() || offset + reach > sourceReach) {
    throw DiarizerError::invalidArrayBounds();
  }
  // The offset is counted in storage elements of the source's type, padding included.
  std::byte* data = static_cast<std::byte*>(from->dataPointer()) +
                    offset * static_cast<std::int64_t>(ANEMemoryUtils::getElementSize(from->dataType()));
  return std::make_shared<MLMultiArray>(data, std::move(shape), from->dataType(), strides, [source = from](void*) {});
}

}  // namespace corvane
