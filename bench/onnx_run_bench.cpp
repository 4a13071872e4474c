// The floor every model family stands on: one ONNX Runtime Run of a tiny model.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "platform/ml/OnnxEnvironment.hpp"
#include "tests/support/OnnxBuilder.hpp"

using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

// Builds y = 2x + 1 as a two-node graph in memory and times only the Run calls: graph, session and
// input tensor are made once, before the loop.
static void BM_OnnxRuntimeRunAffine(benchmark::State& state) {
  OnnxGraph graph;
  // The empty shapes make both constants scalars, which broadcast over the 16 values.
  graph.input("x", TensorType::Float, {1, 16})
      .output("y", TensorType::Float, {1, 16})
      .initializer(OnnxTensor::floats("two", {}, {2.0f}))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}));
  graph.node("Mul", {"x", "two"}, {"scaled"});
  graph.node("Add", {"scaled", "one"}, {"y"});
  const std::string bytes = graph.serialize();
  Ort::SessionOptions options;
  // With one intra-op thread the operators run on the calling thread, without a pool hand-off.
  options.SetIntraOpNumThreads(1);
  Ort::Session session(platform::ml::onnxEnvironment(), bytes.data(), bytes.size(), options);

  std::array<float, 16> input{};
  std::array<int64_t, 2> shape{1, 16};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor wraps the array without copying, so `input` must outlive `x`; its zeros give 0 * 2
  // + 1 = 1 in each output.
  Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
  const char* inputNames[] = {"x"};
  const char* outputNames[] = {"y"};
  for (auto _ : state) {
    // No output tensor is passed in, so the time includes allocating one per pass.
    auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, &x, 1, outputNames, 1);
    benchmark::DoNotOptimize(outputs);
  }
}
BENCHMARK(BM_OnnxRuntimeRunAffine);
