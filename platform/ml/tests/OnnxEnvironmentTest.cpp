/*
 * Feeds graphs from the test builder straight to ONNX Runtime, without the MLModel layer, so a
 * failure here points at the builder's encoding or the shared environment. Each test serializes a
 * graph to bytes, opens a session on them in memory, wraps a local variable as the input tensor
 * and checks the output values.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/ml/OnnxEnvironment.hpp"
#include "tests/support/OnnxBuilder.hpp"

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

// A session made from a model that the test builds runs and computes y = 2x + 1.
TEST(OnnxEnvironment, RunsABuiltModel) {
  OnnxGraph graph;
  // The named dimension "n" leaves the length open until the run, where the input supplies 3.
  graph.input("x", TensorType::Float, {1, "n"})
      .output("y", TensorType::Float, {1, "n"})
      .initializer(OnnxTensor::floats("two", {}, {2.0f}))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}));
  graph.node("Mul", {"x", "two"}, {"scaled"});
  graph.node("Add", {"scaled", "one"}, {"y"});
  const std::string bytes = graph.serialize();

  Ort::SessionOptions options;
  Ort::Session session(platform::ml::onnxEnvironment(), bytes.data(), bytes.size(), options);

  std::array<float, 3> input{0.0f, 1.5f, -2.0f};
  std::array<int64_t, 2> shape{1, 3};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor uses the input array's memory without copying it, so the array must stay alive
  // until Run returns.
  Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
  const char* inputNames[] = {"x"};
  const char* outputNames[] = {"y"};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, &x, 1, outputNames, 1);
  // This pointer refers to memory held by outputs, which must outlive the checks below.
  const float* y = outputs[0].GetTensorData<float>();
  EXPECT_FLOAT_EQ(y[0], 1.0f);
  EXPECT_FLOAT_EQ(y[1], 4.0f);
  EXPECT_FLOAT_EQ(y[2], -3.0f);
}

// A subgraph attribute and an integer tensor survive the hand-written encoding.
TEST(OnnxEnvironment, BuilderEncodesSubgraphsAndIntegers) {
  OnnxGraph thenBranch("then");
  thenBranch.output("out", TensorType::Int64, {2});
  // The branches take no inputs; each produces its result from a Constant node. Their values
  // differ, so the output shows which branch ran, and -9 checks that the sign survives encoding.
  thenBranch.node("Constant", {}, {"out"}).attr("value", OnnxTensor::int64s("c", {2}, {7, -9}));
  OnnxGraph elseBranch("else");
  elseBranch.output("out", TensorType::Int64, {2});
  elseBranch.node("Constant", {}, {"out"}).attr("value", OnnxTensor::int64s("c", {2}, {0, 0}));

  OnnxGraph graph;
  graph.input("flag", TensorType::Bool, {}).output("y", TensorType::Int64, {2});
  graph.node("If", {"flag"}, {"y"}).attr("then_branch", thenBranch).attr("else_branch", elseBranch);
  const std::string bytes = graph.serialize();

  Ort::SessionOptions options;
  Ort::Session session(platform::ml::onnxEnvironment(), bytes.data(), bytes.size(), options);
  bool flag = true;
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // A null shape of rank 0 makes a scalar with one element, matching the empty shape declared for
  // flag.
  Ort::Value input = Ort::Value::CreateTensor<bool>(memory, &flag, 1, nullptr, 0);
  const char* inputNames[] = {"flag"};
  const char* outputNames[] = {"y"};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, &input, 1, outputNames, 1);
  const int64_t* y = outputs[0].GetTensorData<int64_t>();
  EXPECT_EQ(y[0], 7);
  EXPECT_EQ(y[1], -9);
}
