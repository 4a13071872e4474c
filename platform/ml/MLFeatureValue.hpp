#pragma once
// One named value of a model's input or output: a multi-array (held by reference, never
// copied), an integer, a double or a string.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml {

enum class MLFeatureType { invalid, int64, double_, string, multiArray };

class MLFeatureValue {
 public:
  MLFeatureValue() = default;
  // Wraps an array without copying it.
  MLFeatureValue(std::shared_ptr<MLMultiArray> array);  // NOLINT: implicit, arrays are the usual feature

  static MLFeatureValue fromInt64(int64_t value);
  static MLFeatureValue fromDouble(double value);
  static MLFeatureValue fromString(std::string value);

  MLFeatureType type() const;
  // Null unless the value is a multi-array.
  const std::shared_ptr<MLMultiArray>& multiArrayValue() const;
  // The number (0 for other kinds) and the string (empty for other kinds).
  int64_t int64Value() const;
  double doubleValue() const;
  const std::string& stringValue() const;

 private:
  std::variant<std::monostate, int64_t, double, std::string, std::shared_ptr<MLMultiArray>> value_;
};

}  // namespace platform::ml
