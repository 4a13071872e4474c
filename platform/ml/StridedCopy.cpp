/*
 * Moves elements between two strided arrays and converts their kind on the way. copyStrided steps
 * an index over the leading dimensions and hands each innermost row to copyRow, which picks a
 * block move, a bulk Float16/Float32 conversion, or a loop of loadElement and storeElement that
 * passes values through double. Offsets and strides count elements; only copyStrided turns them
 * into bytes, using kindSize. Nothing here checks bounds, so the caller must supply buffers that
 * cover every offset the strides reach.
 */
#include "platform/ml/StridedCopy.hpp"

#include <cstring>
#include <vector>

#include "platform/dsp/Float16.hpp"

namespace platform::ml::detail {

// These sizes must match the types that loadElement and storeElement cast to, because copyStrided
// uses them to place each row. A boolean is one byte, accessed as uint8_t.
std::size_t kindSize(ElementKind kind) {
  switch (kind) {
    case ElementKind::float16:
      return 2;
    case ElementKind::float32:
      return 4;
    case ElementKind::float64:
      return 8;
    case ElementKind::int32:
      return 4;
    case ElementKind::int64:
      return 8;
    case ElementKind::int8:
    case ElementKind::uint8:
    case ElementKind::boolean:
      return 1;
  }
  // Reached only by a value outside the enumerators, as every named kind returns above.
  return 1;
}

ElementKind kindOf(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16:
      return ElementKind::float16;
    case MLMultiArrayDataType::float32:
      return ElementKind::float32;
    case MLMultiArrayDataType::float64:
      return ElementKind::float64;
    case MLMultiArrayDataType::int32:
      return ElementKind::int32;
  }
  return ElementKind::float32;
}

// The offset counts elements from base, not bytes. Double represents every kind here exactly
// except large int64 values.
double loadElement(const void* base, ElementKind kind, int64_t offset) {
  switch (kind) {
    case ElementKind::float16:
      return static_cast<const dsp::Float16*>(base)[offset].toFloat();
    case ElementKind::float32:
      return static_cast<const float*>(base)[offset];
    case ElementKind::float64:
      return static_cast<const double*>(base)[offset];
    case ElementKind::int32:
      return static_cast<const int32_t*>(base)[offset];
    case ElementKind::int64:
      // Magnitudes above 2^53 may round: 9007199254740993 is read as 9007199254740992.
      return static_cast<double>(static_cast<const int64_t*>(base)[offset]);
    case ElementKind::int8:
      return static_cast<const int8_t*>(base)[offset];
    case ElementKind::uint8:
      return static_cast<const uint8_t*>(base)[offset];
    case ElementKind::boolean:
      return static_cast<const uint8_t*>(base)[offset] != 0 ? 1.0 : 0.0;
  }
  return 0.0;
}

// The counterpart of loadElement. Casts to integer kinds drop the fraction, so 2.7 becomes 2 and
// -2.7 becomes -2. The truncated value must fit the target type, since C++ leaves the cast
// undefined otherwise.
void storeElement(void* base, ElementKind kind, int64_t offset, double value) {
  switch (kind) {
    case ElementKind::float16:
      static_cast<dsp::Float16*>(base)[offset] = dsp::Float16(static_cast<float>(value));
      return;
    case ElementKind::float32:
      static_cast<float*>(base)[offset] = static_cast<float>(value);
      return;
    case ElementKind::float64:
      static_cast<double*>(base)[offset] = value;
      return;
    case ElementKind::int32:
      static_cast<int32_t*>(base)[offset] = static_cast<int32_t>(value);
      return;
    case ElementKind::int64:
      static_cast<int64_t*>(base)[offset] = static_cast<int64_t>(value);
      return;
    case ElementKind::int8:
      static_cast<int8_t*>(base)[offset] = static_cast<int8_t>(value);
      return;
    case ElementKind::uint8:
      static_cast<uint8_t*>(base)[offset] = static_cast<uint8_t>(value);
      return;
    case ElementKind::boolean:
      // Compares instead of casting, so 0.5 is stored as 1 where an integer kind would store 0.
      static_cast<uint8_t*>(base)[offset] = value != 0.0 ? 1 : 0;
      return;
  }
}

