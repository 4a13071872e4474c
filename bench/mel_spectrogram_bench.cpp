// Log-mel spectrogram of 10 minutes of 16 kHz audio at the default settings
// (128 mels, FFT 512, hop 160, window 400), on one core. The counter
// "realtime_x" is audio seconds per second of computation (target ≥ 2000).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"

extern "C" void openblas_set_num_threads(int threads);

namespace {

constexpr double seconds = 600;

const std::vector<float>& tenMinutes() {
  static const std::vector<float> audio = [] {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 0.3f * std::sin(0.172f * static_cast<float>(i % 100000)) + noise(random);
    }
    return samples;
  }();
  return audio;
}

void run(benchmark::State& state, bool frameMajor) {
  openblas_set_num_threads(1);
  const auto& audio = tenMinutes();
  corvane::AudioMelSpectrogram mel;
  for (auto _ : state) {
    auto result = frameMajor ? mel.computeFlatTransposed(audio, 0) : mel.computeFlat(audio, 0);
    benchmark::DoNotOptimize(result.mel.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MelFlatTransposed10Minutes(benchmark::State& state) { run(state, true); }
void BM_MelFlat10Minutes(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_MelFlatTransposed10Minutes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MelFlat10Minutes)->Unit(benchmark::kMillisecond)->UseRealTime();
