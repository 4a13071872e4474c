#include <gtest/gtest.h>

#include <fstream>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelUsage.hpp"
#include "platform/ml/tests/ModelFixtures.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using platform::ml::testing::affineGraph;
using vesk::testing::TempDir;
using vesk::testing::TensorType;
using vesk::testing::writeCompiledModel;

namespace {

std::shared_ptr<MLMultiArray> vector(MLMultiArrayDataType type, std::initializer_list<double> values) {
  auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(values.size())}, type);
  int64_t i = 0;
  for (double v : values) array->setValue(i++, v);
  return array;
}

}  // namespace

// y = 2x + 1 runs in every array data type, and the result comes back in that type, both
// when the graph fixes the output's shape (it writes into an array the prediction makes)
// and when it does not (the result wraps the runtime's own tensor).
TEST(MLModel, PredictsInEveryDataType) {
  TempDir dir;
  const std::pair<TensorType, MLMultiArrayDataType> cases[] = {
      {TensorType::Float, MLMultiArrayDataType::float32},
      {TensorType::Float16, MLMultiArrayDataType::float16},
      {TensorType::Double, MLMultiArrayDataType::float64},
      {TensorType::Int32, MLMultiArrayDataType::int32},
  };
  for (const auto& [tensorType, dataType] : cases) {
    for (const bool fixed : {false, true}) {
      const std::string name = std::string(toString(dataType)) + (fixed ? "Fixed" : "Flexible");
      SCOPED_TRACE(name);
      const auto graph = fixed ? affineGraph(tensorType, {1, 3}) : affineGraph(tensorType, {1, "n"});
      auto model = MLModel::load(writeCompiledModel(dir / (name + ".mlmodelc"), graph));
      auto first = model->prediction(MLDictionaryFeatureProvider{{"x", vector(dataType, {0, 3, -2})}});
      auto y = first.multiArray("y");
      ASSERT_TRUE(y);
      EXPECT_EQ(y->dataType(), dataType);
      EXPECT_EQ(y->shape(), (std::vector<int64_t>{1, 3}));
      EXPECT_TRUE(y->isContiguous());
      EXPECT_EQ(y->value(0), 1);
      EXPECT_EQ(y->value(1), 7);
      EXPECT_EQ(y->value(2), -3);
      // A later prediction leaves an earlier result alone.
      auto second = model->prediction(MLDictionaryFeatureProvider{{"x", vector(dataType, {1, 1, 1})}});
      EXPECT_EQ(second.multiArray("y")->value(0), 3);
      EXPECT_EQ(y->value(0), 1);
    }
  }
}

// Integer graph inputs and outputs travel as Int32 arrays.
TEST(MLModel, Int64GraphTensorsTravelAsInt32) {
  TempDir dir;
  auto model = MLModel::load(writeCompiledModel(dir / "m.mlmodelc", affineGraph(TensorType::Int64, {2})));
  EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->dataType,
            MLMultiArrayDataType::int32);
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::int32);
  x->setValue(0, 5);
  x->setValue(1, -4);
  auto y = model->prediction(MLDictionaryFeatureProvider{{"x", x}}).multiArray("y");
  EXPECT_EQ(y->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(y->value(0), 11);
  EXPECT_EQ(y->value(1), -7);
}

// The configuration is kept as given, with the raw compute-unit values callers log.
TEST(MLModel, KeepsItsConfiguration) {
  TempDir dir;
  MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  auto model =
      MLModel::load(writeCompiledModel(dir / "m.mlmodelc", affineGraph(TensorType::Float, {1})), configuration);
  EXPECT_EQ(static_cast<int>(model->configuration().computeUnits), 3);
  EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(static_cast<int>(MLComputeUnits::cpuOnly), 0);
  EXPECT_EQ(static_cast<int>(MLComputeUnits::cpuAndGPU), 1);
  EXPECT_EQ(static_cast<int>(MLComputeUnits::all), 2);
  EXPECT_EQ(toString(model->configuration().computeUnits), "cpuAndNeuralEngine");
}

namespace {
std::size_t threadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}
}  // namespace

