// The batch recognizer families Cohere, Paraformer and SenseVoice on their stand-in models
// (Corvane/tests/support: tones or constant-level markers that the models turn into
// words), 60 s and 10 minutes of audio through each public entry point.
//
// BM_PipelineBeyondModels: what the pipeline costs beyond its model calls (front end,
// windows, integrate-and-fire, decoding loops, merging, text). Cohere reports its encoder
// and decoder time itself; for Paraformer and SenseVoice the same model calls (the same
// windows, inputs and shapes) are replayed and timed alone in the same iteration.
// Counters: total_s, model_s, beyond_s = total_s − model_s, beyond_ms_per_audio_min and
// beyond_share = beyond_s / total_s.
//
// BM_FrontEndVsNumpy: the Cohere mel front end and the Paraformer/SenseVoice filter-bank
// front end (low frame rate, CMVN) on 60 s of espeak-ng speech, against the numpy
// references of their tests (float64, one OpenBLAS thread, timed by
// bench/front_end_numpy_timing.py around the transform alone) in the same iteration.
// Counters: reference_s, ratio (ours / numpy, wall), cpu_ratio, max_abs_diff.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Corvane/ASR/Cohere/CoherePipeline.hpp"
#include "Corvane/ASR/Paraformer/ParaformerConfig.hpp"
#include "Corvane/ASR/Paraformer/ParaformerManager.hpp"
#include "Corvane/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/ASR/Shared/LfrFbank.hpp"
#include "Corvane/ASR/Shared/WaveformFeatures.hpp"
#include "Corvane/tests/support/CohereStandIns.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "Corvane/tests/support/WaveformRecognizerStandIns.hpp"
#include "bench/CommandOutput.hpp"
#include "bench/PairedTiming.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "tests/support/TempDir.hpp"

// Declared by hand because only this one OpenBLAS call is needed. The C linkage keeps the name
// unmangled, as the library exports it.
extern "C" void openblas_set_num_threads(int threads);

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Stand-in models and what the numpy scripts read and write: a folder of this process's own.
const vesk::testing::TempDir dataFolder;

// Wall time alone. The replays wrap only the prediction in the body they pass, so preparing inputs
// between two calls is not counted as model time.
double secondsOf(const std::function<void()>& body) { return vesk::bench::timed(body).wallSeconds; }

// Packs one window as a {1, samples} array and scales it from the ±1 range to that of 16-bit
// integers, so 0.5 becomes 16384. The preprocessor models receive this scale.
std::shared_ptr<MLMultiArray> waveform(std::span<const float> audio) {
  auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(audio.size())},
                                              MLMultiArrayDataType::float32);
  for (std::size_t i = 0; i < audio.size(); ++i) array->data<float>()[i] = audio[i] * 32768.0f;
  return array;
}

// The windowing takes the distance between window starts, not the overlap, hence the subtraction:
// a window of 100 samples with an overlap of 20 advances by 80.
std::vector<SampleWindow> windowsOf(std::size_t samples, int64_t window, int64_t overlap) {
  return AudioWindows::overlapping(static_cast<int64_t>(samples), window, window - overlap);
}

