// A 10-minute 48 kHz stereo WAV file to 16 kHz mono 32-bit floats: the library's
// converter (libsndfile + libsoxr very-high quality, in memory) and the disk-backed
// source, against the `sox` command doing the same conversion at its very-high
// quality on one thread. The counter "realtime_x" is audio seconds per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/AudioSourceFactory.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/support/TempDir.hpp"

namespace {

constexpr double seconds = 600;

// A folder of this process's own, removed at exit.
const vesk::testing::TempDir& scratch() {
  static const vesk::testing::TempDir folder;
  return folder;
}

// Written once per run.
const std::filesystem::path& inputFile() {
  static const struct File {
    std::filesystem::path path = scratch() / "48k-stereo.wav";
    File() {
      using namespace platform::audio;
      AudioFile file = AudioFile::createForWriting(path, {AudioFileType::wav, AudioFileEncoding::pcm16, 48000, 2});
      auto buffer = AudioPCMBuffer::create(AudioFormat::standard(48000, 2), 48000);
      for (int second = 0; second < static_cast<int>(seconds); ++second) {
        for (int i = 0; i < 48000; ++i) {
          const double t = second + i / 48000.0;
          buffer->floatChannelData()[0][i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
          buffer->floatChannelData()[1][i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 1250 * t));
        }
        buffer->setFrameLength(48000);
        file.write(*buffer);
      }
      file.close();
    }
  } file;
  return file.path;
}

void setRate(benchmark::State& state) {
  state.counters["realtime_x"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AudioConverterFile(benchmark::State& state) {
  const auto& path = inputFile();
  const corvane::AudioConverter converter;
  for (auto _ : state) {
    auto samples = converter.resampleAudioFile(path);
    benchmark::DoNotOptimize(samples.data());
  }
  setRate(state);
}

void BM_DiskBackedSource(benchmark::State& state) {
  const auto& path = inputFile();
  const corvane::AudioSourceFactory factory;
  for (auto _ : state) {
    auto result = factory.makeDiskBackedSource(path, 16000);
    benchmark::DoNotOptimize(result.source.sampleCount());
    result.source.cleanup();
  }
  setRate(state);
}

void BM_SoxCommand(benchmark::State& state) {
  const auto& path = inputFile();
  const auto output = scratch() / "sox.f32";
  const std::string command =
      "sox --single-threaded '" + path.string() + "' -t f32 -c 1 '" + output.string() + "' rate -v 16000";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sox failed");
  }
  std::filesystem::remove(output);
  setRate(state);
}

}  // namespace

BENCHMARK(BM_AudioConverterFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskBackedSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
