#pragma once
// Element copies between arrays of any layout and element kind. The model runtime packs
// strided or padded caller arrays into the dense tensors the graph runtime wants, and
// scatters dense results back into caller layouts, with these.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml::detail {

// Every element kind that crosses the boundary: the array data types and the further
// integer and boolean tensor types a graph may declare.
enum class ElementKind { float16, float32, float64, int32, int64, int8, uint8, boolean };

std::size_t kindSize(ElementKind kind);
ElementKind kindOf(MLMultiArrayDataType dataType);

double loadElement(const void* base, ElementKind kind, int64_t offset);
void storeElement(void* base, ElementKind kind, int64_t offset, double value);

// Copies every element of `shape` (strides in elements, one per dimension). Whole rows are
// moved as blocks when both sides are unit-stride and of the same kind, and converted in
// bulk between Float32 and Float16.
void copyStrided(std::span<const int64_t> shape, const void* source, ElementKind sourceKind,
                 std::span<const int64_t> sourceStrides, void* destination, ElementKind destinationKind,
                 std::span<const int64_t> destinationStrides);

}  // namespace platform::ml::detail
