// The Unified (batch and streaming) and Canary recognizers on 60 s of stand-in audio
// (Corvane/tests/support/UnifiedStandIns, CanaryStandIns), whose model calls are cheap,
// so that what each pipeline adds shows.
//
// BM_<family>: one transcription of the 60 s recording (the iteration time), against the
// same model calls made back to back with prepared inputs in the same iteration: the
// windows' encoder calls and, per window, as many decoder and joint (or projection)
// calls as the pipeline makes there, counted from its windows and the tokens each window
// gives. "reference_s" is the model calls alone, "beyond_calls_s" the pipeline's own
// time (mel front end, arrays, copies, merging, text) and "ratio" pipeline over calls;
// for the streaming forms "mel_s" is the front end alone on the same windows, once.
//
// BM_JoinFourHours/<family>: joining the ids of every window of a four-hour
// speech-shaped recording (Corvane/tests/support/SpeechShapedRecordings; 0: Canary's
// 15 s windows every 12 s, 1: Cohere's 35 s every 30 s), each window's ids made
// beforehand and the recording's sound given as frame energies, as the recognizers join
// them (`AudioWindows::mergeUntimed`), against the plain `mergeTokenStreams` over the same
// windows (the reference). "activity_s" is the pass that measures the sound of four
// hours of samples (`SoundActivity`), timed on ten minutes and scaled.
// BM_JoinDensestStretch/<family>: one seam of the densest speech a window can give, one
// id said 25 times a second all through both windows and every frame sounding (0:
// Canary's windows, 375 ids each; 1: Cohere's, 875), joined as the recognizers join them,
// against the plain `mergeTokenStreams` of the same windows (the reference).
// Repetitions give the median and the spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "Corvane/ASR/Canary/CanaryConfig.hpp"
#include "Corvane/ASR/Canary/CanaryManager.hpp"
#include "Corvane/ASR/Cohere/CohereAsrConfig.hpp"
#include "Corvane/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/ASR/Shared/SoundActivity.hpp"
#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"
#include "Corvane/tests/support/CanaryStandIns.hpp"
#include "Corvane/tests/support/SpeechShapedRecordings.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "Corvane/tests/support/UnifiedStandIns.hpp"
#include "PairedTiming.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace unified = corvane::standin::unified;
namespace canary = corvane::standin::canary;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr int64_t benchSamples = 60 * 16000;

std::shared_ptr<MLMultiArray> benchArray(std::vector<int64_t> shape,
                                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  return std::make_shared<MLMultiArray>(std::move(shape), type);
}

int64_t wordsIn(const std::string& text) {
  return text.empty() ? 0 : static_cast<int64_t>(std::count(text.begin(), text.end(), ' ')) + 1;
}

// How many calls each model gets in one transcription.
struct CallCounts {
  int64_t encoder = 0, decoder = 0, joint = 0;
};

// The unified models, loaded on their own, called with prepared inputs.
struct UnifiedCalls {
  std::shared_ptr<MLModel> encoder, decoder, joint;
  MLDictionaryFeatureProvider encoderInput, decoderInput, jointInput;

  UnifiedCalls(const std::filesystem::path& folder, const std::string& encoderFile, int64_t windowSamples) {
    encoder = MLModel::load(folder / encoderFile);
    decoder = MLModel::load(folder / "parakeet_unified_decoder.mlmodelc");
    joint = MLModel::load(folder / "parakeet_unified_joint_decision_single_step.mlmodelc");
    encoderInput = {{"mel", benchArray({1, 128, windowSamples / 160 + 1})},
                    {"mel_length", benchArray({1}, MLMultiArrayDataType::int32)}};
    decoderInput = {{"targets", benchArray({1, 1}, MLMultiArrayDataType::int32)},
                    {"target_length", benchArray({1}, MLMultiArrayDataType::int32)},
                    {"h_in", benchArray({2, 1, 640})},
                    {"c_in", benchArray({2, 1, 640})}};
    jointInput = {{"encoder_step", benchArray({1, unified::channels, 1})}, {"decoder_step", benchArray({1, 640, 1})}};
  }

