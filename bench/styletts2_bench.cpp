// StyleTTS2 apart from its networks:
// - pipeline: `StyleTTS2Synthesizer::synthesize` on the stand-in stage models, for 50 ids
//   (the default token axis) and 200 ids (the 256-token bucket), against the same eight
//   model calls on inputs of the same shapes built once; `own_ms_per_audio_s` is the
//   pipeline's time beyond the model calls (noise, padding and cutting, style blend,
//   durations, alignment products, delays, array building and reading) per second of audio.
// - mel extractor: the reference mel of a few seconds of espeak-ng speech at 24 kHz against
//   the numpy reference (Corvane/tests/TTS/StyleTTS2/styletts2_mel_reference.py, run by
//   Debian's python3 on one OpenBLAS thread in the same run, best of its repetitions);
//   counters: numpy's time, the ratio and the largest difference of the two spectrograms.
// Run with --benchmark_repetitions for the median and spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CommandOutput.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2MelExtractor.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/tests/TTS/StyleTTS2/StyleTTS2StandIns.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "PairedTiming.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using ArrayPtr = std::shared_ptr<MLMultiArray>;
namespace C = StyleTTS2Constants;

// Integer arrays take their fill value as a float too, so one helper builds the token and mask
// inputs for `BM_PipelineOwnCost`.
ArrayPtr filled(const std::vector<std::int64_t>& shape, float value,
                platform::ml::MLMultiArrayDataType type = platform::ml::MLMultiArrayDataType::float32) {
  auto array = std::make_shared<MLMultiArray>(shape, type);
  array->reset(value);
  return array;
}

// Runs the whole pipeline and a bare list of its stage calls in pairs over one shared store, then
// takes the difference of the two mean times as the pipeline's own cost. The result holds only
// while the inputs built below keep the shapes that `synthesize` passes to the same stages.
void BM_PipelineOwnCost(benchmark::State& state) {
  const int tokens = static_cast<int>(state.range(0));
  // Declared before the store, so the directory is destroyed after the models loaded from it.
  vesk::testing::TempDir dir;
  standin::writeStyleTTS2Models(dir.path() / "styletts2", true);
  auto store = std::make_shared<StyleTTS2ModelStore>(dir.path(), platform::ml::MLComputeUnits::cpuOnly);
  store->loadIfNeeded();
  const StyleTTS2Synthesizer synthesizer(store);
  std::vector<std::int32_t> ids(static_cast<std::size_t>(tokens));
  int frames = 0;
  for (int i = 0; i < tokens; ++i) {
    ids[static_cast<std::size_t>(i)] = 17 + i % 150;
    frames += standin::styleTTS2Duration(ids[static_cast<std::size_t>(i)]);
  }
  const int melFrames = 161;  // two seconds of reference
  const std::vector<float> mel(static_cast<std::size_t>(C::melNMels * melFrames), -1.0f);
  // One run outside the timing gives the length of the audio, which turns the cost into a figure
  // per second of audio.
  const auto first = synthesizer.synthesize(ids, mel, melFrames, {});
  const double audioSeconds = static_cast<double>(first.size()) / C::sampleRate;

  // The reference: the eight calls on inputs of the same shapes, built once.
  const int axis = tokens <= C::defaultBertTokens ? C::defaultBertTokens : StyleTTS2ModelStore::resolveBucket(tokens);
  const auto int32 = platform::ml::MLMultiArrayDataType::int32;
  const ArrayPtr tokenRow = filled({1, tokens}, 20, int32), length = filled({1}, static_cast<float>(tokens), int32);
  const ArrayPtr textMask = filled({1, tokens}, 0), paddedTokens = filled({1, axis}, 20, int32);
  const ArrayPtr attention = filled({1, axis}, 1, int32), melArray = filled({1, 1, C::melNMels, melFrames}, -1);
  const ArrayPtr noiseInit = filled({1, 1, 256}, 0.1f), noisesAux = filled({4, 1, 1, 256}, 0.1f);
  const ArrayPtr embedding = filled({1, axis, 2}, 1), style = filled({1, 256}, 0.5f), half = filled({1, 128}, 0.5f);
  // `d_en` is still on the token axis. From `en` on, the last axis is the summed frame count, and
  // `x_pre` is twice as long as that.
  const ArrayPtr dEn = filled({1, 2, tokens}, 20), en = filled({1, 2, frames}, 20), asr = filled({1, 2, frames}, 20);
  const ArrayPtr curve = filled({1, frames}, 20), xPre = filled({1, 512, 2 * frames}, 20);
  const ArrayPtr har = filled({1, 1, frames}, 20);
  // These two models depend on the token count, so they are looked up once here. The lookup is
  // then no part of the reference time.
  const auto bert = store->bertModel(tokens), sampler = store->samplerModel(tokens);
  // The stages are not chained: each gets its prepared input and its output is dropped. Passing
  // data from one stage to the next, with the cutting and copying that takes, therefore counts as
  // the pipeline's own cost.
  const auto modelCalls = [&] {
    store->textEncoder()->prediction(
        MLDictionaryFeatureProvider{{"tokens", tokenRow}, {"input_lengths", length}, {"text_mask", textMask}});
    bert->prediction(MLDictionaryFeatureProvider{{"tokens", paddedTokens}, {"attention_mask", attention}});
    store->refEncoder()->prediction(MLDictionaryFeatureProvider{{"mel", melArray}});
    sampler->prediction(MLDictionaryFeatureProvider{
        {"noise_init", noiseInit}, {"noises_aux", noisesAux}, {"embedding", embedding}, {"features", style}});
    store->durationPredictor()->prediction(
        MLDictionaryFeatureProvider{{"d_en", dEn}, {"s", half}, {"text_mask", textMask}});
    store->fusedF0nHarSource()->prediction(MLDictionaryFeatureProvider{{"en", en}, {"s", half}});
    store->decoderPre()->prediction(
        MLDictionaryFeatureProvider{{"asr", asr}, {"f0_pred", curve}, {"n_pred", curve}, {"ref", half}});
    benchmark::DoNotOptimize(store->decoderUpsample()->prediction(
        MLDictionaryFeatureProvider{{"x_pre", xPre}, {"ref", half}, {"har_source", har}}));
  };
  // The benchmark loop is left to `comparePaired`, which gets the state. The candidate repeats the
  // arguments of the first run, so the audio length measured there applies to it.
  const auto means = vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(synthesizer.synthesize(ids, mel, melFrames, {})); }, modelCalls);
  state.counters["audio_s"] = audioSeconds;
  // For example, 12 ms for the pipeline and 10 ms for the calls on 2 s of audio give (0.012 -
  // 0.010) * 1000 / 2 = 1 ms per second of audio.
  state.counters["own_ms_per_audio_s"] =
      (means.candidate.wallSeconds - means.reference.wallSeconds) * 1000 / audioSeconds;
}

