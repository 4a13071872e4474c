// The model runtime's cost per prediction against a raw ONNX Runtime Run of the same
// graph with the same session options, at a tiny and at a large input. Dense Float32
// inputs and outputs pass without a copy, so the gap must not grow with the size. The
// runtime's thread pool makes wall times noisy on a busy machine: compare CPU times.
#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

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

void BM_RawOrtRun(benchmark::State& state) {
  const int64_t width = state.range(0);
  const std::string bytes = affine(width).serialize();
  Ort::SessionOptions options;
  Ort::Session session(onnxEnvironment(), bytes.data(), bytes.size(), options);
  std::vector<float> input(static_cast<std::size_t>(width), 0.5f);
  const std::array<int64_t, 2> shape{1, width};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
  const char* inputNames[] = {"x"};
  const char* outputNames[] = {"y"};
  for (auto _ : state) {
    Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    Ort::Value y{nullptr};  // the cheaper of the two raw Run forms: the runtime allocates y
    session.Run(Ort::RunOptions{nullptr}, inputNames, &x, 1, outputNames, &y, 1);
    benchmark::DoNotOptimize(y.GetTensorData<float>());
  }
}

void BM_MLModelPrediction(benchmark::State& state) {
  const int64_t width = state.range(0);
  vesk::testing::TempDir dir;
  auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "affine.mlmodelc", affine(width)));
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width}, MLMultiArrayDataType::float32);
  x->reset(0.5);
  const MLDictionaryFeatureProvider input{{"x", x}};
  for (auto _ : state) {
    auto result = model->prediction(input);
    benchmark::DoNotOptimize(result.multiArray("y")->dataPointer());
  }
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
  for (auto _ : state) {
    auto result = model->prediction(input, options);
    benchmark::DoNotOptimize(result);
  }
}

}  // namespace

BENCHMARK(BM_RawOrtRun)->Arg(16)->Arg(1 << 18);
BENCHMARK(BM_MLModelPrediction)->Arg(16)->Arg(1 << 18);
BENCHMARK(BM_MLModelPredictionIntoBacking)->Arg(16)->Arg(1 << 18);
