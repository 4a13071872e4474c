// The model runtime's cost per prediction against a raw ONNX Runtime Run of the same
// graph with the same session options, at a tiny and at a large input. Dense Float32
// inputs and outputs pass without a copy, so the gap must not grow with the size. Each
// prediction has its like-for-like reference: a plain prediction hands back a new output,
// as BM_RawOrtRun does (the runtime allocates y); a prediction into a backing writes a
// caller's array, as BM_RawOrtRunIntoBuffer does. The runtime's thread pool makes wall
// times noisy on a busy machine: compare CPU times.
//
// For repeatable figures, count instructions instead: each loop body is its own function
// that is never inlined, so its inclusive cost divided by its calls is the cost of one
// prediction:
//   valgrind --tool=callgrind bench_ml_prediction --benchmark_filter='/16$'
//   callgrind_annotate --inclusive=yes --tree=calling callgrind.out.<pid> | grep -E 'Once|=>.*Once'
#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/OnnxEnvironment.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/OnnxBuilder.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

OnnxGraph affine(int64_t width) {
  OnnxGraph graph;
  graph.input("x", TensorType::Float, {1, width})
      .output("y", TensorType::Float, {1, width})
      .initializer(OnnxTensor::floats("two", {}, {2.0f}))
      .initializer(OnnxTensor::floats("one", {}, {1.0f}));
  graph.node("Mul", {"x", "two"}, {"scaled"});
  graph.node("Add", {"scaled", "one"}, {"y"});
  return graph;
}

// The raw references: Run with y allocated by the runtime, and Run into a caller's y.
struct RawSession {
  explicit RawSession(int64_t width)
      : bytes(affine(width).serialize()),
        session(onnxEnvironment(), bytes.data(), bytes.size(), Ort::SessionOptions{}),
        input(static_cast<std::size_t>(width), 0.5f),
        shape{1, width} {}

  Ort::Value run() {
    const char* inputNames[] = {"x"};
    const char* outputNames[] = {"y"};
    Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    Ort::Value y{nullptr};
    session.Run(Ort::RunOptions{nullptr}, inputNames, &x, 1, outputNames, &y, 1);
    return y;
  }

  void runInto(std::vector<float>& output) {
    const char* inputNames[] = {"x"};
    const char* outputNames[] = {"y"};
    Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    Ort::Value y = Ort::Value::CreateTensor<float>(memory, output.data(), output.size(), shape.data(), shape.size());
    session.Run(Ort::RunOptions{nullptr}, inputNames, &x, 1, outputNames, &y, 1);
  }

  std::string bytes;
  Ort::Session session;
  std::vector<float> input;
  std::array<int64_t, 2> shape;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
};

// The measured loop bodies. A session's first run plans its memory, so every benchmark
// runs once before its loop, outside these functions.
[[gnu::noinline]] void rawRunOnce(RawSession& raw) { benchmark::DoNotOptimize(raw.run().GetTensorData<float>()); }

[[gnu::noinline]] void rawRunIntoOnce(RawSession& raw, std::vector<float>& output) {
  raw.runInto(output);
  benchmark::DoNotOptimize(output.data());
}

[[gnu::noinline]] void predictOnce(const MLModel& model, const MLFeatureProvider& input) {
  auto result = model.prediction(input);
  benchmark::DoNotOptimize(result.multiArray("y")->dataPointer());
}

[[gnu::noinline]] void predictIntoBackingOnce(const MLModel& model, const MLFeatureProvider& input,
                                              const MLPredictionOptions& options) {
  auto result = model.prediction(input, options);
  benchmark::DoNotOptimize(result);
}

void BM_RawOrtRun(benchmark::State& state) {
  RawSession raw(state.range(0));
  raw.run();
  for (auto _ : state) rawRunOnce(raw);
}

void BM_RawOrtRunIntoBuffer(benchmark::State& state) {
  RawSession raw(state.range(0));
  std::vector<float> output(raw.input.size());
  raw.runInto(output);
  for (auto _ : state) rawRunIntoOnce(raw, output);
}

void BM_MLModelPrediction(benchmark::State& state) {
  const int64_t width = state.range(0);
  vesk::testing::TempDir dir;
  auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "affine.mlmodelc", affine(width)));
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width}, MLMultiArrayDataType::float32);
  x->reset(0.5);
  const MLDictionaryFeatureProvider input{{"x", x}};
  model->prediction(input);
  for (auto _ : state) predictOnce(*model, input);
}

// Output written into a caller's dense backing: no allocation for the output at all.
void BM_MLModelPredictionIntoBacking(benchmark::State& state) {
  const int64_t width = state.range(0);
  vesk::testing::TempDir dir;
  auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "affine.mlmodelc", affine(width)));
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width}, MLMultiArrayDataType::float32);
  auto y = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width}, MLMultiArrayDataType::float32);
  const MLDictionaryFeatureProvider input{{"x", x}};
  MLPredictionOptions options;
  options.outputBackings = {{"y", y}};
  model->prediction(input, options);
  for (auto _ : state) predictIntoBackingOnce(*model, input, options);
}

}  // namespace

BENCHMARK(BM_RawOrtRun)->Arg(16)->Arg(1 << 18);
BENCHMARK(BM_RawOrtRunIntoBuffer)->Arg(16)->Arg(1 << 18);
BENCHMARK(BM_MLModelPrediction)->Arg(16)->Arg(1 << 18);
BENCHMARK(BM_MLModelPredictionIntoBacking)->Arg(16)->Arg(1 << 18);
