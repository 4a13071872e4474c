#pragma once
// What a loaded model declares about itself: its inputs, outputs and states with their
// constraints, the functions of its bundle and the metadata its creator stored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace platform::ml {

// One dimension's allowed sizes; an absent upper bound means unbounded.
struct MLSizeRange {
  int64_t lowerBound = 1;
  std::optional<int64_t> upperBound;
};

struct MLMultiArrayShapeConstraint {
  enum class Type { unspecified, enumerated, range };
  Type type = Type::unspecified;
  std::vector<std::vector<int64_t>> enumeratedShapes;  // for `enumerated`
  std::vector<MLSizeRange> sizeRangeForDimension;      // for `range`, one per dimension
};

struct MLMultiArrayConstraint {
  // The declared shape. A flexible dimension without a default size is reported as 0.
  std::vector<int64_t> shape;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
  MLMultiArrayShapeConstraint shapeConstraint;
};

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::multiArray;
  bool isOptional = false;
  std::optional<MLMultiArrayConstraint> multiArrayConstraint;  // for multi-array features
};

struct MLModelMetadata {
  std::string author;
  std::string shortDescription;
  std::string versionString;
  std::string license;
  // The creator-defined entries; absent when the model stores none.
  std::optional<std::map<std::string, std::string>> creatorDefined;
};

struct MLModelDescription {
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
  // Declared order of the inputs and outputs; prediction results list outputs in this order.
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  MLModelMetadata metadata;
  // The functions of a multi-function bundle (empty for a single-function model) and the
  // function this model was loaded with.
  std::vector<std::string> functionNames;
  std::optional<std::string> functionName;
};

}  // namespace platform::ml
