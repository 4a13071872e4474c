/*
 * Builds, addresses and converts strided arrays, and lends their storage to ONNX Runtime. Both
 * constructors settle shape, strides and element count, which stay fixed afterwards. Element
 * access turns a linear or per-dimension index into an offset through the strides, then loads or
 * stores by element kind. The runtime tensor is created on first request, cached in an atomic
 * pointer and released with the array.
 */
#include "platform/ml/MLMultiArray.hpp"

#include <onnxruntime_cxx_api.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/StridedCopy.hpp"
#include "platform/system/ByteCountText.hpp"

namespace platform::ml {

namespace {

constexpr std::size_t storageAlignment = 64;

MLModelError arrayError(const std::string& message) { return MLModelError(MLModelError::Code::invalidArray, message); }

// Multiplies the sizes, starting from 1, so an empty shape counts as one element and a zero size
// makes the count zero.
int64_t elementCount(std::span<const int64_t> shape) {
  int64_t count = 1;
  for (int64_t size : shape) {
    if (size < 0) throw arrayError("Array dimensions must not be negative");
    // Dividing the limit tests for overflow before the multiplication, since signed overflow is
    // undefined. Zero is skipped to avoid dividing by it.
    if (size != 0 && count > std::numeric_limits<int64_t>::max() / size) throw arrayError("Array shape is too large");
    count *= size;
  }
  return count;
}

}  // namespace

std::size_t elementSize(MLMultiArrayDataType dataType) { return detail::kindSize(detail::kindOf(dataType)); }

std::string_view toString(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16:
      return "Float16";
    case MLMultiArrayDataType::float32:
      return "Float32";
    case MLMultiArrayDataType::float64:
      return "Float64";
    case MLMultiArrayDataType::int32:
      return "Int32";
  }
  // Reached only by a value cast in from outside the enumerators.
  return "Unknown";
}

int32_t rawValue(MLMultiArrayDataType dataType) { return static_cast<int32_t>(dataType); }

// Works from the last dimension outwards: shape {2, 3, 4} gives strides {12, 4, 1}. A zero size
// counts as 1, so the strides before it do not collapse to zero.
std::vector<int64_t> MLMultiArray::denseStrides(std::span<const int64_t> shape) {
  std::vector<int64_t> strides(shape.size(), 1);
  for (std::size_t d = shape.size(); d > 1; --d) {
    strides[d - 2] = strides[d - 1] * std::max<int64_t>(shape[d - 1], 1);
  }
  return strides;
}

MLMultiArray::MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), dataType_(dataType) {
  count_ = elementCount(shape_);
  strides_ = denseStrides(shape_);
  // No element is wider than 8 bytes, so dividing by 16 leaves room for both the byte count and
  // the rounding below.
  if (static_cast<uint64_t>(count_) > std::numeric_limits<std::size_t>::max() / 16) {
    throw arrayError("Array shape is too large");
  }
  const std::size_t bytes = static_cast<std::size_t>(count_) * elementSize(dataType_);
  // aligned_alloc wants a multiple of the alignment: 17 floats take 68 bytes and get 128. An empty
  // array still gets 64 bytes, so its pointer is not null.
  const std::size_t rounded =
      std::max<std::size_t>((bytes + storageAlignment - 1) / storageAlignment * storageAlignment, storageAlignment);
  data_ = std::aligned_alloc(storageAlignment, rounded);
  if (data_ == nullptr)
    throw arrayError("Could not allocate " + platform::system::byteCountText(rounded) + " for an array");
  std::memset(data_, 0, rounded);
  deallocator_ = [](void* bytes) { std::free(bytes); };
}

// Nothing here knows how large the caller's memory is, so the caller must make sure that every
// offset the strides can reach lies inside it. Null is accepted only for an array without
// elements.
MLMultiArray::MLMultiArray(void* dataPointer, std::vector<int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<int64_t> strides, Deallocator deallocator)
    : data_(dataPointer), shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType) {
  count_ = elementCount(shape_);
  if (strides_.size() != shape_.size()) {
    throw arrayError("An array needs one stride per dimension (" + std::to_string(shape_.size()) + " dimensions, " +
                     std::to_string(strides_.size()) + " strides)");
  }
  if (dataPointer == nullptr && count_ > 0) throw arrayError("An array over caller memory needs a data pointer");
  // If a check above throws, the destructor does not run and the deallocator is not called: the
  // memory stays with the caller.
  deallocator_ = std::move(deallocator);
}

MLMultiArray::~MLMultiArray() {
  // The tensor points into data_, so it goes before the storage does.
  if (OrtValue* tensor = runtimeTensor_.load()) Ort::GetApi().ReleaseValue(tensor);
  if (deallocator_) deallocator_(data_);
}

OrtValue* detail::runtimeTensor(const MLMultiArray& array) {
  // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees a
  // finished tensor.
  if (OrtValue* tensor = array.runtimeTensor_.load(std::memory_order_acquire)) return tensor;
  static const Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  switch (array.dataType_) {
    case MLMultiArrayDataType::float16:
      type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
      break;
    case MLMultiArrayDataType::float32:
      type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
      break;
    case MLMultiArrayDataType::float64:
      type = ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
      break;
    case MLMultiArrayDataType::int32:
      type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
      break;
  }
  // The tensor wraps data_ without copying. It is given a shape but no strides, which is why a
  // padded array cannot be passed this way.
  Ort::Value made = Ort::Value::CreateTensor(memoryInfo, array.data_,
                                             static_cast<std::size_t>(array.count_) * elementSize(array.dataType_),
                                             array.shape_.data(), array.shape_.size(), type);
  // Two predictions may hand the same array over at once: the first tensor made is kept.
  OrtValue* kept = nullptr;
  // The winner gives up ownership to the array. On a lost race the exchange writes the other
  // thread's tensor into kept, and made frees its own on return.
  if (array.runtimeTensor_.compare_exchange_strong(kept, made, std::memory_order_acq_rel)) return made.release();
  return kept;
}

