// Log-mel spectrogram of 10 minutes of 16 kHz audio at the default settings (128 mels,
// FFT 512, hop 160, window 400), on one core, against the same transform written with
// numpy (bench/mel_numpy_reference.py, run by Debian's python3 on one OpenBLAS thread, on
// the audio, window and filterbank this program writes, timed by the script around the
// transform alone) in the same iteration. Counters: "realtime_x" is audio seconds per
// second of computation (target ≥ 2000); "reference_s", "ratio" and the CPU figures
// compare with numpy; "max_abs_diff" is the largest difference of the two results (log
// energies). The mel-major layout is compared with numpy's figures of the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <vector>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "bench/CommandOutput.hpp"
#include "bench/PairedTiming.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
constexpr double seconds = 600;
// What the numpy script reads and writes: a folder of this process's own.
const vesk::testing::TempDir referenceFolder;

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

void writeFloats(const fs::path& path, const float* values, std::size_t count) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(values), std::streamsize(count * 4));
}

// What the numpy script reads: the audio, the window, the filterbank and the settings.
void writeReferenceInputs(const corvane::AudioMelSpectrogram& mel) {
  writeFloats(referenceFolder / "audio.f32", tenMinutes().data(), tenMinutes().size());
  writeFloats(referenceFolder / "window.f32", mel.getHannWindow().data(), mel.getHannWindow().size());
  std::vector<float> filterbank;
  for (const auto& row : mel.getFilterbank()) filterbank.insert(filterbank.end(), row.begin(), row.end());
  writeFloats(referenceFolder / "filterbank.f32", filterbank.data(), filterbank.size());
  std::ofstream(referenceFolder / "params.json") << nlohmann::json{
      {"mels", mel.nMels()},
      {"nFFT", mel.nFFT()},
      {"hop", 160},
      {"preemph", mel.preemph()},
      {"logFloor", 5.9604645e-08f}}.dump();
}

struct NumpyRun {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

// One run of the numpy script; nothing when python3 or numpy is missing.
std::optional<NumpyRun> runNumpy() {
  const std::string command = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" +
                              std::string(VESK_SOURCE_DIR) + "/bench/mel_numpy_reference.py' '" +
                              referenceFolder.path().string() + "' 1";
  const std::optional<std::string> output = vesk::bench::commandOutput(command);
  if (!output) return std::nullopt;
  const auto report = nlohmann::json::parse(*output);
  return NumpyRun{report.at("seconds").at(0).get<double>(), report.at("cpuSeconds").at(0).get<double>()};
}

// numpy's medians of this run, for the mel-major case.
std::optional<NumpyRun>& numpyFigures() {
  static std::optional<NumpyRun> figures;
  return figures;
}

void BM_MelFlatTransposed10Minutes(benchmark::State& state) {
  const auto& audio = tenMinutes();
  corvane::AudioMelSpectrogram mel;
  writeReferenceInputs(mel);
  std::vector<float> ours;
  std::vector<double> referenceWall, referenceCpu;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const auto elapsed = vesk::bench::timed([&] { ours = mel.computeFlatTransposed(audio, 0).mel; });
    const auto reference = runNumpy();
    if (!reference) return state.SkipWithError("the numpy reference failed: is python3-numpy installed?");
    state.SetIterationTime(elapsed.wallSeconds);
    wall += elapsed.wallSeconds;
    cpu += elapsed.cpuSeconds;
    referenceWall.push_back(reference->wallSeconds);
    referenceCpu.push_back(reference->cpuSeconds);
  }
  const double n = static_cast<double>(state.iterations());
  double referenceWallSum = 0, referenceCpuSum = 0;
  for (std::size_t i = 0; i < referenceWall.size(); ++i) {
    referenceWallSum += referenceWall[i];
    referenceCpuSum += referenceCpu[i];
  }
  numpyFigures() = NumpyRun{referenceWallSum / n, referenceCpuSum / n};
  std::vector<float> theirs(ours.size());
  std::ifstream(referenceFolder / "numpy-mel.f32", std::ios::binary)
      .read(reinterpret_cast<char*>(theirs.data()), std::streamsize(theirs.size() * 4));
  double difference = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    difference = std::max(difference, double(std::fabs(ours[i] - theirs[i])));
  state.counters["realtime_x"] = seconds * n / wall;
  state.counters["reference_s"] = referenceWallSum / n;
  state.counters["cpu_s"] = cpu / n;
  state.counters["reference_cpu_s"] = referenceCpuSum / n;
  state.counters["ratio"] = wall / referenceWallSum;
  state.counters["cpu_ratio"] = cpu / referenceCpuSum;
  state.counters["max_abs_diff"] = difference;
}

void BM_MelFlat10Minutes(benchmark::State& state) {
  const auto& audio = tenMinutes();
  corvane::AudioMelSpectrogram mel;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const auto elapsed = vesk::bench::timed([&] { benchmark::DoNotOptimize(mel.computeFlat(audio, 0).mel.data()); });
    state.SetIterationTime(elapsed.wallSeconds);
    wall += elapsed.wallSeconds;
    cpu += elapsed.cpuSeconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["realtime_x"] = seconds * n / wall;
  state.counters["cpu_s"] = cpu / n;
  if (const auto& numpy = numpyFigures()) {
    state.counters["reference_s"] = numpy->wallSeconds;
    state.counters["ratio"] = wall / n / numpy->wallSeconds;
    state.counters["cpu_ratio"] = cpu / n / numpy->cpuSeconds;
  }
}

}  // namespace

BENCHMARK(BM_MelFlatTransposed10Minutes)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MelFlat10Minutes)->Unit(benchmark::kMillisecond)->UseManualTime();
