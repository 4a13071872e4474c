// Voice-activity detection over 10 minutes of speech spoken by espeak-ng and silence, on
// the real Silero network (the compiled-model folder the set-up writes under
// third_party/silero-vad), wall and CPU time side by side:
// - BM_SherpaOnnxSilero: the Silero detector of the peer toolkit sherpa-onnx on one
//   thread (npm sherpa-onnx-node, installed by `scripts/setup --bench` into
//   third_party/sherpa-onnx, run by node, never linked), on the same network file and
//   the same audio in windows of 4,096 samples; skipped with a message when absent;
// - BM_VadManager: VadManager::processAudioSamples, the whole library path, timed in
//   turns with its reference, the same chunks, context and state through a bare ONNX
//   Runtime session on the same wrapped graph with the same session options (one
//   thread, no spinning): "ratio" and "cpu_ratio" are the cost of our layers, and
//   "sherpa_ratio" and "sherpa_cpu_ratio" compare with the peer's figures of this run.
// The counters "rtf" and "cpu_rtf" are seconds of work per second of audio.
#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/VAD/VadManager.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "bench/CommandOutput.hpp"
#include "bench/Fixtures.hpp"
#include "bench/PairedTiming.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/ml/OnnxEnvironment.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double audioSeconds = 600;
const fs::path sherpaPrefix = fs::path(VESK_SOURCE_DIR) / "third_party" / "sherpa-onnx";

const fs::path dataDirectory = fs::path(VESK_BENCH_DATA_DIR) / "vad";
const fs::path modelBase = fs::path(VESK_SOURCE_DIR) / "third_party" / "silero-vad";
const fs::path wrappedGraph =
    modelBase / "Models" / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "model.onnx";

// Ten minutes of phrases and pauses, written once as 16-bit WAV; every contender reads
// the same samples back from it.
const std::vector<float>& recording() {
  static const std::vector<float> samples = [] {
    const fs::path wav = vesk::bench::keptFixture(dataDirectory / "speech-600s.wav", [](const fs::path& building) {
      const std::vector<std::vector<float>> phrases{
          corvane::testing::speak("The quick brown fox jumps over the lazy dog."),
          corvane::testing::speak("Voice activity detection finds the speech in a recording.", "en-gb"),
          corvane::testing::speak("Hello there, how are you today?", "en-us+f3"),
          corvane::testing::speak("Meetings are recorded, transcribed and split by speaker.", "en-us+m3"),
      };
      corvane::testing::SpokenRecordingBuilder builder;
      for (int i = 0; i < 120; ++i) builder.phrase(phrases[i % phrases.size()]).silence(0.5 + 0.37 * (i % 5));
      std::vector<float> all = builder.build().samples;
      all.resize(static_cast<std::size_t>(audioSeconds * 16000), 0.0f);
      using namespace platform::audio;
      AudioFile file = AudioFile::createForWriting(building, {});
      auto buffer = AudioPCMBuffer::create(AudioFormat::standard(16000, 1), static_cast<AudioFrameCount>(all.size()));
      std::copy(all.begin(), all.end(), buffer->floatChannelData()[0]);
      buffer->setFrameLength(static_cast<AudioFrameCount>(all.size()));
      file.write(*buffer);
      file.close();
    });
    return corvane::AudioConverter().resampleAudioFile(wav);
  }();
  return samples;
}

// The peer's wall and CPU seconds for the whole recording, from its last repetition.
struct PeerFigures {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};
std::optional<PeerFigures>& sherpaFigures() {
  static std::optional<PeerFigures> figures;
  return figures;
}

// One node process per iteration, timed by the script around its detection loop only.
void BM_SherpaOnnxSilero(benchmark::State& state) {
  recording();
  if (!fs::exists(sherpaPrefix / "node_modules" / "sherpa-onnx-node")) {
    return state.SkipWithError("sherpa-onnx is not installed here: run scripts/setup --bench");
  }
  const std::string command = "node '" VESK_SOURCE_DIR "/bench/vad_sherpa_reference.js' '" + sherpaPrefix.string() +
                              "' '" + (modelBase / "silero_vad_legacy.onnx").string() + "' '" +
                              (dataDirectory / "speech-600s.wav").string() + "' 4096 " +
                              std::to_string(state.range(0)) + " 1";
  double segments = 0;
  PeerFigures figures;
  for (auto _ : state) {
    const std::optional<std::string> output = vesk::bench::commandOutput(command);
    if (!output) return state.SkipWithError("the sherpa-onnx reference could not be run or failed");
    const auto report = nlohmann::json::parse(*output);
    figures.wallSeconds = report.at("seconds").at(0).get<double>();
    figures.cpuSeconds = report.at("cpuSeconds").at(0).get<double>();
    state.SetIterationTime(figures.wallSeconds);
    segments = report.at("segments").get<double>();
  }
  sherpaFigures() = figures;
  state.counters["segments"] = segments;
  state.counters["cpu_s"] = figures.cpuSeconds;
  state.counters["rtf"] = figures.wallSeconds / audioSeconds;
  state.counters["cpu_rtf"] = figures.cpuSeconds / audioSeconds;
}
BENCHMARK(BM_SherpaOnnxSilero)->Arg(1)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();