// The model calls of a Paraformer transcription, timed alone.
double paraformerModelSeconds(const ParaformerModels& models, std::span<const float> audio) {
  using namespace ParaformerConfig;
  // Sums only the prediction lambdas below. Slicing, padding and array creation also happen in the
  // pipeline, but they belong to its own share and must stay outside the timed bodies.
  double seconds = 0;
  for (const SampleWindow window : windowsOf(audio.size(), windowSamples, windowOverlapSamples)) {
    const auto input = waveform(audio.subspan(static_cast<std::size_t>(window.start), window.length()));
    std::shared_ptr<MLMultiArray> features, encOut, alphas;
    seconds += secondsOf([&] {
      features =
          models.preprocessor->prediction(MLDictionaryFeatureProvider{{"waveform", input}}).multiArray("features");
    });
    // The real frame count, taken before padding. It goes to the encoder as the length and bounds
    // the token count below, while the tensor itself has the larger bucket size.
    const int64_t frames = WaveformFeatures::frameCount(*features);
    // The encoder runs on bucketed lengths, so the replay must pick the same bucket as the
    // transcription. Another bucket would time a call of a different size.
    const auto speech = WaveformFeatures::padded(*features, frames, pickEncoderBucket(frames), featureDim);
    const auto lengths = WaveformFeatures::scalarInt32(frames);
    seconds += secondsOf([&] {
      encOut = models.encoder->prediction(MLDictionaryFeatureProvider{{"speech", speech}, {"speech_lengths", lengths}})
                   .multiArray("enc_out");
    });
    seconds += secondsOf([&] {
      alphas = models.cifAlphas->prediction(MLDictionaryFeatureProvider{{"enc_out", encOut}}).multiArray("alphas");
    });
    int64_t tokens = 0;
    for (int64_t t = 0; t < frames; ++t) tokens += alphas->value({0, t}) >= 1.0 ? 1 : 0;
    // The decoder takes fixed shapes, 512 encoder frames and 128 token slots. The real encoder
    // output is not copied in, because the replay needs a call of the right shape and not a
    // transcript.
    auto enc = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 512, 512}, MLMultiArrayDataType::float32);
    auto ac = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 128, 512}, MLMultiArrayDataType::float32);
    // Marks the first feature of each used token slot. The token count must stay within the 128
    // slots of the array.
    for (int64_t k = 0; k < tokens; ++k) ac->setValue({0, k, 0}, 1.0);
    const auto elen = WaveformFeatures::scalarInt32(frames);
    const auto tn = WaveformFeatures::scalarInt32(tokens);
    // The prediction is discarded, as only its duration matters here.
    seconds += secondsOf([&] {
      models.decoder->prediction(MLDictionaryFeatureProvider{{"enc", enc}, {"elen", elen}, {"ac", ac}, {"tn", tn}});
    });
  }
  return seconds;
}

// The model calls of a SenseVoice transcription, timed alone.
double senseVoiceModelSeconds(const SenseVoiceModels& models, std::span<const float> audio) {
  using namespace SenseVoiceConfig;
  // As in the Paraformer replay, only predictions are summed. Each window costs two of them,
  // preprocessor and encoder, and there is no token count or decoder call to reproduce.
  double seconds = 0;
  for (const SampleWindow window : windowsOf(audio.size(), windowSamples, windowOverlapSamples)) {
    const auto input = waveform(audio.subspan(static_cast<std::size_t>(window.start), window.length()));
    std::shared_ptr<MLMultiArray> features;
    seconds += secondsOf([&] {
      features =
          models.preprocessor->prediction(MLDictionaryFeatureProvider{{"waveform", input}}).multiArray("features");
    });
    const int64_t frames = WaveformFeatures::frameCount(*features);
    const auto speech = WaveformFeatures::padded(*features, frames, pickBucket(frames), featureDim);
    const auto lengths = WaveformFeatures::scalarInt32(frames);
    // Language and text normalisation are model inputs, so the replay passes the defaults, which
    // the transcription must also be using for the calls to match.
    const auto language = WaveformFeatures::scalarInt32(defaultLanguage);
    const auto textNorm = WaveformFeatures::scalarInt32(defaultTextNorm);
    seconds += secondsOf([&] {
      models.encoder->prediction(MLDictionaryFeatureProvider{
          {"speech", speech}, {"speech_lengths", lengths}, {"language", language}, {"textnorm", textNorm}});
    });
  }
  return seconds;
}

// The values double as the first benchmark argument and as the suffix of the model folder, so 0, 1
// and 2 must keep their order for results to stay comparable by name.
enum Family { cohere, paraformer, senseVoice };

// Takes sums over all iterations and reports means. With a total of 3 s and 2 s of model time over
// 2 iterations of 600 s audio, beyond_s is 0.5, beyond_ms_per_audio_min is 1000 × 1 / 2 / 10 = 50,
// and beyond_share is 1/3, which needs no division by the iteration count.
void reportBeyond(benchmark::State& state, double total, double model, double audioSeconds) {
  const double n = static_cast<double>(state.iterations());
  state.counters["total_s"] = total / n;
  state.counters["model_s"] = model / n;
  state.counters["beyond_s"] = (total - model) / n;
  state.counters["beyond_ms_per_audio_min"] = 1000.0 * (total - model) / n / (audioSeconds / 60.0);
  state.counters["beyond_share"] = (total - model) / total;
}

