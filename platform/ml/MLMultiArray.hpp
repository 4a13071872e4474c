#pragma once
// A multi-dimensional array of numbers handed to and returned by models. Arrays have
// identity: one array is shared by reference (std::shared_ptr<MLMultiArray>) between the
// code that fills it, the feature values that carry it and the models that read or write
// it, so writing through one holder is seen by all, as the recurrent-state code expects.
//
// Storage is either owned (allocated here, 64-byte aligned, zero-filled) or borrowed from
// the caller, with an optional deallocator that runs when the array goes away. Strides are
// in elements and may describe padded or otherwise non-contiguous layouts.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/dsp/Float16.hpp"

struct OrtValue;

namespace platform::ml {

class MLMultiArray;

namespace detail {
// The graph runtime's tensor over a dense array's storage, in the array's own element type.
// It is made when a prediction first hands the array to the graph as it is, and kept while
// the array lives: arrays passed again and again (inputs, backings, state buffers) cost no
// new tensor per prediction. The array must be contiguous.
OrtValue* runtimeTensor(const MLMultiArray& array);
}  // namespace detail

// Raw values are the platform's: the element bit width ORed with a kind tag.
enum class MLMultiArrayDataType : int32_t {
  float16 = 0x10000 | 16,  // 65552
  float32 = 0x10000 | 32,  // 65568
  float64 = 0x10000 | 64,  // 65600
  int32 = 0x20000 | 32,    // 131104
};

std::size_t elementSize(MLMultiArrayDataType dataType);
// "Float16", "Float32", "Float64" or "Int32".
std::string_view toString(MLMultiArrayDataType dataType);
int32_t rawValue(MLMultiArrayDataType dataType);

class MLMultiArray {
 public:
  using Deallocator = std::function<void(void* bytes)>;

  // A new owned array in dense row-major layout, zero-filled, 64-byte aligned.
  MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType);

  // An array over caller memory. Without a deallocator the memory is borrowed and must
  // outlive the array; with one, the deallocator runs (once) when the array is destroyed.
  MLMultiArray(void* dataPointer, std::vector<int64_t> shape, MLMultiArrayDataType dataType,
               std::vector<int64_t> strides, Deallocator deallocator = {});

  ~MLMultiArray();
  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;

  const std::vector<int64_t>& shape() const { return shape_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  MLMultiArrayDataType dataType() const { return dataType_; }
  // Number of elements: the product of the shape (1 for a scalar shape []).
  int64_t count() const { return count_; }
  void* dataPointer() const { return data_; }

  // Typed access to the storage; throws MLModelError when T does not match the data type.
  // T is float, dsp::Float16, double or int32_t.
  template <typename T>
  T* data() const;

  // Dense row-major layout: strides equal the products of the later dimensions.
  bool isContiguous() const;

  // Element access by row-major linear index (0 ..< count) or by one index per dimension;
  // both follow the strides. Values pass through double, which holds every element type
  // exactly. Out-of-range indices throw MLModelError.
  double value(int64_t linearIndex) const;
  void setValue(int64_t linearIndex, double value);
  double value(std::span<const int64_t> indices) const;
  void setValue(std::span<const int64_t> indices, double value);
  double value(std::initializer_list<int64_t> indices) const {
    return value(std::span(indices.begin(), indices.size()));
  }
  void setValue(std::initializer_list<int64_t> indices, double v) {
    setValue(std::span(indices.begin(), indices.size()), v);
  }

  // Storage offset, in elements, of the element at a row-major linear index.
  int64_t storageOffset(int64_t linearIndex) const;

  // Sets every element of a Float32 or Int32 array to `value`; arrays of other data types
  // are left unchanged (callers build zero Float16 state through their own conversion).
  void reset(double value);

  // Copies every element of `source` into this array, following both arrays' strides and
  // converting between data types. Shapes must be equal.
  void copyFrom(const MLMultiArray& source);

  // Row-major strides of a dense layout for `shape`.
  static std::vector<int64_t> denseStrides(std::span<const int64_t> shape);

 private:
  friend OrtValue* detail::runtimeTensor(const MLMultiArray& array);

  void* data_ = nullptr;
  std::vector<int64_t> shape_;
  std::vector<int64_t> strides_;
  MLMultiArrayDataType dataType_;
  int64_t count_ = 0;
  Deallocator deallocator_;
  mutable std::atomic<OrtValue*> runtimeTensor_{nullptr};
};

}  // namespace platform::ml
