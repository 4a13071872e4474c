/*
 * Defines the padded row layout for arrays and allocates, views, copies and converts them in it.
 * calculateOptimalStrides sets the layout that aligned arrays, and views given no strides, use;
 * rows are rounded up to a tile, so storage positions and element numbers can differ. Code that
 * touches raw memory must therefore go by strides or first check that the array is contiguous.
 * denseArray and floatValues form the way in and out for plain vectors.
 */
#include "Corvane/Shared/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::string describe(ANEMemoryErrorKind kind, const std::string&) {
  switch (kind) {
    case ANEMemoryErrorKind::allocationFailed:
      return "allocationFailed";
    case ANEMemoryErrorKind::invalidShape:
      return "invalidShape";
    case ANEMemoryErrorKind::unsupportedDataType:
      return "unsupportedDataType";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "ANEMemoryError";
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16:
      return 2;
    case MLMultiArrayDataType::float64:
      return 8;
    // Counts every other type as 4 bytes, which fits float32 and int32; a type of another width
    // needs its own case.
    default:
      return 4;
  }
}

// Only the second-innermost stride is rounded up, which pads each row; the outer ones are products
// built on it. If the tile were 16, shape {2, 3, 10} would get {48, 16, 1}. A one-dimensional
// shape is not padded.
std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(std::span<const std::int64_t> shape) {
  if (shape.empty()) return {};
  const std::size_t n = shape.size();
  std::vector<std::int64_t> strides(n, 1);
  if (n >= 2) {
    std::int64_t row = shape[n - 1];
    if (row % aneTileSize != 0) row = (row + aneTileSize - 1) / aneTileSize * aneTileSize;
    strides[n - 2] = row;
    for (std::size_t k = n - 2; k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
  }
  return strides;
}

// Gives the position of the last element plus one, so padding after the final row is not counted:
// {2, 3, 10} with strides {48, 16, 1} gives 48 + 32 + 9 + 1 = 90. A dimension of zero or less
// gives 0, an empty shape 1. `strides` needs an entry for each dimension.
std::int64_t ANEMemoryUtils::storageExtent(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides) {
  std::int64_t last = 0;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] <= 0) return 0;
    last += (shape[k] - 1) * strides[k];
  }
  return last + 1;
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createAlignedArray(std::vector<std::int64_t> shape,
                                                                 MLMultiArrayDataType dataType, bool zeroClear) {
  std::vector<std::int64_t> strides = calculateOptimalStrides(shape);
  // Includes the padding after the last row, unlike storageExtent: 96 instead of 90 in the example
  // above.
  const std::int64_t elements = shape.empty() ? 0 : strides[0] * shape[0];
  std::size_t bytes = static_cast<std::size_t>(elements) * getElementSize(dataType);
  // Rounds up to whole alignment units and to at least one, so an empty shape still gets real
  // memory. With a unit of 64, 100 bytes become 128 and 0 become 64.
  bytes = std::max<std::size_t>((bytes + aneAlignment - 1) / aneAlignment * aneAlignment, aneAlignment);
  void* memory = nullptr;
  // The sign test comes first so that a size wrapped from a negative count never reaches the
  // allocator.
  if (elements < 0 || posix_memalign(&memory, aneAlignment, bytes) != 0 || memory == nullptr) {
    throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
  }
  if (zeroClear) std::memset(memory, 0, bytes);
  // Nothing owns the memory until the array exists, so a throwing construction must release it
  // here; afterwards the deleter does.
  try {
    return std::make_shared<MLMultiArray>(memory, std::move(shape), dataType, std::move(strides),
                                          [](void* bytes) { std::free(bytes); });
  } catch (...) {
    std::free(memory);
    throw;
  }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createZeroCopyView(const std::shared_ptr<MLMultiArray>& from,
                                                                 std::int64_t offset, std::vector<std::int64_t> shape,
                                                                 std::optional<std::vector<std::int64_t>> strides) {
  std::vector<std::int64_t> viewStrides = strides ? std::move(*strides) : calculateOptimalStrides(shape);
  if (viewStrides.size() != shape.size()) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
  // Measured as outermost stride times outermost size, so the last row's padding must fit as well:
  // {2, 10} with strides {16, 1} needs 32 elements, although its last one sits at position 25.
  const std::int64_t required = shape.empty() ? 0 : viewStrides[0] * shape[0];
  const std::int64_t available = from->shape().empty() ? 0 : from->strides()[0] * from->shape()[0];
  const std::size_t size = getElementSize(from->dataType());
  if (offset < 0 ||
      available * static_cast<std::int64_t>(size) < (offset + required) * static_cast<std::int64_t>(size)) {
    throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
  }
  std::byte* data = static_cast<std::byte*>(from->dataPointer()) + offset * static_cast<std::int64_t>(size);
  // The view owns no storage; holding the source keeps that storage valid.
  return std::make_shared<MLMultiArray>(data, std::move(shape), from->dataType(), std::move(viewStrides),
                                        [source = from](void*) {});
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
  if (source.dataType() != MLMultiArrayDataType::float32) {
    throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
  }
  // Clearing is skipped because the copy writes the elements; the padding bytes stay
  // uninitialised.
  auto result = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
  // Element by element through both layouts: a padded source or result keeps
  // every value at its own position.
  result->copyFrom(source);
  return result;
}

// Copies between arrays of equal shape and type whose rows may be padded differently. Any
// mismatch, an innermost stride other than 1 or an empty dimension returns without copying and
// without a signal, so callers must check these conditions if they need to know.
void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& from, MLMultiArray& to) {
  const auto& shape = from.shape();
  if (shape.empty()) return;
  const std::size_t n = shape.size();
  if (to.shape() != shape || to.dataType() != from.dataType()) return;
  if (from.strides().size() < n || to.strides().size() < n) return;
  if (from.strides()[n - 1] != 1 || to.strides()[n - 1] != 1) return;
  for (std::int64_t dimension : shape) {
    if (dimension <= 0) return;
  }
  const std::size_t size = getElementSize(from.dataType());
  // With equal strides, elements and padding line up, so one block suffices. Its length stops at
  // the last element and does not count on padding behind it.
  if (from.strides() == to.strides()) {
    const std::int64_t extent = storageExtent(shape, from.strides());
    std::memcpy(to.dataPointer(), from.dataPointer(), static_cast<std::size_t>(extent) * size);
    return;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(shape[n - 1]) * size;
  // Counts through all dimensions but the innermost, which is copied as a whole row.
  std::vector<std::int64_t> index(n - 1, 0);
  const auto* source = static_cast<const std::byte*>(from.dataPointer());
  auto* destination = static_cast<std::byte*>(to.dataPointer());
  for (;;) {
    std::int64_t sourceOffset = 0;
    std::int64_t destinationOffset = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      sourceOffset += index[k] * from.strides()[k];
      destinationOffset += index[k] * to.strides()[k];
    }
    std::memcpy(destination + destinationOffset * static_cast<std::int64_t>(size),
                source + sourceOffset * static_cast<std::int64_t>(size), rowBytes);
    std::size_t k = n - 1;
    // Advances like an odometer, last outer dimension first. For shape {2, 3, 10}, (0, 2) becomes
    // (1, 0); after (1, 2) both wrap and the wrap of dimension 0 ends the copy.
    while (k > 0) {
      --k;
      if (++index[k] < shape[k]) break;
      index[k] = 0;
      if (k == 0) return;
    }
    // With one dimension there is no outer index to advance, so the single row was everything.
    if (n == 1) return;
  }
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
  // Without this return, the last read below would ask for element −1.
  if (array.count() == 0) return;
  // volatile keeps the compiler from dropping reads whose results are unused. Only the first and
  // last elements are touched.
  volatile double first = array.value(0);
  volatile double last = array.value(array.count() - 1);
  (void)first;
  (void)last;
}

