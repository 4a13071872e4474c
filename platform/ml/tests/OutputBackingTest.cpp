// Layouts across the model boundary: strided and padded inputs, outputs read densely or
// through their strides, and output backings, including one that is also an input.
#include <gtest/gtest.h>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/tests/ModelFixtures.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using platform::ml::testing::affineGraph;
using vesk::testing::TempDir;
using vesk::testing::TensorType;
using vesk::testing::writeCompiledModel;

namespace {

struct AffineModel {
  TempDir dir;
  std::shared_ptr<MLModel> model =
      MLModel::load(writeCompiledModel(dir / "affine.mlmodelc", affineGraph(TensorType::Float, {2, 3})));
};

// A [2, 3] array padded to rows of 16 floats, like the aligned arrays of the speech code.
std::shared_ptr<MLMultiArray> paddedArray(std::vector<float>& storage) {
  storage.assign(2 * 16, 99.0f);
  return std::make_shared<MLMultiArray>(storage.data(), std::vector<int64_t>{2, 3}, MLMultiArrayDataType::float32,
                                        std::vector<int64_t>{16, 1});
}

}  // namespace

TEST(OutputBacking, PaddedAndTransposedInputsArePackedCorrectly) {
  AffineModel fixture;
  std::vector<float> storage;
  auto padded = paddedArray(storage);
  for (int64_t i = 0; i < 6; ++i) padded->setValue(i, static_cast<double>(i));
  auto y = fixture.model->prediction(MLDictionaryFeatureProvider{{"x", padded}}).multiArray("y");
  ASSERT_TRUE(y->isContiguous());
  const float* dense = y->data<float>();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dense[i], 2.0f * static_cast<float>(i) + 1.0f);

  // Column-major storage of the same logical [2, 3] array.
  std::vector<float> columns{0, 3, 1, 4, 2, 5};
  auto transposed = std::make_shared<MLMultiArray>(columns.data(), std::vector<int64_t>{2, 3},
                                                   MLMultiArrayDataType::float32, std::vector<int64_t>{1, 2});
  y = fixture.model->prediction(MLDictionaryFeatureProvider{{"x", transposed}}).multiArray("y");
  EXPECT_EQ(y->value({1, 0}), 7.0);
  EXPECT_EQ(y->value({0, 2}), 5.0);

  // A view that walks its storage backwards (negative strides).
  std::vector<float> backwards{5, 4, 3, 2, 1, 0};
  auto reversed = std::make_shared<MLMultiArray>(backwards.data() + 5, std::vector<int64_t>{2, 3},
                                                 MLMultiArrayDataType::float32, std::vector<int64_t>{-3, -1});
  y = fixture.model->prediction(MLDictionaryFeatureProvider{{"x", reversed}}).multiArray("y");
  for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(y->value(i), 2.0 * static_cast<double>(i) + 1.0);
}

// A padded backing receives the output in its own layout, padding untouched; a dense
// backing is written in place by the graph. Either way the result holds the backing.
TEST(OutputBacking, BackingsKeepTheirLayout) {
  AffineModel fixture;
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 6; ++i) x->setValue(i, static_cast<double>(i));

  std::vector<float> storage;
  auto padded = paddedArray(storage);
  MLPredictionOptions options;
  options.outputBackings = {{"y", padded}};
  auto result = fixture.model->prediction(MLDictionaryFeatureProvider{{"x", x}}, options);
  EXPECT_EQ(result.multiArray("y"), padded);
  EXPECT_EQ(storage[0], 1.0f);
  EXPECT_EQ(storage[16 + 2], 11.0f);
  EXPECT_EQ(storage[3], 99.0f);

  auto dense = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, MLMultiArrayDataType::float32);
  options.outputBackings = {{"y", dense}};
  result = fixture.model->prediction(MLDictionaryFeatureProvider{{"x", x}}, options);
  EXPECT_EQ(result.multiArray("y"), dense);
  EXPECT_EQ(dense->data<float>()[5], 11.0f);

  // A Float16 backing of a Float32 output is converted.
  auto half = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, MLMultiArrayDataType::float16);
  options.outputBackings = {{"y", half}};
  fixture.model->prediction(MLDictionaryFeatureProvider{{"x", x}}, options);
  EXPECT_EQ(half->value(4), 9.0);

  auto wrongShape = std::make_shared<MLMultiArray>(std::vector<int64_t>{3, 2}, MLMultiArrayDataType::float32);
  options.outputBackings = {{"y", wrongShape}};
  EXPECT_THROW(fixture.model->prediction(MLDictionaryFeatureProvider{{"x", x}}, options), MLModelError);
}

