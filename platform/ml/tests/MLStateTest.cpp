/*
 * Runs models that carry state from one prediction to the next. Each test builds small graphs,
 * writes them to a temporary folder with options that pair a graph input with a graph output as
 * one named state, and loads the result. makeState then gives the buffers, and a prediction reads
 * the state through the paired input and leaves the new value from the paired output for the next
 * call. Between predictions the tests reach the same buffers through withMultiArray.
 */
#include <gtest/gtest.h>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLState.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using vesk::testing::CompiledModelOptions;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TempDir;
using vesk::testing::TensorType;

namespace {

// count = counter + 1, kept in the state "counter" between predictions.
OnnxGraph counterGraph() {
  OnnxGraph graph;
  // No node reads x. It gives the model one ordinary input beside the state, so the count depends
  // on the stored counter alone.
  graph.input("x", TensorType::Float, {1})
      .input("counter_in", TensorType::Float, {1})
      .output("count", TensorType::Float, {1})
      .output("counter_out", TensorType::Float, {1})
      .initializer(OnnxTensor::floats("one", {}, {1.0f}));
  graph.node("Add", {"counter_in", "one"}, {"counter_out"});
  // The state takes counter_out and hides it from callers, so the new value needs a second,
  // visible output.
  graph.node("Identity", {"counter_out"}, {"count"});
  return graph;
}

CompiledModelOptions counterState() {
  CompiledModelOptions options;
  // The fields are the state's name, element type and shape, then the graph input it feeds and the
  // graph output that updates it. Both tensor names must match those in counterGraph.
  options.states = {{"counter", "Float32", {1}, "counter_in", "counter_out"}};
  return options;
}

}  // namespace

TEST(MLState, StateCountsCallsAndIsHiddenFromTheCaller) {
  TempDir dir;
  auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "c.mlmodelc", counterGraph(), counterState()));
  const auto& description = model->modelDescription();
  // Of the graph's two inputs and two outputs, the pair bound to the state is left out of the
  // description's input and output names.
  EXPECT_EQ(description.inputNames, std::vector<std::string>{"x"});
  EXPECT_EQ(description.outputNames, std::vector<std::string>{"count"});
  ASSERT_EQ(description.stateDescriptionsByName.count("counter"), 1u);

  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::float32);
  MLDictionaryFeatureProvider input{{"x", x}};
  EXPECT_THROW(model->prediction(input), MLModelError);  // stateful models need a state

  auto state = model->makeState();
  auto other = model->makeState();
  for (int call = 1; call <= 3; ++call) {
    // A new state starts at zero, so the first call returns 0 + 1 = 1 and the third returns 3.
    EXPECT_EQ(model->prediction(input, *state).multiArray("count")->value(0), call);
  }
  EXPECT_EQ(model->prediction(input, *other).multiArray("count")->value(0), 1);  // states are independent

  // Writing a buffer in place changes what the next prediction sees.
  state->withMultiArray("counter", [](MLMultiArray& buffer) {
    // The buffer holds what the third call stored. Replacing it with 10 makes the next count 10 +
    // 1 = 11.
    EXPECT_EQ(buffer.value(0), 3.0);
    buffer.setValue(0, 10);
  });
  EXPECT_EQ(model->prediction(input, *state).multiArray("count")->value(0), 11);
  EXPECT_THROW(state->withMultiArray("nope", [](MLMultiArray&) {}), MLModelError);
}