namespace {

// Both pointers already stand at the row's first element.
void copyRow(int64_t length, const std::byte* source, ElementKind sourceKind, int64_t sourceStride,
             std::byte* destination, ElementKind destinationKind, int64_t destinationStride) {
  if (sourceStride == 1 && destinationStride == 1) {
    if (sourceKind == destinationKind) {
      std::memmove(destination, source, static_cast<std::size_t>(length) * kindSize(sourceKind));
      return;
    }
    if (sourceKind == ElementKind::float32 && destinationKind == ElementKind::float16) {
      dsp::convertFloat32ToFloat16(reinterpret_cast<const float*>(source), reinterpret_cast<dsp::Float16*>(destination),
                                   static_cast<std::size_t>(length));
      return;
    }
    if (sourceKind == ElementKind::float16 && destinationKind == ElementKind::float32) {
      dsp::convertFloat16ToFloat32(reinterpret_cast<const dsp::Float16*>(source), reinterpret_cast<float*>(destination),
                                   static_cast<std::size_t>(length));
      return;
    }
  }
  // Handles every other pair of kinds and any non-unit stride. A source stride of 0 repeats one
  // element along the row.
  for (int64_t i = 0; i < length; ++i) {
    storeElement(destination, destinationKind, i * destinationStride,
                 loadElement(source, sourceKind, i * sourceStride));
  }
}

}  // namespace

void copyStrided(std::span<const int64_t> shape, const void* source, ElementKind sourceKind,
                 std::span<const int64_t> sourceStrides, void* destination, ElementKind destinationKind,
                 std::span<const int64_t> destinationStrides) {
  const auto* from = static_cast<const std::byte*>(source);
  auto* to = static_cast<std::byte*>(destination);
  const std::size_t rank = shape.size();
  // A scalar has one element but no strides to read, so it is copied as a row of length 1.
  if (rank == 0) {
    copyRow(1, from, sourceKind, 1, to, destinationKind, 1);
    return;
  }
  // This must come before the loop, which copies a row before it tests any index: shape {0, 4}
  // would otherwise move four elements.
  for (int64_t size : shape) {
    if (size == 0) return;
  }
  const int64_t rowLength = shape[rank - 1];
  const std::size_t sourceElement = kindSize(sourceKind);
  const std::size_t destinationElement = kindSize(destinationKind);
  std::vector<int64_t> index(rank - 1, 0);
  while (true) {
    // With strides {12, 4, 1}, index {1, 2} gives 1*12 + 2*4 = 20 elements, which is 80 bytes for
    // float32.
    int64_t sourceOffset = 0;
    int64_t destinationOffset = 0;
    for (std::size_t d = 0; d + 1 < rank; ++d) {
      sourceOffset += index[d] * sourceStrides[d];
      destinationOffset += index[d] * destinationStrides[d];
    }
    // The casts keep the products signed, so an offset made negative by negative strides stays
    // negative.
    copyRow(rowLength, from + sourceOffset * static_cast<int64_t>(sourceElement), sourceKind, sourceStrides[rank - 1],
            to + destinationOffset * static_cast<int64_t>(destinationElement), destinationKind,
            destinationStrides[rank - 1]);
    // Odometer over the leading dimensions, the last one fastest.
    std::size_t d = rank - 1;
    // For shape {2, 3, 4} the index runs {0,0}, {0,1}, {0,2}, {1,0} and so on, giving six rows of
    // four. After {1,2} both digits wrap, and the wrap of digit 0 ends the copy.
    while (d > 0) {
      --d;
      if (++index[d] < shape[d]) break;
      index[d] = 0;
      if (d == 0) return;
    }
    // With rank 1 the odometer has no digits and its loop never runs, so without this return the
    // same row would be copied forever.
    if (rank == 1) return;
  }
}

}  // namespace platform::ml::detail