// The decoders pass their recurrent state as input and bind the same array as the output
// backing: the model must read the whole input before the output lands in it.
TEST(OutputBacking, BackingMayAliasAnInput) {
  TempDir dir;
  // h_out = reverse(h_in): every output element comes from another input element, so
  // writing in place while reading would corrupt the result.
  vesk::testing::OnnxGraph graph;
  graph.input("h_in", TensorType::Float, {1, 4}).output("h_out", TensorType::Float, {1, 4});
  graph.initializer(vesk::testing::OnnxTensor::int64s("starts", {1}, {-1}))
      .initializer(vesk::testing::OnnxTensor::int64s("ends", {1}, {-100}))
      .initializer(vesk::testing::OnnxTensor::int64s("axes", {1}, {1}))
      .initializer(vesk::testing::OnnxTensor::int64s("steps", {1}, {-1}));
  graph.node("Slice", {"h_in", "starts", "ends", "axes", "steps"}, {"h_out"});
  auto model = MLModel::load(writeCompiledModel(dir / "rnn.mlmodelc", graph));

  for (bool padded : {false, true}) {
    SCOPED_TRACE(padded ? "padded" : "dense");
    std::vector<float> storage(16, 0.0f);
    auto state = padded ? std::make_shared<MLMultiArray>(storage.data(), std::vector<int64_t>{1, 4},
                                                         MLMultiArrayDataType::float32, std::vector<int64_t>{16, 1})
                        : std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4}, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < 4; ++i) state->setValue(i, static_cast<double>(i + 1));
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", state}};
    model->prediction(MLDictionaryFeatureProvider{{"h_in", state}}, options);
    EXPECT_EQ(state->value(0), 4.0);
    EXPECT_EQ(state->value(1), 3.0);
    EXPECT_EQ(state->value(2), 2.0);
    EXPECT_EQ(state->value(3), 1.0);
  }
}

// Dense Float32 inputs reach the graph without a copy and unbacked outputs come back as
// the runtime's own tensors: the output array's storage is not a copy per read.
TEST(OutputBacking, UnbackedOutputsOutliveTheResult) {
  AffineModel fixture;
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, MLMultiArrayDataType::float32);
  x->reset(1);
  std::shared_ptr<MLMultiArray> y;
  { y = fixture.model->prediction(MLDictionaryFeatureProvider{{"x", x}}).multiArray("y"); }
  EXPECT_EQ(y->value(5), 3.0);
}

// A large output comes from the runtime's arena: a later prediction must not reuse the
// storage of an earlier result that is still held, and a result outlives its model.
TEST(OutputBacking, LargeOutputsStayTheirOwn) {
  TempDir dir;
  constexpr int64_t width = int64_t{1} << 19;  // 2 MiB of Float32
  auto model = MLModel::load(writeCompiledModel(dir / "large.mlmodelc", affineGraph(TensorType::Float, {1, width})));
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width}, MLMultiArrayDataType::float32);
  x->reset(1);
  auto first = model->prediction(MLDictionaryFeatureProvider{{"x", x}}).multiArray("y");
  x->reset(2);
  auto second = model->prediction(MLDictionaryFeatureProvider{{"x", x}}).multiArray("y");
  model.reset();
  ASSERT_TRUE(first->isContiguous());
  EXPECT_EQ(first->shape(), (std::vector<int64_t>{1, width}));
  EXPECT_EQ(first->value(0), 3.0);
  EXPECT_EQ(first->value(width - 1), 3.0);
  EXPECT_EQ(second->value(width - 1), 5.0);
}