void BM_PipelineBeyondModels(benchmark::State& state) {
  const auto family = static_cast<Family>(state.range(0));
  const double audioSeconds = static_cast<double>(state.range(1));
  const auto samples = static_cast<int64_t>(audioSeconds * 16000);
  // One folder per family, so the bundles do not mix. The 60 s and 600 s runs of a family write to
  // the same folder.
  const fs::path folder = dataFolder / ("models-" + std::to_string(state.range(0)));
  double total = 0, model = 0;
  // Collected over all iterations and checked once at the end, so a fast but wrong transcription
  // cannot pass as a result.
  bool correct = true;
  if (family == cohere) {
    standin::writeCohereBundle(folder);
    const auto tones = standin::cohereToneSequence(8000, samples, 4480);
    const auto audio = standin::cohereAudio(samples, tones);
    const auto models = CoherePipeline::loadModels(folder, folder, folder, CohereDecoderVariant::v2,
                                                   platform::ml::MLComputeUnits::cpuOnly);
    CoherePipeline pipeline(std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere()));
    for (auto _ : state) {
      const auto result = pipeline.transcribeLong(audio, models, CohereAsrConfig::Language::english, 200, 1.0f, 0);
      correct = correct && result.text == standin::cohereExpectedText(tones);
      // The pipeline's own total is used rather than a clock around the call, so that it comes
      // from the same result as the encoder and decoder times subtracted from it.
      state.SetIterationTime(result.totalSeconds);
      total += result.totalSeconds;
      model += result.encoderSeconds + result.decoderSeconds;
    }
  } else {
    const auto markers = standin::markerSequence(4000, samples, 9000);
    const auto audio = standin::markerAudio(samples, markers);
    // The recording is built from known markers, so its exact text can be derived without running
    // a recognizer.
    const std::string expected = standin::markerText(markers);
    // One iteration: the transcription, then the replay of its model calls.
    const auto measure = [&](auto& manager, auto modelSeconds) {
      for (auto _ : state) {
        std::string text;
        // The clock covers the transcription only. The replay further down runs in the same
        // iteration but does not enter the reported time, since the benchmark uses manual timing.
        const double seconds = secondsOf([&] { text = manager.transcribe(audio); });
        correct = correct && text == expected;
        state.SetIterationTime(seconds);
        total += seconds;
        // Replays on the manager's own loaded models, so both sides run the same instances.
        model += modelSeconds(manager.models(), audio);
      }
    };
    if (family == paraformer) {
      ParaformerManager manager(ParaformerModels::load(standin::writeParaformerBundle(folder)));
      measure(manager, paraformerModelSeconds);
    } else {
      SenseVoiceManager manager(SenseVoiceModels::load(standin::writeSenseVoiceBundle(folder)));
      measure(manager, senseVoiceModelSeconds);
    }
  }
  // Leaves before the counters are set, so a failed run shows no overhead figures.
  if (!correct) return state.SkipWithError("the transcript differs from the stand-in recording's text");
  reportBeyond(state, total, model, audioSeconds);
}

// Synthesised on first use and then shared by both front-end runs. The phrase is repeated past the
// target and cut to exactly 960000 samples. Callers that rescale the audio must work on a copy.
const std::vector<float>& speech60Seconds() {
  static const std::vector<float> audio = [] {
    const std::vector<float> phrase =
        testing::speak("The quick brown fox jumps over the lazy dog near the river bank, and then it rests.");
    std::vector<float> samples;
    while (samples.size() < 60 * 16000) samples.insert(samples.end(), phrase.begin(), phrase.end());
    samples.resize(60 * 16000);
    return samples;
  }();
  return audio;
}

// Raw 4-byte floats in native byte order without a header. The stream is a temporary, so the file
// is flushed and closed when the statement ends, before the Python process opens it.
void writeFloats(const fs::path& path, const std::vector<float>& values) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

// The caller supplies the expected count. If the file is shorter, the remaining values stay zero
// and show up in the difference counter.
std::vector<float> readFloats(const fs::path& path, std::size_t count) {
  std::vector<float> values(count);
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(values.data()), std::streamsize(count * 4));
  return values;
}

