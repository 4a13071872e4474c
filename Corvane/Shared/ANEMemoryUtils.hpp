#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

enum class ANEMemoryErrorKind { allocationFailed, invalidShape, unsupportedDataType };

// The case's name ("allocationFailed", ...).
std::string describe(ANEMemoryErrorKind kind, const std::string& message);

// Model input arrays in the accelerator layout: storage on a 64-byte boundary,
// sizes in whole 64-byte units, the innermost row padded to 16 elements.
class ANEMemoryUtils {
 public:
  static constexpr std::size_t aneAlignment = 64;
  static constexpr std::int64_t aneTileSize = 16;

  class ANEMemoryError : public FamilyError<ANEMemoryErrorKind> {
   public:
    explicit ANEMemoryError(Kind kind) : FamilyError(kind) {}
    bool operator==(const ANEMemoryError& other) const { return kind() == other.kind(); }
  };

  // Innermost stride 1, the next one the innermost size rounded up to 16, each
  // further one the product of the stride and size inside it. [] gives [].
  static std::vector<std::int64_t> calculateOptimalStrides(std::span<const std::int64_t> shape);

  // A new array with those strides over 64-byte aligned storage of at least 64
  // bytes, freed with the array. Throws ANEMemoryError(allocationFailed).
  static std::shared_ptr<platform::ml::MLMultiArray> createAlignedArray(std::vector<std::int64_t> shape,
                                                                        platform::ml::MLMultiArrayDataType dataType,
                                                                        bool zeroClear);

  // A view over `from`'s storage starting `offset` elements in, with `strides` or
  // the optimal ones. The view keeps its source alive. Throws
  // ANEMemoryError(invalidShape) when it would reach past the source's storage.
  static std::shared_ptr<platform::ml::MLMultiArray> createZeroCopyView(
      const std::shared_ptr<platform::ml::MLMultiArray>& from, std::int64_t offset, std::vector<std::int64_t> shape,
      std::optional<std::vector<std::int64_t>> strides = std::nullopt);

  // A new aligned float16 array holding the float32 source's elements at their
  // positions (padding is skipped on both sides). Throws
  // ANEMemoryError(unsupportedDataType) for other sources.
  static std::shared_ptr<platform::ml::MLMultiArray> convertToFloat16(const platform::ml::MLMultiArray& source);

  // A new dense array of `shape` holding `values` in row-major order (Float32 or Int32);
  // null when the count is not the shape's product (1 for an empty shape), for the caller
  // to report in its own terms.
  static std::shared_ptr<platform::ml::MLMultiArray> denseArray(std::span<const float> values,
                                                                const std::vector<std::int64_t>& shape);
  static std::shared_ptr<platform::ml::MLMultiArray> denseArray(std::span<const std::int32_t> values,
                                                                const std::vector<std::int64_t>& shape);

  // Every element in row-major order as 32-bit floats: one block copy for a dense
  // float32 array, one vector conversion for a dense float16 one, element by element
  // otherwise.
  static std::vector<float> floatValues(const platform::ml::MLMultiArray& array);

  // Copies every element between arrays of one shape and data type whose innermost
  // strides are 1, honouring both layouts; arrays that break this copy nothing.
  static void strideAwareCopy(const platform::ml::MLMultiArray& from, platform::ml::MLMultiArray& to);

  static std::size_t getElementSize(platform::ml::MLMultiArrayDataType dataType);

  // Number of storage elements an array's strides reach: the largest storage
  // offset of any element, plus 1 (0 for an array without elements).
  static std::int64_t storageExtent(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides);
};

// Reads the first and the last element so that the storage is resident before a
// prediction. An empty array is left alone.
void prefetchToNeuralEngine(const platform::ml::MLMultiArray& array);

}  // namespace corvane
