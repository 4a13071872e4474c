// The model runtime's cost per prediction against a bare ONNX Runtime Run of the same
// graph with the same session options, from 16 to 4 M values. Dense Float32 inputs and
// outputs pass without a copy, so the ratio must stay flat (target: at most 1.1 at every
// size). Each prediction is timed beside its like-for-like reference in the same
// iteration: a plain prediction hands back a new output, as a Run that lets the runtime
// allocate y does; a prediction into a backing writes a caller's array, as a Run into a
// caller's y does. Wall and CPU times (the whole process's: the runtime's pool threads
// count) are both reported.
//
// For repeatable figures, count instructions instead: each loop body is its own function
// that is never inlined, so its inclusive cost divided by its calls is the cost of one
// prediction:
//   valgrind --tool=callgrind bench_ml_prediction --benchmark_filter='/16$' --benchmark_repetitions=1
//   callgrind_annotate --inclusive=yes --tree=calling callgrind.out.<pid> | grep -E 'Once|=>.*Once'
#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bench/PairedTiming.hpp"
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
        session(onnxEnvironment(), bytes.data(), bytes.size(), sessionOptions()),  // as MLModel loads a model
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

// Calls per timed batch: small predictions are timed a few thousand at a time.
int callsPerBatch(int64_t width) { return static_cast<int>(std::max<int64_t>(1, (int64_t{1} << 16) / width)); }

struct AffineModel {
  explicit AffineModel(int64_t width)
      : model(MLModel::load(vesk::testing::writeCompiledModel(dir / "affine.mlmodelc", affine(width)))),
        x(std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width}, MLMultiArrayDataType::float32)),
        input{{"x", x}} {
    x->reset(0.5);
  }
  vesk::testing::TempDir dir;
  std::shared_ptr<MLModel> model;
  std::shared_ptr<MLMultiArray> x;
  MLDictionaryFeatureProvider input;
};

// A new output per prediction, against Run with y allocated by the runtime.
void BM_MLModelPrediction(benchmark::State& state) {
  const int64_t width = state.range(0);
  const int calls = callsPerBatch(width);
  AffineModel affineModel(width);
  RawSession raw(width);
  // A session's first run plans its memory: both run once before they are timed.
  affineModel.model->prediction(affineModel.input);
  raw.run();
  vesk::bench::comparePaired(
      state,
      [&] {
        for (int i = 0; i < calls; ++i) predictOnce(*affineModel.model, affineModel.input);
      },
      [&] {
        for (int i = 0; i < calls; ++i) rawRunOnce(raw);
      });
  state.counters["calls_per_iteration"] = calls;
}

// The output written into a caller's dense backing, against Run into a caller's y.
void BM_MLModelPredictionIntoBacking(benchmark::State& state) {
  const int64_t width = state.range(0);
  const int calls = callsPerBatch(width);
  AffineModel affineModel(width);
  auto y = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width}, MLMultiArrayDataType::float32);
  MLPredictionOptions options;
  options.outputBackings = {{"y", y}};
  RawSession raw(width);
  std::vector<float> output(raw.input.size());
  affineModel.model->prediction(affineModel.input, options);
  raw.runInto(output);
  vesk::bench::comparePaired(
      state,
      [&] {
        for (int i = 0; i < calls; ++i) predictIntoBackingOnce(*affineModel.model, affineModel.input, options);
      },
      [&] {
        for (int i = 0; i < calls; ++i) rawRunIntoOnce(raw, output);
      });
  state.counters["calls_per_iteration"] = calls;
}

}  // namespace

// 16 values to 4 M (16 MiB of Float32 in and out).
BENCHMARK(BM_MLModelPrediction)->RangeMultiplier(16)->Range(16, 1 << 22)->UseManualTime();
BENCHMARK(BM_MLModelPredictionIntoBacking)->RangeMultiplier(16)->Range(16, 1 << 22)->UseManualTime();