  void run(const CallCounts& counts) const {
    for (int64_t i = 0; i < counts.encoder; ++i) benchmark::DoNotOptimize(encoder->prediction(encoderInput));
    for (int64_t i = 0; i < counts.decoder; ++i) benchmark::DoNotOptimize(decoder->prediction(decoderInput));
    for (int64_t i = 0; i < counts.joint; ++i) benchmark::DoNotOptimize(joint->prediction(jointInput));
  }
};

struct UnifiedFixture {
  vesk::testing::TempDir dir;
  std::vector<unified::Tone> tones = unified::toneSequence(32000, benchSamples, 8000);
  std::vector<float> audio = unified::audio(benchSamples, tones);
  UnifiedFixture() {
    unified::writeBundle(dir.path(), UnifiedEncoderPrecision::int8,
                         {UnifiedConfig{}, UnifiedConfig{.chunkFrames = 2, .rightFrames = 2}});
  }
};

void BM_UnifiedBatch(benchmark::State& state) {
  UnifiedFixture fixture;
  UnifiedAsrManager manager(std::nullopt, {}, UnifiedEncoderPrecision::int8);
  manager.loadModelsFrom(fixture.dir.path());
  // Per window: one encoder call, one decoder call plus one per token, one joint call per
  // valid frame plus one per token (each window decoded alone gives its tokens).
  CallCounts counts;
  const UnifiedBatchLayout layout{UnifiedConfig{}};
  for (const int64_t start : layout.chunkStarts(benchSamples)) {
    const int64_t end = std::min(benchSamples, start + layout.windowSamples());
    const int64_t tokens = wordsIn(manager.transcribe(std::span(fixture.audio).subspan(start, end - start)));
    ++counts.encoder;
    counts.decoder += 1 + tokens;
    counts.joint += ((end - start) / 160 + 7) / 8 + tokens;
  }
  const UnifiedCalls calls(fixture.dir.path(), "parakeet_unified_encoder_int8.mlmodelc", 240000);
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(manager.transcribe(fixture.audio)); }, [&] { calls.run(counts); });
  state.counters["beyond_calls_s"] = state.counters["reference_s"] * (state.counters["ratio"] - 1);
  state.counters["windows"] = static_cast<double>(counts.encoder);
}

void BM_UnifiedStreaming(benchmark::State& state) {
  const UnifiedConfig config{.chunkFrames = state.range(0), .rightFrames = state.range(0)};
  UnifiedFixture fixture;
  StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
  manager.loadModelsFrom(fixture.dir.path());
  const auto stream = [&] {
    manager.reset();
    manager.appendAudio(*standin::streaming::monoBuffer(fixture.audio));
    manager.processBufferedAudio();
    return manager.finish();
  };
  // One encoder call per planned window, one decoder call per window plus one per token,
  // one joint call per frame of the stream (each decoded once) plus one per token.
  CallCounts counts;
  UnifiedStreamingWindower windower{config};
  for (const bool isFinal : {false, true}) {
    while (const auto plan = windower.peek(benchSamples, isFinal)) {
      windower.commit(*plan);
      ++counts.encoder;
    }
  }
  const int64_t tokens = wordsIn(stream());
  counts.decoder = counts.encoder + tokens;
  counts.joint = (benchSamples + config.frameSamples - 1) / config.frameSamples + tokens;
  const UnifiedCalls calls(fixture.dir.path(),
                           "parakeet_unified_encoder_streaming_" + config.contextSuffix() + "_int8.mlmodelc",
                           config.windowSamples());
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(stream()); }, [&] { calls.run(counts); });
  state.counters["beyond_calls_s"] = state.counters["reference_s"] * (state.counters["ratio"] - 1);
  state.counters["windows"] = static_cast<double>(counts.encoder);
  // Of that, the front end: every window's normalised mel features, once.
  UnifiedMelExtractor extractor(config.melFeatures, config.windowSamples());
  UnifiedStreamingWindower planner{config};
  std::vector<float> window(static_cast<std::size_t>(config.windowSamples()));
  state.counters["mel_s"] =
      vesk::bench::timed([&] {
        for (const bool isFinal : {false, true}) {
          while (const auto plan = planner.nextWindow(benchSamples, isFinal)) {
            std::fill(window.begin(), window.end(), 0.0f);
            std::copy(fixture.audio.begin() + plan->windowStart, fixture.audio.begin() + plan->windowEnd,
                      window.begin());
            benchmark::DoNotOptimize(extractor.features(window, plan->windowEnd - plan->windowStart));
          }
        }
      }).wallSeconds;
}