// A two-function bundle: "prefill" adds x to a shared Float16 cache, "generate" reads it
// back doubled and advances it by one. One state made by one function serves both.
TEST(MLState, BundleFunctionsShareOneState) {
  TempDir dir;
  OnnxGraph prefill("prefill");
  prefill.input("x", TensorType::Float16, {1, 4})
      .input("cache_in", TensorType::Float16, {1, 4})
      .output("written", TensorType::Float16, {1, 4})
      .output("cache_out", TensorType::Float16, {1, 4});
  prefill.node("Add", {"cache_in", "x"}, {"cache_out"});
  prefill.node("Identity", {"cache_out"}, {"written"});
  OnnxGraph generate("generate");
  generate.input("cache_in", TensorType::Float16, {1, 4})
      .output("y", TensorType::Float16, {1, 4})
      .output("cache_out", TensorType::Float16, {1, 4})
      .initializer(OnnxTensor::float16s("one", {}, {1.0f}));
  // Both nodes read cache_in, the value before this call, so y is twice the old cache and does not
  // include the advance by one.
  generate.node("Add", {"cache_in", "cache_in"}, {"y"});
  generate.node("Add", {"cache_in", "one"}, {"cache_out"});

  CompiledModelOptions options;
  // One state entry covers both functions, which is why the two graphs use the same names,
  // cache_in and cache_out, with the same type and shape.
  options.states = {{"cache", "Float16", {1, 4}, "cache_in", "cache_out"}};
  const auto folder = vesk::testing::writeCompiledBundle(dir / "pocket.mlmodelc",
                                                         {{"prefill", &prefill}, {"generate", &generate}}, options);

  MLModelConfiguration configuration;
  configuration.functionName = "prefill";
  auto prefillModel = MLModel::load(folder, configuration);
  configuration.functionName = "generate";
  auto generateModel = MLModel::load(folder, configuration);
  // Either function's model lists the whole bundle, in the order the functions were written.
  EXPECT_EQ(generateModel->modelDescription().functionNames, (std::vector<std::string>{"prefill", "generate"}));
  EXPECT_EQ(generateModel->modelDescription().functionName, "generate");
  EXPECT_EQ(prefillModel->modelDescription().inputNames, std::vector<std::string>{"x"});
  // The only input of generate is the cache, which belongs to the state, so its predictions take
  // an empty feature provider.
  EXPECT_TRUE(generateModel->modelDescription().inputNames.empty());
  EXPECT_EQ(generateModel->modelDescription().stateDescriptionsByName.count("cache"), 1u);

  // The state comes from generate but is first filled by prefill, so it cannot be tied to the
  // model that made it.
  auto state = generateModel->makeState();
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 4; ++i) x->setValue(i, static_cast<double>(i));
  // The cache starts at zero, so adding x leaves {0, 1, 2, 3}. For element 3, generate then
  // returns 3 + 3 = 6 and stores 3 + 1 = 4.
  prefillModel->prediction(MLDictionaryFeatureProvider{{"x", x}}, *state);  // Float32 array into a Float16 input
  auto y = generateModel->prediction(MLDictionaryFeatureProvider{}, *state).multiArray("y");
  EXPECT_EQ(y->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(y->value(3), 6.0);
  state->withMultiArray("cache", [](MLMultiArray& cache) {
    EXPECT_EQ(cache.dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(cache.value(3), 4.0);  // 3 from prefill, +1 from generate
  });

  // A function name the bundle does not have fails at load, not at the first prediction.
  configuration.functionName = "missing";
  try {
    MLModel::load(folder, configuration);
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::modelLoadFailed);
  }
  // Without a function name the bundle's default (the first) is loaded.
  EXPECT_EQ(MLModel::load(folder)->modelDescription().functionName, "prefill");
}

// State buffers of a million half floats are read and written in place.
TEST(MLState, LargeFloat16BuffersRoundTrip) {
  TempDir dir;
  OnnxGraph graph;
  graph.input("kv_in", TensorType::Float16, {4, 2048, 128})
      .output("kv_out", TensorType::Float16, {4, 2048, 128})
      .output("first", TensorType::Float16, {1});
  // Passing the cache through unchanged means that whatever the test writes into the buffer must
  // still be there after a prediction.
  graph.node("Identity", {"kv_in"}, {"kv_out"});
  graph.initializer(OnnxTensor::int64s("flat", {1}, {-1}));
  graph.initializer(OnnxTensor::int64s("zero", {1}, {0}));
  graph.initializer(OnnxTensor::int64s("oneIndex", {1}, {1}));
  // Reshaping to {-1} lays the cache out as one axis, and the slice from 0 to 1 then returns its
  // first element, a small output that shows what the graph read.
  graph.node("Reshape", {"kv_in", "flat"}, {"flattened"});
  graph.node("Slice", {"flattened", "zero", "oneIndex"}, {"first"});
  CompiledModelOptions options;
  options.states = {{"kv_k_0", "Float16", {4, 2048, 128}, "kv_in", "kv_out"}};
  auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "kv.mlmodelc", graph, options));
  auto state = model->makeState();
  state->withMultiArray("kv_k_0", [](MLMultiArray& buffer) {
    // 4 * 2048 * 128 = 1048576 elements, or 2 MiB at two bytes each.
    ASSERT_EQ(buffer.count(), 1048576);
    auto* halves = buffer.data<platform::dsp::Float16>();
    halves[0] = platform::dsp::Float16(0.5f);
    // Marking both ends checks the full extent: the graph reports the first element, and the last
    // is read back from the state after the prediction.
    halves[buffer.count() - 1] = platform::dsp::Float16(-2.0f);
  });
  EXPECT_EQ(model->prediction(MLDictionaryFeatureProvider{}, *state).multiArray("first")->value(0), 0.5);
  state->withMultiArray("kv_k_0", [](MLMultiArray& buffer) { EXPECT_EQ(buffer.value(buffer.count() - 1), -2.0); });
}