namespace {

// Returns null, not an exception, when the number of values differs from the product of the shape,
// so callers must test the result. The single memcpy relies on an array built from shape and type
// alone having no padding.
template <typename T>
std::shared_ptr<platform::ml::MLMultiArray> filledArray(std::span<const T> values,
                                                        const std::vector<std::int64_t>& shape,
                                                        platform::ml::MLMultiArrayDataType type) {
  std::int64_t product = 1;
  for (const std::int64_t size : shape) product *= size;
  if (static_cast<std::int64_t>(values.size()) != product) return nullptr;
  auto array = std::make_shared<platform::ml::MLMultiArray>(shape, type);
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

}  // namespace

std::shared_ptr<platform::ml::MLMultiArray> ANEMemoryUtils::denseArray(std::span<const float> values,
                                                                       const std::vector<std::int64_t>& shape) {
  return filledArray(values, shape, platform::ml::MLMultiArrayDataType::float32);
}

std::shared_ptr<platform::ml::MLMultiArray> ANEMemoryUtils::denseArray(std::span<const std::int32_t> values,
                                                                       const std::vector<std::int64_t>& shape) {
  return filledArray(values, shape, platform::ml::MLMultiArrayDataType::int32);
}

// Returns the elements in logical order. The two block paths need contiguous storage; padded
// arrays and other types are read one by one through value(i), which is slower.
std::vector<float> ANEMemoryUtils::floatValues(const platform::ml::MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  if (array.dataType() == platform::ml::MLMultiArrayDataType::float32 && array.isContiguous()) {
    std::copy(array.data<float>(), array.data<float>() + array.count(), values.begin());
  } else if (array.dataType() == platform::ml::MLMultiArrayDataType::float16 && array.isContiguous()) {
    platform::dsp::convertFloat16ToFloat32(array.data<platform::dsp::Float16>(), values.data(), values.size());
  } else {
    for (std::int64_t i = 0; i < array.count(); ++i)
      values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return values;
}

}  // namespace corvane
