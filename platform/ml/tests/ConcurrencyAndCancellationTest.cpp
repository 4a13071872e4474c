// One shared model under load from several threads, asynchronous calls, and cancellation
// of a prediction while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/tests/ModelFixtures.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::ml;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TempDir;
using vesk::testing::TensorType;

namespace {

// `layers` rounds of y = tanh(y · W) over a [rows, width] input.
OnnxGraph denseStack(int layers, int64_t rows, int64_t width) {
  // One square matrix serves all layers, so a deeper stack adds nodes but no weights.
  std::vector<float> weights(static_cast<std::size_t>(width * width));
  // The values follow from the index alone and lie between -0.45 and about 0.47; for i = 1, 7919 %
  // 13 is 2, giving 2/13 - 0.45, about -0.30.
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>((i * 7919) % 13) / 13.0f - 0.45f;
  OnnxGraph graph;
  graph.input("x", TensorType::Float, {rows, width}).output("y", TensorType::Float, {rows, width});
  graph.initializer(OnnxTensor::floats("w", {width, width}, weights));
  std::string previous = "x";
  for (int layer = 0; layer < layers; ++layer) {
    const std::string product = "p" + std::to_string(layer);
    // The last layer must write the declared output. Two layers chain x, p0, h0, p1, y; with zero
    // layers nothing would produce y.
    const std::string next = layer + 1 == layers ? "y" : "h" + std::to_string(layer);
    graph.node("MatMul", {previous, "w"}, {product});
    graph.node("Tanh", {product}, {next});
    previous = next;
  }
  return graph;
}

// Values run through k/17 for k from 0 to 16. Seeds that differ by less than 17 give different
// arrays, which lets a result be traced to its input.
std::shared_ptr<MLMultiArray> inputFor(int seed, int64_t rows, int64_t width) {
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{rows, width}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < x->count(); ++i) x->setValue(i, static_cast<double>((i + seed) % 17) / 17.0);
  return x;
}

// Copies the floats out, so a result can be compared after its array is gone. The output has to be
// Float32 for this access to hold.
std::vector<float> outputOf(const MLModel& model, const std::shared_ptr<MLMultiArray>& x) {
  auto y = model.prediction(MLDictionaryFeatureProvider{{"x", x}}).multiArray("y");
  return {y->data<float>(), y->data<float>() + y->count()};
}

}  // namespace

// Eight threads run 25 rounds of two predictions each, 400 in all, and each result must equal the
// serial one exactly, without a tolerance.
TEST(Concurrency, EightThreadsMatchSerialResults) {
  TempDir dir;
  auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "stack.mlmodelc", denseStack(4, 4, 32)));
  constexpr int threads = 8;
  constexpr int rounds = 25;
  std::vector<std::vector<float>> expected;
  // The reference results are finished before any thread starts, so expected is only read from
  // then on.
  for (int t = 0; t < threads; ++t) expected.push_back(outputOf(*model, inputFor(t, 4, 32)));

  // Every thread also passes one array that no prediction has seen yet, all at once.
  const auto shared = inputFor(0, 4, 32);

  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  std::vector<int> mismatches(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the workers
    // run.
    workers.emplace_back([&, t] {
      auto x = inputFor(t, 4, 32);
      for (int round = 0; round < rounds; ++round) {
        // The shared array was made with seed 0, so every thread compares it with expected[0],
        // whatever its own number.
        if (outputOf(*model, shared) != expected[0]) ++mismatches[t];
        if (outputOf(*model, x) != expected[t]) ++mismatches[t];
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Concurrency, AsynchronousLoadAndPrediction) {
  TempDir dir;
  const auto folder = vesk::testing::writeCompiledModel(dir / "affine.mlmodelc",
                                                        platform::ml::testing::affineGraph(TensorType::Float, {2}));
  auto model = MLModel::loadAsync(folder).get();
  auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::float32);
  // Only element 1 is set and checked: 4 must come out as 9.
  x->setValue(1, 4);
  auto input = std::make_shared<MLDictionaryFeatureProvider>(MLDictionaryFeatureProvider{{"x", x}});
  auto result = model->predictionAsync(input).get();
  EXPECT_EQ(result.multiArray("y")->value(1), 9.0);
  EXPECT_THROW(MLModel::loadAsync(dir / "missing.mlmodelc").get(), MLModelError);
  // The provider is empty, so the required input "x" is missing.
  EXPECT_THROW(model->predictionAsync(std::make_shared<MLDictionaryFeatureProvider>()).get(), MLModelError);
}

TEST(Cancellation, CancelledPredictionSurfacesAsCancellation) {
  TempDir dir;
  // 400 products of 256 by 256 matrices take about 6.7 billion multiply-adds, which leaves time to
  // cancel in the middle of a run.
  auto model = MLModel::load(vesk::testing::writeCompiledModel(dir / "slow.mlmodelc", denseStack(400, 256, 256)));
  auto input = std::make_shared<MLDictionaryFeatureProvider>(MLDictionaryFeatureProvider{{"x", inputFor(1, 256, 256)}});

  // Cancelled before it starts: the graph never runs.
  MLPredictionOptions options;
  options.cancellation = std::make_shared<MLCancellation>();
  options.cancellation->cancel();
  try {
    model->prediction(*input, options);
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::predictionCancelled);
  }

  // Cancelled while it runs: the run stops early, before an uncancelled run started
  // with it ends (a loaded machine slows both alike). That run shows the model stays usable.
  auto whole = model->predictionAsync(input);
  // A new token is needed, as the previous one is already cancelled and would stop this run at its
  // start.
  options.cancellation = std::make_shared<MLCancellation>();
  auto pending = model->predictionAsync(input, options);
  // Gives the prediction time to get under way; cancelling at once could repeat the case above.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  options.cancellation->cancel();
  try {
    pending.get();
    FAIL() << "the prediction finished before it was cancelled";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.code(), MLModelError::Code::predictionCancelled);
  }
  // A zero wait only polls: timeout means the uncancelled run is still working at this moment.
  EXPECT_EQ(whole.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the cancelled run took as long as a whole one";
  // Waits for the other run while the model and its folder are still in scope, and reports any
  // error it raised.
  EXPECT_NO_THROW(whole.get());
}
