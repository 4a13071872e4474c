// The time the TDT greedy decoder adds per examined encoder frame beyond its model
// calls. Reference in the same run: the same joint and decoder predictions made
// back to back with prepared inputs and output backings. Stand-in models (the
// joint reads its token from the frame) keep the model calls tiny, so the
// difference is the loop's own cost: frame copies, projection normalisation,
// output reads, bookkeeping. Target: under 5 µs per frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Corvane/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr int hidden = 1024;
constexpr int frames = 188;
constexpr int tokenSpacing = 4;  // one word piece every 4 frames, blanks between

struct Fixture {
  vesk::testing::TempDir dir;
  std::shared_ptr<MLModel> decoder;
  std::shared_ptr<MLModel> joint;
  std::shared_ptr<MLMultiArray> encoderOutput;
  int tokens = 0;

  Fixture() {
    decoder = MLModel::load(vesk::testing::writeCompiledModel(dir / "Decoder.mlmodelc", standin::decoderGraph(2)));
    joint = MLModel::load(vesk::testing::writeCompiledModel(dir / "Joint.mlmodelc", standin::jointGraph(hidden, 8192)));
    encoderOutput =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, hidden, frames}, MLMultiArrayDataType::float32);
    for (int f = 0; f < frames; f += tokenSpacing) {
      encoderOutput->setValue({0, 0, f}, static_cast<double>(f % 500 + 2));
      encoderOutput->setValue({0, 1, f}, 1);
      encoderOutput->setValue({0, 2, f}, 0.9);
      ++tokens;
    }
  }

  // One pass over the window; returns its duration.
  double decodePass() const {
    TdtDecoderState state(2);
    TdtDecoderV3 decoderV3(ASRConfig::default_());
    TdtDecoderV3::Window window;
    window.encoderOutput = encoderOutput;
    window.encoderSequenceLength = frames;
    window.actualAudioFrames = frames;
    window.isLastChunk = false;
    auto start = std::chrono::steady_clock::now();
    auto hypothesis = decoderV3.decodeWithTimings(window, *decoder, *joint, state);
    benchmark::DoNotOptimize(hypothesis);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // The pass's model calls alone: one joint call per frame, one decoder call per
  // token plus the priming call.
  double modelCallsOnly() const {
    // The step arrays the decoder uses (dense), the state arrays it uses (aligned).
    auto encoderStep =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, hidden, 1}, MLMultiArrayDataType::float32);
    auto decoderStep = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 640, 1}, MLMultiArrayDataType::float32);
    auto h = ANEMemoryUtils::createAlignedArray({2, 1, 640}, MLMultiArrayDataType::float32, true);
    auto c = ANEMemoryUtils::createAlignedArray({2, 1, 640}, MLMultiArrayDataType::float32, true);
    auto targets = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::int32);
    auto targetLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
    MLDictionaryFeatureProvider jointInput{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}};
    MLDictionaryFeatureProvider decoderInput{
        {"targets", targets}, {"target_length", targetLength}, {"h_in", h}, {"c_in", c}};
    platform::ml::MLPredictionOptions jointOptions;
    jointOptions.outputBackings = {
        {"token_id", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::int32)},
        {"token_prob", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::float32)},
        {"duration", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::int32)}};
    platform::ml::MLPredictionOptions decoderOptions;
    decoderOptions.outputBackings = {{"h_out", h}, {"c_out", c}};
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) benchmark::DoNotOptimize(joint->prediction(jointInput, jointOptions));
    for (int t = 0; t <= tokens; ++t) benchmark::DoNotOptimize(decoder->prediction(decoderInput, decoderOptions));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_TdtDecoderLoopOverheadPerFrame(benchmark::State& state) {
  static Fixture fixture;
  double loop = 0;
  double calls = 0;
  for (auto _ : state) {
    const double pass = fixture.decodePass();
    const double reference = fixture.modelCallsOnly();
    loop += pass;
    calls += reference;
    state.SetIterationTime(pass);
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["frames"] = frames;
  state.counters["pass_us"] = loop / passes * 1e6;
  state.counters["model_calls_us"] = calls / passes * 1e6;
  state.counters["overhead_us_per_frame"] = (loop - calls) / passes / frames * 1e6;
  state.counters["pass_over_calls"] = loop / calls;
}
BENCHMARK(BM_TdtDecoderLoopOverheadPerFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
