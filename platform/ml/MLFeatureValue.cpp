/*
 * Builds and reads a variant whose empty alternative marks an invalid value. The getters do not
 * throw on another kind: the two number kinds convert into each other, and the rest fall back to
 * zero, an empty string or a null array.
 */
#include "platform/ml/MLFeatureValue.hpp"

namespace platform::ml {

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> array) {
  // A null array leaves the empty alternative, so type() reports invalid.
  if (array) value_ = std::move(array);
}

MLFeatureValue MLFeatureValue::fromInt64(int64_t value) {
  MLFeatureValue feature;
  feature.value_ = value;
  return feature;
}

MLFeatureValue MLFeatureValue::fromDouble(double value) {
  MLFeatureValue feature;
  feature.value_ = value;
  return feature;
}

MLFeatureValue MLFeatureValue::fromString(std::string value) {
  MLFeatureValue feature;
  feature.value_ = std::move(value);
  return feature;
}

MLFeatureType MLFeatureValue::type() const {
  // The case numbers are positions in the variant's list of alternatives, so the two must change
  // together.
  switch (value_.index()) {
    case 1:
      return MLFeatureType::int64;
    case 2:
      return MLFeatureType::double_;
    case 3:
      return MLFeatureType::string;
    case 4:
      return MLFeatureType::multiArray;
    default:
      return MLFeatureType::invalid;
  }
}

const std::shared_ptr<MLMultiArray>& MLFeatureValue::multiArrayValue() const {
  // Static, because the reference returned must outlive the call.
  static const std::shared_ptr<MLMultiArray> none;
  const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_);
  return array != nullptr ? *array : none;
}

int64_t MLFeatureValue::int64Value() const {
  if (const auto* v = std::get_if<int64_t>(&value_)) return *v;
  // Drops the fraction: 2.9 gives 2.
  if (const auto* v = std::get_if<double>(&value_)) return static_cast<int64_t>(*v);
  return 0;
}

double MLFeatureValue::doubleValue() const {
  if (const auto* v = std::get_if<double>(&value_)) return *v;
  if (const auto* v = std::get_if<int64_t>(&value_)) return static_cast<double>(*v);
  return 0.0;
}

const std::string& MLFeatureValue::stringValue() const {
  static const std::string empty;
  const auto* v = std::get_if<std::string>(&value_);
  return v != nullptr ? *v : empty;
}

}  // namespace platform::ml
