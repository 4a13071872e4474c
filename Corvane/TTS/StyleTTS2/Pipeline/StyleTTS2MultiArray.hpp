#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

// Conversions between flat lists and the model runtime's arrays for the StyleTTS2 stages.
namespace corvane::StyleTTS2MultiArray {

// A dense array of that shape holding the values in order. Throws
// StyleTTS2Error.invalidTensorShape (stage "makeFloat32" / "makeInt32") when the count is
// not the shape's product (1 for an empty shape).
std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                        const std::vector<std::int64_t>& shape);
std::shared_ptr<platform::ml::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                      const std::vector<std::int64_t>& shape);
// Every element as a 32-bit float in row-major order, whatever the element type.
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);
std::vector<std::int64_t> shape(const platform::ml::MLMultiArray& array);

}  // namespace corvane::StyleTTS2MultiArray
