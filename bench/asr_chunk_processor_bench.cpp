// ChunkProcessor throughput on 10 minutes of audio with 1, 2 and 4 recognizers
// (the calling manager and its worker copies), on stand-in models whose encoder
// copies the audio into frames and whose joint reads a word piece every 10 frames.
// The reference is the run with one worker: the counters give the real-time factor
// and the speed-up over one worker measured in the same process.
#include <benchmark/benchmark.h>

#include <map>

#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

constexpr int64_t sampleRate = 16000;
constexpr int64_t audioSamples = 10 * 60 * sampleRate;

struct Fixture {
  vesk::testing::TempDir dir;
  AsrModels models;
  std::shared_ptr<ArrayAudioSampleSource> source;

  Fixture() : models(standin::loadV3Models(dir / "parakeet-tdt-0.6b-v3", standin::wordPieces(100))) {
    std::vector<float> samples(static_cast<size_t>(audioSamples), 0.0f);
    std::vector<standin::Marker> markers;
    const int frames = static_cast<int>(audioSamples / standin::standInSamplesPerFrame);
    for (int f = 3; f < frames - 3; f += 10) markers.push_back({f, f % 90 + 1});
    standin::writeMarkers(samples, markers);
    source = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
  }
};

std::map<int64_t, double>& secondsPerRun() {
  static std::map<int64_t, double> seconds;
  return seconds;
}

void BM_ChunkProcessorTenMinutes(benchmark::State& state) {
  static Fixture fixture;
  const int workers = static_cast<int>(state.range(0));
  AsrManager manager(ASRConfig(16000, TdtConfig::default_(), 1024, workers), fixture.models);
  ChunkProcessor processor(fixture.source, audioSamples);
  double total = 0;
  for (auto _ : state) {
    auto start = ChunkProcessor::Clock::now();
    ASRResult result = processor.process(manager, start, {}, std::nullopt);
    benchmark::DoNotOptimize(result);
    total += std::chrono::duration<double>(ChunkProcessor::Clock::now() - start).count();
  }
  const double perRun = total / static_cast<double>(state.iterations());
  secondsPerRun()[workers] = perRun;
  state.counters["rtfx"] = static_cast<double>(audioSamples) / sampleRate / perRun;
  if (auto one = secondsPerRun().find(1); one != secondsPerRun().end()) {
    state.counters["speedup_vs_1_worker"] = one->second / perRun;
  }
}
BENCHMARK(BM_ChunkProcessorTenMinutes)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