void BM_Canary(benchmark::State& state) {
  vesk::testing::TempDir dir;
  canary::writeBundle(dir.path(), CanaryPrecision::int8);
  const auto markers = canary::markerSequence(3, benchSamples / canary::markerSamples, 7);
  const auto audio = canary::audio(benchSamples, markers);
  CanaryManager manager(CanaryModels::load(dir.path(), CanaryPrecision::int8),
                        {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()});
  // Per window: one preprocessor and encoder call, and a decoder and projection call per
  // token plus the one that gives the end token.
  CallCounts counts;
  for (const SampleWindow& window : AudioWindows::overlapping(
           benchSamples, CanaryConfig::maxSamples, CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples)) {
    ++counts.encoder;
    counts.decoder += 1 + wordsIn(manager.transcribe(std::span(audio).subspan(window.start, window.length())));
  }
  const auto preprocessor = MLModel::load(dir.path() / "Preprocessor.mlmodelc");
  const auto encoder = MLModel::load(dir.path() / "EncoderInt8.mlmodelc");
  const auto decoder = MLModel::load(dir.path() / "DecoderInt8.mlmodelc");
  const auto projection = MLModel::load(dir.path() / "Projection.mlmodelc");
  const MLDictionaryFeatureProvider preprocessorInput{{"audio_signal", benchArray({1, 240000})},
                                                      {"audio_length", benchArray({1}, MLMultiArrayDataType::int32)}};
  const MLDictionaryFeatureProvider encoderInput{{"features", benchArray({1, 128, 1501})},
                                                 {"features_length", benchArray({1}, MLMultiArrayDataType::int32)}};
  const MLDictionaryFeatureProvider decoderInput{{"input_ids", benchArray({1, 128}, MLMultiArrayDataType::int32)},
                                                 {"decoder_mask", benchArray({1, 128})},
                                                 {"encoder_embeddings", benchArray({1, 188, 1024})},
                                                 {"encoder_mask", benchArray({1, 188})}};
  const MLDictionaryFeatureProvider projectionInput{{"hidden", benchArray({1, 1024})}};
  const auto calls = [&] {
    for (int64_t i = 0; i < counts.encoder; ++i) {
      benchmark::DoNotOptimize(preprocessor->prediction(preprocessorInput));
      benchmark::DoNotOptimize(encoder->prediction(encoderInput));
    }
    for (int64_t i = 0; i < counts.decoder; ++i) {
      benchmark::DoNotOptimize(decoder->prediction(decoderInput));
      benchmark::DoNotOptimize(projection->prediction(projectionInput));
    }
  };
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(manager.transcribe(audio)); }, calls);
  state.counters["beyond_calls_s"] = state.counters["reference_s"] * (state.counters["ratio"] - 1);
  state.counters["windows"] = static_cast<double>(counts.encoder);
}

