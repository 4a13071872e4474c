/*
 * Checks feature values first on their own, through their factories and accessors, and then as
 * inputs to a loaded graph. The graph has one Add and one Identity node, so each output shows what
 * reached the matching input.
 */
#include <gtest/gtest.h>

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using vesk::testing::OnnxGraph;
using vesk::testing::TempDir;
using vesk::testing::TensorType;

TEST(MLFeatureValue, KindsAndAccessors) {
  EXPECT_EQ(MLFeatureValue().type(), MLFeatureType::invalid);
  EXPECT_EQ(MLFeatureValue::fromInt64(7).int64Value(), 7);
  // An integer value can also be read as a double.
  EXPECT_EQ(MLFeatureValue::fromInt64(7).doubleValue(), 7.0);
  EXPECT_EQ(MLFeatureValue::fromDouble(2.5).type(), MLFeatureType::double_);
  EXPECT_EQ(MLFeatureValue::fromString("en").stringValue(), "en");
  // Asking for a kind the value does not hold gives an empty result, not an exception.
  EXPECT_FALSE(MLFeatureValue::fromString("en").multiArrayValue());
  auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::float32);
  EXPECT_EQ(MLFeatureValue(array).multiArrayValue(), array);  // the same array, not a copy
  // A null array pointer yields the same invalid type as a default-constructed value.
  EXPECT_EQ(MLFeatureValue(std::shared_ptr<MLMultiArray>()).type(), MLFeatureType::invalid);
}

// Numbers fill one-element inputs of any integer or float kind; strings travel both ways.
TEST(MLFeatureValue, NumbersAndStringsReachTheGraph) {
  TempDir dir;
  OnnxGraph graph;
  graph.input("prompt_id", TensorType::Int64, {1})
      .input("language", TensorType::String, {1})
      .output("next_id", TensorType::Int64, {1})
      .output("echo", TensorType::String, {1})
      .initializer(vesk::testing::OnnxTensor::int64s("one", {1}, {1}));
  // Adds the constant 1, so a prompt_id of 41 must come back as 42.
  graph.node("Add", {"prompt_id", "one"}, {"next_id"});
  graph.node("Identity", {"language"}, {"echo"});
  auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "m.mlmodelc", graph));
  EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("language").type, MLFeatureType::string);
  // The number is passed without an array, although the graph declares a tensor of shape {1}.
  auto result = model->prediction(MLDictionaryFeatureProvider{{"prompt_id", MLFeatureValue::fromInt64(41)},
                                                              {"language", MLFeatureValue::fromString("de")}});
  EXPECT_EQ(result.multiArray("next_id")->value(0), 42.0);
  EXPECT_EQ(result.featureValue("echo")->stringValue(), "de");
  // prompt_id is valid here, so the integer given for the string input is the only mismatch that
  // can cause the throw.
  EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider{{"prompt_id", MLFeatureValue::fromInt64(1)},
                                                             {"language", MLFeatureValue::fromInt64(3)}}),
               MLModelError);
}
