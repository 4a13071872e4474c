// Real-time factor of voice-activity detection over 10 minutes of speech spoken by
// espeak-ng and silence, on the real Silero network (the compiled-model folder the
// set-up writes under third_party/silero-vad):
// - BM_VadManager: VadManager::processAudioSamples, the whole library path;
// - BM_RawOnnxRuntimeLoop: the same chunks, context and state through a bare ONNX
//   Runtime session on the same wrapped graph with the same session options: the
//   difference is the cost of our layers;
// - BM_SherpaOnnxSilero: the Silero detector of the peer toolkit sherpa-onnx (npm
//   sherpa-onnx-node, installed into the build folder on first run, never linked), on
//   the same network file and the same audio in windows of 4,096 samples, run by node.
// The rate counter "rtf" is seconds of work per second of audio. Compare in one run,
// with repetitions: the machine is shared.
#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/VAD/VadManager.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/ml/OnnxEnvironment.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double audioSeconds = 600;
constexpr const char* sherpaPackage = "sherpa-onnx-node@1.13.8";

const fs::path dataDirectory = fs::path(VESK_BENCH_DATA_DIR) / "vad";
const fs::path modelBase = fs::path(VESK_SOURCE_DIR) / "third_party" / "silero-vad";
const fs::path wrappedGraph =
    modelBase / "Models" / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "model.onnx";

// Ten minutes of phrases and pauses, written once as 16-bit WAV; every contender reads
// the same samples back from it.
const std::vector<float>& recording() {
  static const std::vector<float> samples = [] {
    const fs::path wav = dataDirectory / "speech-600s.wav";
    if (!fs::exists(wav)) {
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
      fs::create_directories(dataDirectory);
      using namespace platform::audio;
      AudioFile file = AudioFile::createForWriting(wav, {});
      auto buffer = AudioPCMBuffer::create(AudioFormat::standard(16000, 1), static_cast<AudioFrameCount>(all.size()));
      std::copy(all.begin(), all.end(), buffer->floatChannelData()[0]);
      buffer->setFrameLength(static_cast<AudioFrameCount>(all.size()));
      file.write(*buffer);
      file.close();
    }
    return corvane::AudioConverter().resampleAudioFile(wav);
  }();
  return samples;
}

void reportRealTimeFactor(benchmark::State& state) {
  state.counters["rtf"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VadManager(benchmark::State& state) {
  const auto& samples = recording();
  corvane::ModelHub::setOfflineMode(true);
  corvane::VadManager vad(corvane::VadConfig::default_(), modelBase);
  std::size_t voiced = 0;
  for (auto _ : state) {
    const auto results = vad.processAudioSamples(samples);
    voiced = static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const auto& r) { return r.isVoiceActive; }));
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["voiced_chunks"] = static_cast<double>(voiced);
  reportRealTimeFactor(state);
}
BENCHMARK(BM_VadManager)->Unit(benchmark::kMillisecond)->UseRealTime();

// What VadManager does per chunk, by hand: 64 context samples and the chunk in one
// input, the states fed back, outputs allocated by the runtime.
void BM_RawOnnxRuntimeLoop(benchmark::State& state) {
  const auto& samples = recording();
  Ort::SessionOptions options;
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  Ort::Session session(platform::ml::onnxEnvironment(), wrappedGraph.c_str(), options);
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<const char*, 3> inputNames{"audio_input", "hidden_state", "cell_state"};
  const std::array<const char*, 3> outputNames{"vad_output", "new_hidden_state", "new_cell_state"};
  const std::array<int64_t, 2> audioShape{1, 4160}, stateShape{1, 128};
  std::vector<float> audio(4160), hidden(128), cell(128);
  std::size_t voiced = 0;
  for (auto _ : state) {
    std::fill(audio.begin(), audio.end(), 0.0f);
    std::fill(hidden.begin(), hidden.end(), 0.0f);
    std::fill(cell.begin(), cell.end(), 0.0f);
    voiced = 0;
    for (std::size_t offset = 0; offset < samples.size(); offset += 4096) {
      std::copy(audio.end() - 64, audio.end(), audio.begin());
      const std::size_t n = std::min<std::size_t>(4096, samples.size() - offset);
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), n, audio.begin() + 64);
      std::fill(audio.begin() + 64 + static_cast<std::ptrdiff_t>(n), audio.end(), samples[offset + n - 1]);
      std::array<Ort::Value, 3> inputs{
          Ort::Value::CreateTensor<float>(memory, audio.data(), audio.size(), audioShape.data(), 2),
          Ort::Value::CreateTensor<float>(memory, hidden.data(), hidden.size(), stateShape.data(), 2),
          Ort::Value::CreateTensor<float>(memory, cell.data(), cell.size(), stateShape.data(), 2)};
      auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames.data(), inputs.data(), 3, outputNames.data(), 3);
      if (outputs[0].GetTensorData<float>()[0] >= 0.85f) ++voiced;
      std::memcpy(hidden.data(), outputs[1].GetTensorData<float>(), 128 * sizeof(float));
      std::memcpy(cell.data(), outputs[2].GetTensorData<float>(), 128 * sizeof(float));
    }
  }
  state.counters["voiced_chunks"] = static_cast<double>(voiced);
  reportRealTimeFactor(state);
}
BENCHMARK(BM_RawOnnxRuntimeLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// One node process per iteration, timed by the script around its detection loop only.
void BM_SherpaOnnxSilero(benchmark::State& state) {
  recording();
  const fs::path prefix = dataDirectory / "npm";
  if (!fs::exists(prefix / "node_modules" / "sherpa-onnx-node")) {
    const std::string install =
        "npm install --no-save --no-audit --no-fund --silent --prefix '" + prefix.string() + "' " + sherpaPackage;
    if (std::system(install.c_str()) != 0) return state.SkipWithError("npm could not install sherpa-onnx-node");
  }
  const std::string command = "node '" VESK_SOURCE_DIR "/bench/vad_sherpa_reference.js' '" + prefix.string() + "' '" +
                              (modelBase / "silero_vad_legacy.onnx").string() + "' '" +
                              (dataDirectory / "speech-600s.wav").string() + "' 4096 " +
                              std::to_string(state.range(0)) + " 1";
  double segments = 0;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return state.SkipWithError("node could not be started");
    std::string output;
    std::array<char, 4096> block{};
    while (std::fgets(block.data(), block.size(), pipe)) output += block.data();
    if (pclose(pipe) != 0) return state.SkipWithError("the sherpa-onnx reference failed");
    const auto report = nlohmann::json::parse(output);
    state.SetIterationTime(report.at("seconds").at(0).get<double>());
    segments = report.at("segments").get<double>();
  }
  state.counters["segments"] = segments;
  reportRealTimeFactor(state);
}
BENCHMARK(BM_SherpaOnnxSilero)->Arg(1)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
