// Streaming recognition on stand-in models (Corvane/tests/support/StreamingStandIns,
// ParakeetStandIns), whose model calls are tiny, so that what the engines add shows.
//
// BM_EouChunkOverhead/<ms>: the end-of-utterance engine decoding a stream of 160, 320 or
// 1280 ms chunks (a word at the start of each), per chunk, against the same model calls
// made back to back with prepared inputs in the same run (one encoder call and
// validOutputLen + 1 decoder and joint calls per chunk). "overhead_us_per_chunk" is the
// difference: mel features, input arrays, frame copies, bookkeeping; "mel_us_per_chunk"
// is the engine's mel front end alone on the same chunks, "rest_us_per_chunk" the rest.
// "chunk_cpu_us" and "mel_cpu_us_per_chunk" are the whole process's CPU time over the
// same passes, so that any pool threads the work wakes count. Repetitions give the
// median and the spread.
//
// BM_SixtyMinuteStreamMemory/<engine>: one hour of audio streamed in 100 ms buffers into
// the end-of-utterance engine (160 ms chunks) or the sliding-window recognizer (default
// windows, fed no faster than it decodes), with the process's resident memory after 1,
// 10 and 60 minutes of audio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "bench/PairedTiming.hpp"
#include "bench/ProcessStatus.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace streaming = corvane::standin::streaming;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr int benchChunks = 200;

StreamingChunkSize chunkSizeOf(int64_t milliseconds) {
  if (milliseconds == 160) return StreamingChunkSize::ms160;
  if (milliseconds == 320) return StreamingChunkSize::ms320;
  return StreamingChunkSize::ms1280;
}

// A word in the first encoder frame of each chunk's slot, alternating between two.
void addSlotWords(std::vector<float>& audio, StreamingChunkSize size, int64_t firstSlot, int64_t slots) {
  const int64_t frame = size.shiftSamples() / size.validOutputLen();
  for (int64_t slot = 0; slot < slots; ++slot) {
    const int64_t start = slot * size.shiftSamples();
    streaming::addTone(audio, (firstSlot + slot) % 2 == 0 ? 64 : 68, start + frame / 8, start + frame - 240);
  }
}

struct EouFixture {
  vesk::testing::TempDir dir;
  StreamingChunkSize size;
  StreamingEouAsrManager engine;
  std::vector<float> audio;
  std::shared_ptr<MLModel> encoder, decoder, joint;

  explicit EouFixture(StreamingChunkSize chunkSize)
      : size(chunkSize), engine(platform::ml::MLModelConfiguration{}, chunkSize) {
    streaming::writeEouBundle(dir.path(), size == StreamingChunkSize::ms160 ? 4 : 8, streaming::bandPieces({64, 68}));
    engine.loadModelsFrom(dir.path());
    audio.assign(static_cast<std::size_t>((benchChunks - 1) * size.shiftSamples() + size.chunkSamples()), 0.0f);
    addSlotWords(audio, size, 0, benchChunks);
    encoder = MLModel::load(dir / "streaming_encoder.mlmodelc");
    decoder = MLModel::load(dir / "decoder.mlmodelc");
    joint = MLModel::load(dir / "joint_decision.mlmodelc");
  }

  vesk::bench::Elapsed enginePass() {
    engine.reset();
    engine.appendAudio(*streaming::monoBuffer(audio));
    const auto elapsed = vesk::bench::timed([&] { engine.processBufferedAudio(); });
    benchmark::DoNotOptimize(engine.getPartialTranscript());
    return elapsed;
  }

  vesk::bench::Elapsed melOnly() {
    AudioMelSpectrogram mel;
    return vesk::bench::timed([&] {
      for (int chunk = 0; chunk < benchChunks; ++chunk) {
        const auto first = static_cast<std::size_t>(chunk * size.shiftSamples());
        benchmark::DoNotOptimize(mel.computeFlat(
            std::span<const float>(audio).subspan(first, static_cast<std::size_t>(size.chunkSamples())), 0));
      }
    });
  }