// A model loaded for one thread runs on the caller's thread and starts no pool, even for
// an operator the runtime would split; a negative count is refused at load.
TEST(MLModel, RunsOnTheThreadsItsConfigurationGives) {
  TempDir dir;
  const auto folder = writeCompiledModel(dir / "m.mlmodelc", affineGraph(TensorType::Float, {1, 1 << 18}));
  MLModelConfiguration configuration;
  configuration.intraOpThreads = 1;
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1 << 18}, MLMultiArrayDataType::float32);
  x->reset(2);
  // A first model lets the process start what it starts once (a sanitizer's thread).
  MLModel::load(folder, configuration)->prediction(MLDictionaryFeatureProvider{{"x", x}});
  const std::size_t before = threadsOfThisProcess();
  auto model = MLModel::load(folder, configuration);
  auto y = model->prediction(MLDictionaryFeatureProvider{{"x", x}}).multiArray("y");
  EXPECT_EQ(threadsOfThisProcess(), before);
  EXPECT_EQ(y->value((1 << 18) - 1), 5.0);
  EXPECT_EQ(model->configuration().intraOpThreads, 1);

  configuration.intraOpThreads = -1;
  try {
    MLModel::load(folder, configuration);
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::modelLoadFailed);
    EXPECT_NE(std::string(e.what()).find("intraOpThreads"), std::string::npos);
  }
}

// Each folder's predictions are counted with their time in the runtime;
// loading the folder again (written another way) adds to the same entry.
TEST(MLModel, CountsPredictionsByFolder) {
  TempDir dir;
  const auto folder = writeCompiledModel(dir / "counted.mlmodelc", affineGraph(TensorType::Float, {1, 3}));
  auto usageOfFolder = [&] {
    for (const MLModelUsage& usage : modelUsage()) {
      if (usage.model == std::filesystem::absolute(folder)) return usage;
    }
    return MLModelUsage{};
  };
  auto model = MLModel::load(folder);
  auto again = MLModel::load(folder.string() + "/");
  for (int i = 0; i < 2; ++i)
    model->prediction(MLDictionaryFeatureProvider{{"x", vector(MLMultiArrayDataType::float32, {1, 2, 3})}});
  again->prediction(MLDictionaryFeatureProvider{{"x", vector(MLMultiArrayDataType::float32, {1, 2, 3})}});
  const MLModelUsage counted = usageOfFolder();
  EXPECT_EQ(counted.predictions, 3u);
  EXPECT_GT(counted.runtimeSeconds, 0.0);
  EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider{{"x", vector(MLMultiArrayDataType::float32, {1, 2})}}),
               MLModelError);
  EXPECT_EQ(usageOfFolder().predictions, 3u) << "refused before the runtime ran: not counted";
}

// Missing folder, missing description, corrupt graph and a wrong input name each give a
// clear error of their own kind.
TEST(MLModel, ReportsLoadAndInputErrors) {
  TempDir dir;
  try {
    MLModel::load(dir / "absent.mlmodelc");
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::modelNotFound);
  }

  const auto noDescription = writeCompiledModel(dir / "a.mlmodelc", affineGraph(TensorType::Float, {1}));
  std::filesystem::remove(noDescription / "coremldata.bin");
  try {
    MLModel::load(noDescription);
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::modelNotFound);
    EXPECT_NE(std::string(e.what()).find("coremldata.bin"), std::string::npos);
  }

  const auto corrupt = writeCompiledModel(dir / "b.mlmodelc", affineGraph(TensorType::Float, {1}));
  std::ofstream(corrupt / "model.onnx", std::ios::binary | std::ios::trunc) << "not a graph";
  try {
    MLModel::load(corrupt);
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::modelLoadFailed);
  }

  const auto badDescription = writeCompiledModel(dir / "c.mlmodelc", affineGraph(TensorType::Float, {1}));
  std::ofstream(badDescription / "coremldata.bin", std::ios::trunc) << "{\"modelFile\": \"../escape.onnx\"}";
  EXPECT_THROW(MLModel::load(badDescription), MLModelError);

  auto model = MLModel::load(writeCompiledModel(dir / "d.mlmodelc", affineGraph(TensorType::Float, {1, "n"})));
  try {
    model->prediction(MLDictionaryFeatureProvider{{"wrong", vector(MLMultiArrayDataType::float32, {1})}});
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::featureMissing);
    EXPECT_NE(std::string(e.what()).find("x"), std::string::npos);
  }
  try {
    auto wrongRank = std::make_shared<MLMultiArray>(std::vector<int64_t>{3}, MLMultiArrayDataType::float32);
    model->prediction(MLDictionaryFeatureProvider{{"x", wrongRank}});
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::featureTypeMismatch);
  }
}
