/*
 * Converts between flat value lists and the arrays the models take and return. Both makers go
 * through one checked helper, so a failed conversion surfaces as an exception and callers do not
 * receive a null array.
 */
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.hpp"

#include <string>

#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane::StyleTTS2MultiArray {

namespace {

// Shared by the float and int32 makers. A null from denseArray becomes invalidTensorShape, which
// carries the maker's name, the requested shape and the number of values given, so the message
// shows which call had data that did not fit.
template <typename T>
std::shared_ptr<platform::ml::MLMultiArray> checked(std::span<const T> values, const std::vector<std::int64_t>& shape,
                                                    const char* operation) {
  auto array = ANEMemoryUtils::denseArray(values, shape);
  if (!array)
    throw StyleTTS2Error::invalidTensorShape(operation, StringUtils::shapeDescription(shape),
                                             std::to_string(values.size()) + " values");
  return array;
}

}  // namespace

std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                        const std::vector<std::int64_t>& shape) {
  return checked(values, shape, "makeFloat32");
}

std::shared_ptr<platform::ml::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                      const std::vector<std::int64_t>& shape) {
  return checked(values, shape, "makeInt32");
}

std::vector<float> extractFloats(const platform::ml::MLMultiArray& array) { return ANEMemoryUtils::floatValues(array); }

// Returned by value, so the result stays valid after the array is gone.
std::vector<std::int64_t> shape(const platform::ml::MLMultiArray& array) { return array.shape(); }

}  // namespace corvane::StyleTTS2MultiArray