template <typename T>
T* MLMultiArray::data() const {
  constexpr MLMultiArrayDataType expected = std::is_same_v<T, float>          ? MLMultiArrayDataType::float32
                                            : std::is_same_v<T, dsp::Float16> ? MLMultiArrayDataType::float16
                                            : std::is_same_v<T, double>       ? MLMultiArrayDataType::float64
                                                                              : MLMultiArrayDataType::int32;
  if (dataType_ != expected) {
    throw MLModelError(
        MLModelError::Code::featureTypeMismatch,
        "Array holds " + std::string(toString(dataType_)) + " elements, not " + std::string(toString(expected)));
  }
  return static_cast<T*>(data_);
}

// The template body is visible only in this file, so these four instantiations are what other
// files link against.
template float* MLMultiArray::data<float>() const;
template dsp::Float16* MLMultiArray::data<dsp::Float16>() const;
template double* MLMultiArray::data<double>() const;
template int32_t* MLMultiArray::data<int32_t>() const;

bool MLMultiArray::isContiguous() const {
  int64_t expected = 1;
  for (std::size_t d = shape_.size(); d > 0; --d) {
    // A dimension of size 1 is never stepped along, so its stride does not matter: shape {1, 4}
    // with strides {9, 1} is contiguous.
    if (shape_[d - 1] != 1 && strides_[d - 1] != expected) return false;
    expected *= shape_[d - 1];
  }
  return true;
}

// Peels off one index per dimension, last first. With shape {2, 3} and padded strides {4, 1},
// index 4 gives 1 * 1, then 1 * 4, so offset 5. The range check also rejects every index of an
// empty array, which keeps the modulo from dividing by zero.
int64_t MLMultiArray::storageOffset(int64_t linearIndex) const {
  if (linearIndex < 0 || linearIndex >= count_) {
    throw arrayError("Index " + std::to_string(linearIndex) + " is outside an array of " + std::to_string(count_) +
                     " elements");
  }
  int64_t offset = 0;
  for (std::size_t d = shape_.size(); d > 0; --d) {
    const int64_t size = shape_[d - 1];
    offset += (linearIndex % size) * strides_[d - 1];
    linearIndex /= size;
  }
  return offset;
}

double MLMultiArray::value(int64_t linearIndex) const {
  return detail::loadElement(data_, detail::kindOf(dataType_), storageOffset(linearIndex));
}

void MLMultiArray::setValue(int64_t linearIndex, double v) {
  detail::storeElement(data_, detail::kindOf(dataType_), storageOffset(linearIndex), v);
}

namespace {

int64_t offsetOf(std::span<const int64_t> indices, const std::vector<int64_t>& shape,
                 const std::vector<int64_t>& strides) {
  if (indices.size() != shape.size()) {
    throw arrayError("Expected " + std::to_string(shape.size()) + " indices, got " + std::to_string(indices.size()));
  }
  int64_t offset = 0;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    // Each index is checked against its own dimension; a sum that merely lands inside the storage
    // is not enough.
    if (indices[d] < 0 || indices[d] >= shape[d]) {
      throw arrayError("Index " + std::to_string(indices[d]) + " is outside dimension " + std::to_string(d) +
                       " of size " + std::to_string(shape[d]));
    }
    offset += indices[d] * strides[d];
  }
  return offset;
}

}  // namespace

double MLMultiArray::value(std::span<const int64_t> indices) const {
  return detail::loadElement(data_, detail::kindOf(dataType_), offsetOf(indices, shape_, strides_));
}

void MLMultiArray::setValue(std::span<const int64_t> indices, double v) {
  detail::storeElement(data_, detail::kindOf(dataType_), offsetOf(indices, shape_, strides_), v);
}

void MLMultiArray::reset(double v) {
  if (dataType_ != MLMultiArrayDataType::float32 && dataType_ != MLMultiArrayDataType::int32) return;
  if (count_ == 0) return;
  if (isContiguous()) {
    if (dataType_ == MLMultiArrayDataType::float32) {
      std::fill_n(static_cast<float*>(data_), count_, static_cast<float>(v));
    } else {
      // The cast drops the fraction: 2.7 fills with 2.
      std::fill_n(static_cast<int32_t*>(data_), count_, static_cast<int32_t>(v));
    }
    return;
  }
  // Going through the strides leaves the padding between rows untouched.
  for (int64_t i = 0; i < count_; ++i) setValue(i, v);
}

void MLMultiArray::copyFrom(const MLMultiArray& source) {
  // Equal counts are not enough: {2, 3} does not copy into {3, 2}.
  if (source.shape_ != shape_) throw arrayError("Cannot copy between arrays of different shapes");
  detail::copyStrided(shape_, source.data_, detail::kindOf(source.dataType_), source.strides_, data_,
                      detail::kindOf(dataType_), strides_);
}

}  // namespace platform::ml
