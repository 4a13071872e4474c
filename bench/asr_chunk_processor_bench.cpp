// ChunkProcessor throughput on 10 minutes of audio with 1, 2 and 4 recognizers
// (the calling manager and its worker copies), on stand-in models whose encoder
// copies the audio into frames and whose joint reads a word piece every 10 frames.
// The second argument gives the encoder rounds of real arithmetic (a 1024 × 1024 matrix
// product over its 188 frames each, 197 M multiply-adds): 0 leaves every model call a few
// microseconds, so the figure shows the pipeline's and the runtime's own costs; 8 makes
// the encoder cost tens of milliseconds per chunk (1.6 G multiply-adds), so that model work
// dominates as with real models: a 0.6 B-parameter encoder does some 100 G per 15 s window,
// which would make each run minutes long. The models with arithmetic are loaded with one
// thread per prediction, so that the workers are the only parallelism.
//
// Reference in the same iteration, taking turns with the pipeline: a bare model loop,
// the same models called back to back with prepared inputs on as many threads as there
// are workers, sharing the models as the workers do. Each chunk is one preprocessor and
// one encoder call on a 15 s window, one joint call per encoder frame (188) and one
// decoder call per word piece plus the priming call; the chunks (as many as the pipeline
// started, counted by its progress calls) are dealt out to the threads. "ratio" is the
// pipeline over the bare loop; "speedup_vs_1_worker" and "reference_speedup_vs_1_thread"
// compare with the one-worker run of the same process and models, so that the loop's own
// scaling shows what the models allow; "machine_speedup_vs_1_thread" is the same for a
// loop of arithmetic on as many threads (each thread the same work), what the machine's
// free cores allow at that moment.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "bench/PairedTiming.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr int64_t sampleRate = 16000;
constexpr int64_t audioSamples = 10 * 60 * sampleRate;
constexpr int64_t windowSamples = 240000;
constexpr int windowFrames = 188;
constexpr int hidden = 1024;
constexpr int framesPerWord = 10;

std::shared_ptr<ArrayAudioSampleSource> tenMinutesOfWords() {
  static const auto source = [] {
    std::vector<float> samples(static_cast<size_t>(audioSamples), 0.0f);
    std::vector<standin::Marker> markers;
    const int frames = static_cast<int>(audioSamples / standin::standInSamplesPerFrame);
    for (int f = 3; f < frames - 3; f += framesPerWord) markers.push_back({f, f % 90 + 1});
    standin::writeMarkers(samples, markers);
    return std::make_shared<ArrayAudioSampleSource>(std::move(samples));
  }();
  return source;
}

AsrModels standInModels(const std::filesystem::path& folder, int arithmeticLayers) {
  const std::vector<std::string> pieces = standin::wordPieces(100);
  standin::writeV3Bundle(folder, pieces);
  platform::ml::MLModelConfiguration configuration;
  if (arithmeticLayers > 0) {
    vesk::testing::writeCompiledModel(folder / "Encoder.mlmodelc",
                                      standin::encoderGraph(hidden, false, arithmeticLayers));
    configuration.intraOpThreads = 1;
  }
  return standin::loadV3Bundle(folder, pieces, configuration);
}

struct Fixture {
  vesk::testing::TempDir dir;
  AsrModels models;
  std::shared_ptr<ArrayAudioSampleSource> source = tenMinutesOfWords();

  explicit Fixture(int arithmeticLayers) : models(standInModels(dir / "parakeet-tdt-0.6b-v3", arithmeticLayers)) {}