  double modelCallsOnly() {
    auto array = [](std::vector<int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
      return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    const MLDictionaryFeatureProvider encoderInput{{"audio_signal", array({1, 128, size.melFrames()})},
                                                   {"audio_length", array({1}, MLMultiArrayDataType::int32)},
                                                   {"pre_cache", array({1, 128, size.preCacheSize()})},
                                                   {"cache_last_channel", array({17, 1, 70, 512})},
                                                   {"cache_last_time", array({17, 1, 512, 8})},
                                                   {"cache_last_channel_len", array({1}, MLMultiArrayDataType::int32)}};
    const MLDictionaryFeatureProvider decoderInput{{"targets", array({1, 1}, MLMultiArrayDataType::int32)},
                                                   {"target_length", array({1}, MLMultiArrayDataType::int32)},
                                                   {"h_in", array({1, 1, 640})},
                                                   {"c_in", array({1, 1, 640})}};
    const MLDictionaryFeatureProvider jointInput{{"encoder_step", array({1, 129, 1})},
                                                 {"decoder_step", array({1, 640, 1})}};
    const auto start = std::chrono::steady_clock::now();
    for (int chunk = 0; chunk < benchChunks; ++chunk) {
      benchmark::DoNotOptimize(encoder->prediction(encoderInput));
      for (int step = 0; step <= size.validOutputLen(); ++step) {
        benchmark::DoNotOptimize(decoder->prediction(decoderInput));
        benchmark::DoNotOptimize(joint->prediction(jointInput));
      }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_EouChunkOverhead(benchmark::State& state) {
  EouFixture fixture(chunkSizeOf(state.range(0)));
  double pass = 0, passCpu = 0;
  double calls = 0;
  double mel = 0, melCpu = 0;
  for (auto _ : state) {
    const auto enginePass = fixture.enginePass();
    calls += fixture.modelCallsOnly();
    const auto melPass = fixture.melOnly();
    pass += enginePass.wallSeconds;
    passCpu += enginePass.cpuSeconds;
    mel += melPass.wallSeconds;
    melCpu += melPass.cpuSeconds;
    state.SetIterationTime(enginePass.wallSeconds / benchChunks);
  }
  const double chunks = static_cast<double>(state.iterations()) * benchChunks;
  state.counters["chunk_us"] = pass / chunks * 1e6;
  state.counters["chunk_cpu_us"] = passCpu / chunks * 1e6;
  state.counters["mel_cpu_us_per_chunk"] = melCpu / chunks * 1e6;
  state.counters["model_calls_us_per_chunk"] = calls / chunks * 1e6;
  state.counters["overhead_us_per_chunk"] = (pass - calls) / chunks * 1e6;
  state.counters["mel_us_per_chunk"] = mel / chunks * 1e6;
  state.counters["rest_us_per_chunk"] = (pass - calls - mel) / chunks * 1e6;
  state.counters["chunk_over_calls"] = pass / calls;
}
BENCHMARK(BM_EouChunkOverhead)
    ->Arg(160)
    ->Arg(320)
    ->Arg(1280)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// VmRSS of the process in MiB.
double residentMiB() { return vesk::bench::statusMiB("VmRSS"); }

constexpr int64_t benchSecond = 16000;
constexpr int64_t bufferSamples = 1600;
constexpr int64_t hourSamples = 3600 * benchSecond;

void reportMemory(benchmark::State& state, const std::vector<double>& marks) {
  state.counters["rss_mb_1min"] = marks.at(0);
  state.counters["rss_mb_10min"] = marks.at(1);
  state.counters["rss_mb_60min"] = marks.at(2);
  state.counters["growth_mb_1_to_60min"] = marks.at(2) - marks.at(0);
}

bool atMark(int64_t fed) { return fed == 60 * benchSecond || fed == 600 * benchSecond || fed == hourSamples; }

void BM_SixtyMinuteStreamMemoryEou(benchmark::State& state) {
  vesk::testing::TempDir dir;
  streaming::writeEouBundle(dir.path(), 4, streaming::bandPieces({64, 68}));
  for (auto _ : state) {
    StreamingEouAsrManager engine(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms160);
    engine.loadModelsFrom(dir.path());
    std::vector<double> marks;
    std::vector<float> buffer(bufferSamples);
    for (int64_t fed = 0; fed < hourSamples;) {
      // 100 ms is 1.25 slots of 80 ms: words go where whole slots fall.
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      if ((fed / bufferSamples) % 4 == 0) streaming::addTone(buffer, 64 + 4 * ((fed / bufferSamples / 4) % 2), 80, 400);
      engine.appendAudio(*streaming::monoBuffer(buffer));
      engine.processBufferedAudio();
      fed += bufferSamples;
      if (atMark(fed)) marks.push_back(residentMiB());
    }
    benchmark::DoNotOptimize(engine.finish());
    reportMemory(state, marks);
  }
}
BENCHMARK(BM_SixtyMinuteStreamMemoryEou)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SixtyMinuteStreamMemorySlidingWindow(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const AsrModels models = standin::loadV3Models(dir / "parakeet", standin::wordPieces(100));
  for (auto _ : state) {
    SlidingWindowAsrManager manager;
    manager.loadModels(models);
    manager.startStreaming();
    std::vector<double> marks;
    std::vector<float> buffer(bufferSamples);
    const int64_t windowSamples = SlidingWindowAsrConfig::default_().chunkSamples();
    int token = 1;
    for (int64_t fed = 0; fed < hourSamples;) {
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      // A word in the first frame of every buffer.
      standin::writeMarkers(buffer, {{0, token, 1, 0.9f}});
      token = token % 90 + 1;
      manager.streamAudio(streaming::monoBuffer(buffer));
      fed += bufferSamples;
      // No faster than the recognizer decodes: the queue stays short.
      const int64_t windowsDue = (fed - 2 * benchSecond) / windowSamples;
      while (manager.processedChunks() < windowsDue) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (atMark(fed)) marks.push_back(residentMiB());
    }
    benchmark::DoNotOptimize(manager.finish());
    reportMemory(state, marks);
  }
}
BENCHMARK(BM_SixtyMinuteStreamMemorySlidingWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