// Reads raw 32-bit floats in the machine's own byte order, with no header. The result has `count`
// elements whatever the file's size, and those the file doesn't fill stay 0.
std::vector<float> readFloats(const std::filesystem::path& path, std::size_t count) {
  std::vector<float> values(count);
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(float)));
  return values;
}

// The speech goes to the numpy script as a file and its spectrogram comes back as another.
// Accuracy is checked once, before the loop, so that the loop times nothing but `compute`.
void BM_MelExtractorAgainstNumpy(benchmark::State& state) {
  vesk::testing::TempDir dir;
  corvane::testing::speakToFile(
      "The quick brown fox jumps over the lazy dog near the river bank. A reference recording gives the voice.",
      dir.path() / "speech.wav");
  // Both sides work on these same 24 kHz samples, so differences in decoding or resampling can't
  // enter the comparison.
  const std::vector<float> speech = AudioConverter(24000.0).resampleAudioFile(dir.path() / "speech.wav");
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the script below opens it; a named stream would need closing first.
  std::ofstream(dir.path() / "audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(speech.data()), static_cast<std::streamsize>(speech.size() * 4));
  // `env -u` drops OpenBLAS settings inherited from the caller's shell, which could otherwise
  // change numpy's speed from one machine setup to another. The paths are in single quotes so that
  // spaces in them survive the shell.
  const std::string command = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" +
                              std::string(VESK_SOURCE_DIR) +
                              "/Corvane/tests/TTS/StyleTTS2/styletts2_mel_reference.py' '" +
                              (dir.path() / "audio.f32").string() + "' '" + (dir.path() / "mel.f32").string() + "' 20";
  const auto output = vesk::bench::commandOutput(command);
  // Leaving before the loop is allowed once the benchmark is marked as skipped.
  if (!output) return state.SkipWithError("the numpy reference failed: is python3-numpy installed?");
  std::istringstream lines(*output);
  int numpyFrames = 0;
  double numpySeconds = 0;
  // The script's output must begin with the frame count and then the seconds, in this order.
  lines >> numpyFrames >> numpySeconds;

  const StyleTTS2MelExtractor extractor(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels,
                                        C::melFilterSampleRate, C::melLogMean, C::melLogStd, C::melLogEpsilon);
  const auto ours = extractor.compute(speech);
  // Asking for as many values as `ours.mel` holds keeps the index below within both arrays, even
  // when the script wrote a different number of frames.
  const std::vector<float> reference = readFloats(dir.path() / "mel.f32", ours.mel.size());
  float worst = 0;
  // The values are compared position by position, so `max_error` means something only when
  // `frames_match` is 1 and both spectrograms have the same layout.
  for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::fabs(ours.mel[i] - reference[i]));
  double total = 0;
  for (auto _ : state) {
    const auto elapsed = vesk::bench::timed([&] { benchmark::DoNotOptimize(extractor.compute(speech)); });
    state.SetIterationTime(elapsed.wallSeconds);
    total += elapsed.wallSeconds;
  }
  state.counters["audio_s"] = static_cast<double>(speech.size()) / 24000;
  state.counters["numpy_s"] = numpySeconds;
  // Mean seconds per iteration over numpy's seconds, so below 1 the extractor is the faster one.
  // Three iterations taking 0.03 s in all against 0.02 s for numpy give 0.01 / 0.02 = 0.5.
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / numpySeconds;
  state.counters["max_error"] = worst;
  state.counters["frames_match"] = numpyFrames == ours.frames ? 1 : 0;
}

// Manual time is needed because an iteration here also runs the reference calls, which the
// reported time must leave out.
BENCHMARK(BM_PipelineOwnCost)->Arg(50)->Arg(200)->ArgName("tokens")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelExtractorAgainstNumpy)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