// What VadManager does per chunk, by hand: 64 context samples and the chunk in one
// input, the states fed back, outputs allocated by the runtime.
class RawOnnxRuntimeLoop {
 public:
  RawOnnxRuntimeLoop() : session_(platform::ml::onnxEnvironment(), wrappedGraph.c_str(), sessionOptions()) {}

  std::size_t run(const std::vector<float>& samples) {
    std::fill(audio_.begin(), audio_.end(), 0.0f);
    std::fill(hidden_.begin(), hidden_.end(), 0.0f);
    std::fill(cell_.begin(), cell_.end(), 0.0f);
    std::size_t voiced = 0;
    for (std::size_t offset = 0; offset < samples.size(); offset += 4096) {
      std::copy(audio_.end() - 64, audio_.end(), audio_.begin());
      const std::size_t n = std::min<std::size_t>(4096, samples.size() - offset);
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), n, audio_.begin() + 64);
      std::fill(audio_.begin() + 64 + static_cast<std::ptrdiff_t>(n), audio_.end(), samples[offset + n - 1]);
      std::array<Ort::Value, 3> inputs{
          Ort::Value::CreateTensor<float>(memory_, audio_.data(), audio_.size(), audioShape_.data(), 2),
          Ort::Value::CreateTensor<float>(memory_, hidden_.data(), hidden_.size(), stateShape_.data(), 2),
          Ort::Value::CreateTensor<float>(memory_, cell_.data(), cell_.size(), stateShape_.data(), 2)};
      auto outputs =
          session_.Run(Ort::RunOptions{nullptr}, inputNames_.data(), inputs.data(), 3, outputNames_.data(), 3);
      if (outputs[0].GetTensorData<float>()[0] >= 0.85f) ++voiced;
      std::memcpy(hidden_.data(), outputs[1].GetTensorData<float>(), 128 * sizeof(float));
      std::memcpy(cell_.data(), outputs[2].GetTensorData<float>(), 128 * sizeof(float));
    }
    return voiced;
  }

 private:
  // The options VadManager's model loads with.
  static Ort::SessionOptions sessionOptions() {
    Ort::SessionOptions options;
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.SetIntraOpNumThreads(1);
    return options;
  }

  Ort::Session session_;
  const Ort::MemoryInfo memory_ = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<const char*, 3> inputNames_{"audio_input", "hidden_state", "cell_state"};
  const std::array<const char*, 3> outputNames_{"vad_output", "new_hidden_state", "new_cell_state"};
  const std::array<int64_t, 2> audioShape_{1, 4160}, stateShape_{1, 128};
  std::vector<float> audio_ = std::vector<float>(4160), hidden_ = std::vector<float>(128),
                     cell_ = std::vector<float>(128);
};

void BM_VadManager(benchmark::State& state) {
  const auto& samples = recording();
  corvane::ModelHub::setOfflineMode(true);
  corvane::VadManager vad(corvane::VadConfig::default_(), modelBase);
  RawOnnxRuntimeLoop raw;
  std::size_t voiced = 0, rawVoiced = 0;
  vesk::bench::comparePaired(
      state,
      [&] {
        const auto results = vad.processAudioSamples(samples);
        voiced = static_cast<std::size_t>(
            std::count_if(results.begin(), results.end(), [](const auto& r) { return r.isVoiceActive; }));
      },
      [&] { rawVoiced = raw.run(samples); });
  state.counters["voiced_chunks"] = static_cast<double>(voiced);
  state.counters["reference_voiced_chunks"] = static_cast<double>(rawVoiced);
  const double wall = state.counters["ratio"] * state.counters["reference_s"];
  state.counters["rtf"] = wall / audioSeconds;
  state.counters["cpu_rtf"] = state.counters["cpu_s"] / audioSeconds;
  if (const auto& sherpa = sherpaFigures()) {
    state.counters["sherpa_ratio"] = wall / sherpa->wallSeconds;
    state.counters["sherpa_cpu_ratio"] = state.counters["cpu_s"] / sherpa->cpuSeconds;
  }
}
BENCHMARK(BM_VadManager)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