  // One thread's chunks of the bare loop, with its own inputs and output backings.
  void bareChunks(int chunks) const {
    auto array = [](std::vector<int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
      return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    auto audioLength = array({1}, MLMultiArrayDataType::int32);
    audioLength->data<int32_t>()[0] = static_cast<int32_t>(windowSamples);
    const MLDictionaryFeatureProvider preprocessorInput{{"audio_signal", array({1, windowSamples})},
                                                        {"audio_length", audioLength}};
    auto h = ANEMemoryUtils::createAlignedArray({2, 1, 640}, MLMultiArrayDataType::float32, true);
    auto c = ANEMemoryUtils::createAlignedArray({2, 1, 640}, MLMultiArrayDataType::float32, true);
    const MLDictionaryFeatureProvider decoderInput{{"targets", array({1, 1}, MLMultiArrayDataType::int32)},
                                                   {"target_length", array({1}, MLMultiArrayDataType::int32)},
                                                   {"h_in", h},
                                                   {"c_in", c}};
    const MLDictionaryFeatureProvider jointInput{{"encoder_step", array({1, hidden, 1})},
                                                 {"decoder_step", array({1, 640, 1})}};
    platform::ml::MLPredictionOptions jointOptions, decoderOptions;
    jointOptions.outputBackings = {{"token_id", array({1, 1, 1}, MLMultiArrayDataType::int32)},
                                   {"token_prob", array({1, 1, 1})},
                                   {"duration", array({1, 1, 1}, MLMultiArrayDataType::int32)}};
    decoderOptions.outputBackings = {{"h_out", h}, {"c_out", c}};
    for (int chunk = 0; chunk < chunks; ++chunk) {
      const auto mel = models.preprocessor->prediction(preprocessorInput);
      const MLDictionaryFeatureProvider encoderInput{{"mel", mel.multiArray("mel")}, {"audio_length", audioLength}};
      benchmark::DoNotOptimize(models.encoder->prediction(encoderInput));
      for (int f = 0; f < windowFrames; ++f)
        benchmark::DoNotOptimize(models.joint->prediction(jointInput, jointOptions));
      for (int t = 0; t <= windowFrames / framesPerWord; ++t) {
        benchmark::DoNotOptimize(models.decoder->prediction(decoderInput, decoderOptions));
      }
    }
  }

  void bareLoop(int chunks, int threads) const {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([this, share = (chunks + threads - 1 - t) / threads] { bareChunks(share); });
  }
};

// The one-worker run's wall times (pipeline, bare loop, arithmetic), kept for the runs
// after it on the same models; with repetitions, the last repetition's.
struct OneWorker {
  double pipeline = 0, reference = 0, machine = 0;
};

// Wall seconds of `threads` threads each running the same 2e8 dependent-free
// multiply-adds: ideally the one-thread time whatever the count.
double arithmeticOnThreads(int threads) {
  return vesk::bench::timed([threads] {
           std::vector<std::jthread> pool;
           for (int t = 0; t < threads; ++t)
             pool.emplace_back([] {
               float sums[8] = {1, 2, 3, 4, 5, 6, 7, 8};
               for (int i = 0; i < 25'000'000; ++i) {
                 for (float& sum : sums) sum = sum * 0.999999f + 1e-7f;
               }
               benchmark::DoNotOptimize(sums);
             });
         })
      .wallSeconds;
}

std::map<int64_t, OneWorker>& oneWorkerFigures() {  // by arithmetic layers
  static std::map<int64_t, OneWorker> figures;
  return figures;
}

// One fixture per stand-in cost, made when first asked for.
const Fixture& fixtureWith(int arithmeticLayers) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& fixture = fixtures[arithmeticLayers];
  if (!fixture) fixture = std::make_unique<Fixture>(arithmeticLayers);
  return *fixture;
}

void BM_ChunkProcessorTenMinutes(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const int arithmeticLayers = static_cast<int>(state.range(1));
  const Fixture& fixture = fixtureWith(arithmeticLayers);
  AsrManager manager(ASRConfig(16000, TdtConfig::default_(), 1024, workers), fixture.models);
  ChunkProcessor processor(fixture.source, audioSamples);
  int chunks = 0;
  auto pipeline = [&] {
    int started = 1;  // the last chunk reports no progress
    ASRResult result = processor.process(
        manager, ChunkProcessor::Clock::now(), [&](double) { ++started; }, std::nullopt);
    benchmark::DoNotOptimize(result);
    chunks = started;
  };
  pipeline();  // counts the chunks for the bare loop
  const auto means = vesk::bench::comparePaired(state, pipeline, [&] { fixture.bareLoop(chunks, workers); });
  const double machine = arithmeticOnThreads(workers);
  state.counters["chunks"] = chunks;
  state.counters["rtfx"] = static_cast<double>(audioSamples) / sampleRate / means.candidate.wallSeconds;
  if (workers == 1)
    oneWorkerFigures()[arithmeticLayers] = {means.candidate.wallSeconds, means.reference.wallSeconds, machine};
  if (auto one = oneWorkerFigures().find(arithmeticLayers); one != oneWorkerFigures().end()) {
    state.counters["speedup_vs_1_worker"] = one->second.pipeline / means.candidate.wallSeconds;
    state.counters["reference_speedup_vs_1_thread"] = one->second.reference / means.reference.wallSeconds;
    state.counters["machine_speedup_vs_1_thread"] = workers * one->second.machine / machine;
  }
}
BENCHMARK(BM_ChunkProcessorTenMinutes)
    ->ArgNames({"workers", "encoder_arithmetic"})
    ->ArgsProduct({{1, 2, 4}, {0, 8}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
