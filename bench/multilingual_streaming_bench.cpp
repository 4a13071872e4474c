// The multilingual streaming recognizer on stand-in models (Corvane/tests/support/
// StreamingStandIns: writeMultilingualBundle), whose model calls are tiny, so that what
// the engine adds shows. The geometry is the 1120 ms variant's: chunks of 112 mel frames,
// 14 encoder frames, a speculative window of 8.
//
// BM_MultilingualChunkOverhead/<speculation 0|1>: a stream of 60 chunks with a word every
// fourth frame, per chunk, against the same model calls made back to back with prepared
// inputs in the same run (one encoder call per chunk; greedy: one decoder-joint call per
// frame and per token; speculative: one decoder and one batched joint call per window and
// one drain call per non-blank window). "overhead_us_per_chunk" is the difference: mel
// features, the mel cache, frame copies, window filling, bookkeeping; "mel_us_per_chunk" is
// the mel front end alone on the same chunks, "rest_us_per_chunk" the rest. The next-chunk
// prefetch is off here so that every call is on the timed thread; "prefetch_chunk_us" is
// the chunk time with it on.
//
// BM_FourStreams/<shared 0|1>: four managers streaming the same 60 chunks on four threads,
// either adopting one preloadShared set of models or each loading the variant itself. The
// stand-in encoder carries 64 MiB of weights, as a stand-in for the real models' size.
// "load_s" and "stream_s" are the wall times of loading and of streaming; "rss_mb" the
// resident memory the four managers added.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "bench/ProcessStatus.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace streaming = corvane::standin::streaming;
using Manager = StreamingNemotronMultilingualAsrManager;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr int benchChunks = 60;
constexpr int64_t framesPerChunk = 14;
constexpr int64_t window = 8;
constexpr int64_t frameSamples = 1280;

std::string variantMetadata() {
  auto metadata = nlohmann::json::parse(streaming::smallMultilingualMetadata());
  metadata["chunk_mel_frames"] = 112;
  metadata["chunk_ms"] = 1120;
  metadata["total_mel_frames"] = 121;
  return metadata.dump();
}

platform::ml::MLModelConfiguration oneThread() {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  configuration.intraOpThreads = 1;
  return configuration;
}

// A word every fourth frame, alternating between two.
std::vector<float> stream() {
  std::vector<float> audio(static_cast<std::size_t>(benchChunks * framesPerChunk * frameSamples), 0.0f);
  for (int64_t frame = 1; frame < benchChunks * framesPerChunk; frame += 4) {
    streaming::addFrameTone(audio, (frame / 4) % 2 == 0 ? 20 : 24, frame);
  }
  return audio;
}

double seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ChunkFixture {
  vesk::testing::TempDir dir;
  std::vector<float> audio = stream();
  std::shared_ptr<MLModel> encoder, decoder, argmax, batched;

  ChunkFixture() {
    streaming::writeMultilingualBundle(dir.path(), streaming::multilingualPieces({20, 24}), {.window = window},
                                       variantMetadata());
    encoder = MLModel::load(dir / "encoder.mlmodelc", oneThread());
    decoder = MLModel::load(dir / "decoder.mlmodelc", oneThread());
    argmax = MLModel::load(dir / "decoder_joint_argmax.mlmodelc", oneThread());
    batched = MLModel::load(dir / "joint_noencproj_batched.mlmodelc", oneThread());
  }

  // The engine's pass over the stream, and the counts of its model calls.
  struct Pass {
    double seconds;
    int64_t windows, hitWindows, tokens;
  };
  Pass enginePass(bool prefetch) {
    vesk::testing::ScopedEnv noPrefetch("CORVANE_DISABLE_TRIPLE_STAGE", prefetch ? nullptr : "");
    Manager engine(oneThread());
    engine.loadModels(dir.path());
    Pass pass{};
    pass.seconds = seconds([&] { engine.process(audio); });
    pass.windows = engine.specWindowsTotal();
    pass.hitWindows = engine.specWindowsHitNonBlank();
    benchmark::DoNotOptimize(engine.finish());
    pass.tokens = engine.lastDecodeStats().tokenCount;
    return pass;
  }

  double melOnly() {
    const NemotronMelExtractor extractor(128);
    const auto chunk = static_cast<std::size_t>(framesPerChunk * frameSamples);
    return seconds([&] {
      for (std::size_t at = 0; at < audio.size(); at += chunk) {
        benchmark::DoNotOptimize(extractor.melSpectrogram(std::span<const float>(audio).subspan(at, chunk)));
      }
    });
  }

  double modelCallsOnly(const Pass& pass, bool speculative) {
    auto array = [](std::vector<int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
      return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    const MLDictionaryFeatureProvider encoderInput{{"mel", array({1, 128, 121})},
                                                   {"mel_length", array({1}, MLMultiArrayDataType::int32)},
                                                   {"cache_channel", array({1, 2, 4, 8})},
                                                   {"cache_time", array({1, 2, 8, 2})},
                                                   {"cache_len", array({1}, MLMultiArrayDataType::int32)},
                                                   {"prompt_id", array({1}, MLMultiArrayDataType::int32)}};
    const MLDictionaryFeatureProvider stepInput{{"token", array({1, 1}, MLMultiArrayDataType::int32)},
                                                {"token_length", array({1}, MLMultiArrayDataType::int32)},
                                                {"h_in", array({2, 1, 640})},
                                                {"c_in", array({2, 1, 640})},
                                                {"encoder", array({1, 129, 1})}};
    const MLDictionaryFeatureProvider batchedInput{{"encoder_proj", array({1, window, 640})},
                                                   {"decoder", array({1, 640, 1})}};
    return seconds([&] {
      for (int chunk = 0; chunk < benchChunks; ++chunk) benchmark::DoNotOptimize(encoder->prediction(encoderInput));
      if (speculative) {
        for (int64_t w = 0; w < pass.windows; ++w) {
          benchmark::DoNotOptimize(decoder->prediction(stepInput));
          benchmark::DoNotOptimize(batched->prediction(batchedInput));
        }
        for (int64_t hit = 0; hit < pass.hitWindows; ++hit) benchmark::DoNotOptimize(argmax->prediction(stepInput));
      } else {
        for (int64_t step = 0; step < benchChunks * framesPerChunk + pass.tokens; ++step) {
          benchmark::DoNotOptimize(argmax->prediction(stepInput));
        }
      }
    });
  }
};

void BM_MultilingualChunkOverhead(benchmark::State& state) {
  const bool speculative = state.range(0) == 1;
  vesk::testing::ScopedEnv switchOff("CORVANE_ENABLE_SMART_SPECULATIVE", speculative ? nullptr : "0");
  static ChunkFixture fixture;
  double pass = 0, calls = 0, mel = 0, prefetched = 0;
  for (auto _ : state) {
    const ChunkFixture::Pass measured = fixture.enginePass(false);
    calls += fixture.modelCallsOnly(measured, speculative);
    mel += fixture.melOnly();
    prefetched += fixture.enginePass(true).seconds;
    pass += measured.seconds;
    state.SetIterationTime(measured.seconds / benchChunks);
  }
  const double chunks = static_cast<double>(state.iterations()) * benchChunks;
  state.counters["chunk_us"] = pass / chunks * 1e6;
  state.counters["model_calls_us_per_chunk"] = calls / chunks * 1e6;
  state.counters["overhead_us_per_chunk"] = (pass - calls) / chunks * 1e6;
  state.counters["mel_us_per_chunk"] = mel / chunks * 1e6;
  state.counters["rest_us_per_chunk"] = (pass - calls - mel) / chunks * 1e6;
  state.counters["prefetch_chunk_us"] = prefetched / chunks * 1e6;
}
BENCHMARK(BM_MultilingualChunkOverhead)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// VmRSS of the process in MiB.
double residentMiB() { return vesk::bench::statusMiB("VmRSS"); }

void BM_FourStreams(benchmark::State& state) {
  const bool shared = state.range(0) == 1;
  static vesk::testing::TempDir dir;
  static const std::vector<float> audio = stream();
  static const bool written = [] {
    streaming::writeMultilingualBundle(dir.path(), streaming::multilingualPieces({20, 24}),
                                       {.window = window, .encoderWeightFloats = 16 * 1024 * 1024}, variantMetadata());
    return true;
  }();
  benchmark::DoNotOptimize(written);
  double load = 0, streamed = 0, memory = 0;
  for (auto _ : state) {
    const double before = residentMiB();
    std::vector<std::unique_ptr<Manager>> managers;
    const double loading = seconds([&] {
      std::optional<SharedNemotronMultilingualModels> models;
      if (shared) models = Manager::preloadShared(dir.path(), oneThread());
      for (int i = 0; i < 4; ++i) {
        managers.push_back(std::make_unique<Manager>(oneThread()));
        shared ? managers.back()->loadFromShared(*models) : managers.back()->loadModels(dir.path());
      }
    });
    const double streaming = seconds([&] {
      std::vector<std::thread> threads;
      for (auto& manager : managers) {
        threads.emplace_back([&manager] {
          manager->process(audio);
          benchmark::DoNotOptimize(manager->finish());
        });
      }
      for (auto& thread : threads) thread.join();
    });
    memory += residentMiB() - before;
    load += loading;
    streamed += streaming;
    state.SetIterationTime(loading + streaming);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_s"] = load / n;
  state.counters["stream_s"] = streamed / n;
  state.counters["rss_mb"] = memory / n;
}
BENCHMARK(BM_FourStreams)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