struct NumpyRun {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

// Runs the reference in a process of its own, with one OpenBLAS thread and without inherited
// overrides for core type and cache size. The input speech.f32 must be written beforehand, and the
// result lands in numpy.f32. A failed command gives nullopt, whereas output that is not the
// expected JSON throws.
std::optional<NumpyRun> runNumpy(const std::string& script, const std::vector<fs::path>& extra) {
  std::string command = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" +
                        std::string(VESK_SOURCE_DIR) + "/bench/front_end_numpy_timing.py' '" +
                        std::string(VESK_SOURCE_DIR) + "/" + script + "' '" + (dataFolder / "speech.f32").string() +
                        "' '" + (dataFolder / "numpy.f32").string() + "' 3";
  for (const fs::path& path : extra) command += " '" + path.string() + "'";
  const std::optional<std::string> output = vesk::bench::commandOutput(command);
  if (!output) return std::nullopt;
  const auto report = nlohmann::json::parse(*output);
  return NumpyRun{report.at("seconds").get<double>(), report.at("cpuSeconds").get<double>()};
}

void BM_FrontEndVsNumpy(benchmark::State& state) {
  // Gives this process the same single thread as the numpy one. The setting is process-wide.
  openblas_set_num_threads(1);
  const bool isCohere = state.range(0) == 0;
  // A copy on purpose: the filter-bank branch scales it in place, and the shared recording has to
  // stay in its original range.
  std::vector<float> input = speech60Seconds();
  std::vector<fs::path> extra;
  // Holds whichever front end was selected. Its lambdas capture the input and the front-end
  // objects by reference, so those must outlive the timing loop.
  std::function<std::vector<float>()> ours;
  std::string script;
  const CohereMelSpectrogram mel(CohereMelSpectrogram::Config::cohere());
  LfrFbank::Config config;
  if (isCohere) {
    script = "Corvane/tests/ASR/Cohere/cohere_mel_reference.py";
    ours = [&] {
      const auto output = mel.compute(input);
      return std::vector<float>(output.mel.values().begin(), output.mel.values().end());
    };
  } else {
    for (float& sample : input) sample *= 32768.0f;
    // The fixed seed gives the same normalisation values on every run.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> shift(-15.0f, -5.0f), scale(0.2f, 0.6f);
    std::vector<float> cmvn;
    for (int i = 0; i < 560; ++i) config.cmvnShift.push_back(shift(random));
    for (int i = 0; i < 560; ++i) config.cmvnScale.push_back(scale(random));
    cmvn = config.cmvnShift;
    cmvn.insert(cmvn.end(), config.cmvnScale.begin(), config.cmvnScale.end());
    // The script gets one flat file with the 560 shifts first and then the 560 scales, 1120 floats
    // in all. Swapping the order would break the comparison.
    writeFloats(dataFolder / "cmvn.f32", cmvn);
    extra.push_back(dataFolder / "cmvn.f32");
    script = "Corvane/tests/ASR/Shared/lfr_fbank_reference.py";
  }
  // Built only after the branch above has filled in the shift and scale vectors, because the
  // configuration is handed over here.
  const LfrFbank fbank(config);
  if (!isCohere) {
    ours = [&] {
      const Matrix<float> features = fbank.compute(input);
      return std::vector<float>(features.values().begin(), features.values().end());
    };
  }
  // Written after the scaling, so both implementations read identical samples.
  writeFloats(dataFolder / "speech.f32", input);
  std::vector<float> result;
  double wall = 0, cpu = 0, referenceWall = 0, referenceCpu = 0;
  for (auto _ : state) {
    const auto elapsed = vesk::bench::timed([&] { result = ours(); });
    const auto reference = runNumpy(script, extra);
    if (!reference) return state.SkipWithError("the numpy reference failed: is python3-numpy installed?");
    state.SetIterationTime(elapsed.wallSeconds);
    wall += elapsed.wallSeconds;
    cpu += elapsed.cpuSeconds;
    referenceWall += reference->wallSeconds;
    referenceCpu += reference->cpuSeconds;
  }
  // Compares the last iteration's output with the file left by the last numpy run, so it must
  // follow the loop. Both sides need the same element order.
  const std::vector<float> theirs = readFloats(dataFolder / "numpy.f32", result.size());
  double worst = 0;
  for (std::size_t i = 0; i < result.size(); ++i) worst = std::max(worst, double(std::fabs(result[i] - theirs[i])));
  const double n = static_cast<double>(state.iterations());
  state.counters["reference_s"] = referenceWall / n;
  // Below 1 means this library is faster: 0.1 s against 0.2 s gives 0.5.
  state.counters["ratio"] = wall / referenceWall;
  state.counters["cpu_ratio"] = cpu / referenceCpu;
  state.counters["max_abs_diff"] = worst;
}

}  // namespace

// Three families times two lengths give six runs. The iteration count is fixed because each
// iteration is long and is followed by a replay.
BENCHMARK(BM_PipelineBeyondModels)
    ->ArgNames({"family", "seconds"})
    ->ArgsProduct({{cohere, paraformer, senseVoice}, {60, 600}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
// Argument 0 selects the Cohere mel front end and 1 the filter bank, matching the argument's name.
BENCHMARK(BM_FrontEndVsNumpy)
    ->ArgName("fbank")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
