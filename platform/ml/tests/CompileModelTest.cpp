/*
 * Compiles model packages into loadable folders, first from a good package and then from an absent
 * and a damaged one. The first test follows the result through loading and prediction, while the
 * second compares the error codes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/tests/ModelFixtures.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using vesk::testing::TempDir;
using vesk::testing::TensorType;

TEST(CompileModel, CompilesAPackageIntoATemporaryCompiledFolder) {
  TempDir dir;
  vesk::testing::CompiledModelOptions options;
  options.creatorDefined = {{"fifo_len", "40"}};
  const auto package = vesk::testing::writeModelPackage(
      dir / "encoder.mlpackage", platform::ml::testing::affineGraph(TensorType::Float, {1, "n"}), options);
  const auto compiled = MLModel::compileModelAsync(package).get();
  EXPECT_EQ(compiled.filename(), "encoder.mlmodelc");
  EXPECT_TRUE(std::filesystem::is_regular_file(compiled / "coremldata.bin"));
  // The compiled folder must not land beside its package.
  EXPECT_NE(compiled.parent_path(), package.parent_path());

  // The compiled description lists the graph's features, so the folder stands alone.
  std::ifstream description(compiled / "coremldata.bin");
  const std::string text((std::istreambuf_iterator<char>(description)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"inputs\""), std::string::npos);

  auto model = MLModel::load(compiled);
  EXPECT_EQ(model->modelDescription().metadata.creatorDefined->at("fifo_len"), "40");
  // The second dimension, declared as "n", is bound to 1 by this array.
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::float32);
  x->setValue(0, 2);
  // An input of 2 giving 5 fits y = 2x + 1.
  EXPECT_EQ(model->prediction(MLDictionaryFeatureProvider{{"x", x}}).multiArray("y")->value(0), 5.0);
  // The output lies outside the package's directory, so the test removes it together with its
  // parent.
  std::filesystem::remove_all(compiled.parent_path());
}

TEST(CompileModel, ReportsMissingAndBrokenPackages) {
  TempDir dir;
  try {
    MLModel::compileModel(dir / "absent.mlpackage");
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::modelNotFound);
  }
  const auto package = vesk::testing::writeModelPackage(dir / "broken.mlpackage",
                                                        platform::ml::testing::affineGraph(TensorType::Float, {1}));
  // Truncates only the graph and leaves the package's layout in place, so the failure has to be
  // compileFailed and not modelNotFound.
  std::ofstream(package / "Data" / "model.onnx", std::ios::trunc) << "garbage";
  try {
    MLModel::compileModel(package);
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::compileFailed);
  }
}