void BM_JoinFourHours(benchmark::State& state) {
  const bool canaryWindows = state.range(0) == 0;
  const int64_t windowSamples = canaryWindows ? CanaryConfig::maxSamples : CohereAsrConfig::maxSamples;
  const int64_t hopSamples =
      canaryWindows ? CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples : CohereAsrConfig::chunkHopSamples;
  constexpr int64_t fourHours = 4 * 3600 * 16000;
  std::mt19937 random(4);
  const auto recording = corvane::testing::speechShapedRecording(
      {.windowSamples = windowSamples, .hopSamples = hopSamples, .vocabulary = 60},
      static_cast<int>((fourHours - windowSamples) / hopSamples + 1), random);
  // Each window hears the words it holds whole, and a word its edge cuts when it holds
  // most of it.
  const auto windows = AudioWindows::overlapping(recording.totalSamples, windowSamples, hopSamples);
  std::vector<std::vector<int>> heard;
  for (const SampleWindow& window : windows) {
    std::vector<int>& ids = heard.emplace_back();
    for (const auto& word : recording.words)
      if (2 * (std::min(word.end, window.end) - std::max(word.start, window.start)) > word.end - word.start)
        ids.push_back(word.id);
  }
  std::vector<float> energies(static_cast<std::size_t>(recording.totalSamples / SoundActivity::frameSamples + 1),
                              1e-7f);
  for (const auto& word : recording.words)
    for (int64_t frame = word.start / SoundActivity::frameSamples; frame * SoundActivity::frameSamples < word.end;
         ++frame)
      energies[static_cast<std::size_t>(frame)] = 1e-3f;
  const SoundActivity activity = SoundActivity::ofFrameEnergies(std::move(energies));

  std::size_t joinedIds = 0;
  vesk::bench::comparePaired(
      state,
      [&] {
        std::vector<int> joined = heard.front();
        for (std::size_t k = 1; k < windows.size(); ++k)
          AudioWindows::mergeUntimed(joined, windows[k - 1], heard[k - 1].size(), heard[k], windows[k], activity);
        joinedIds = joined.size();
      },
      [&] {
        std::vector<int> joined = heard.front();
        for (std::size_t k = 1; k < windows.size(); ++k)
          joined = TokenStreamMerging::mergeTokenStreams(joined, heard[k], 32, 4);
        benchmark::DoNotOptimize(joined);
      });
  state.counters["windows"] = static_cast<double>(windows.size());
  state.counters["said"] = static_cast<double>(recording.words.size());
  state.counters["joined"] = static_cast<double>(joinedIds);
  // Ten minutes of noise with words in it, measured once.
  std::vector<float> samples(static_cast<std::size_t>(600 * 16000));
  std::normal_distribution<float> noise(0.0f, 0.003f);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = noise(random) + ((k / 4000) % 3 == 0 ? 0.1f : 0.0f);
  state.counters["activity_s"] =
      24 * vesk::bench::timed([&] { benchmark::DoNotOptimize(SoundActivity(samples)); }).wallSeconds;
}

void BM_JoinDensestStretch(benchmark::State& state) {
  const bool canaryWindows = state.range(0) == 0;
  const int64_t windowSamples = canaryWindows ? CanaryConfig::maxSamples : CohereAsrConfig::maxSamples;
  const int64_t hopSamples =
      canaryWindows ? CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples : CohereAsrConfig::chunkHopSamples;
  const SampleWindow first{0, windowSamples}, second{hopSamples, hopSamples + windowSamples};
  const std::vector<int> heard(static_cast<std::size_t>(windowSamples * 25 / 16000), 7);
  const SoundActivity activity = SoundActivity::ofFrameEnergies(
      std::vector<float>(static_cast<std::size_t>(second.end / SoundActivity::frameSamples + 1), 1e-3f));
  std::size_t joinedIds = 0;
  vesk::bench::comparePaired(
      state,
      [&] {
        std::vector<int> joined = heard;
        AudioWindows::mergeUntimed(joined, first, heard.size(), heard, second, activity);
        joinedIds = joined.size();
      },
      [&] { benchmark::DoNotOptimize(TokenStreamMerging::mergeTokenStreams(heard, heard, 32, 4)); });
  state.counters["window_ids"] = static_cast<double>(heard.size());
  state.counters["joined"] = static_cast<double>(joinedIds);
}

}  // namespace

BENCHMARK(BM_UnifiedBatch)->UseManualTime()->Unit(benchmark::kMillisecond);
// Chunk and look-ahead frames: the 2080 ms and the 320 ms variants.
BENCHMARK(BM_UnifiedStreaming)->Arg(13)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Canary)->UseManualTime()->Unit(benchmark::kMillisecond);
// Canary's windows and Cohere's.
BENCHMARK(BM_JoinFourHours)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinDensestStretch)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
