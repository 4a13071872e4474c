// Oskel on stand-in models (the micro variant's 192-channel latent): the pipeline around
// the two models — chunking and symbols, the encoder's inputs, durations, the seeded latent,
// the bucket, trimming, fading and clamping — on a paragraph of about 900 phoneme
// characters, against the same model calls on inputs built once. `own_ms_per_audio_s` is
// the pipeline's time beyond the model calls per second of audio. Run with
// --benchmark_repetitions for the median and spread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Corvane/TTS/Oskel/OskelConstants.hpp"
#include "Corvane/TTS/Oskel/OskelModelStore.hpp"
#include "Corvane/TTS/Oskel/OskelSymbols.hpp"
#include "Corvane/TTS/Oskel/OskelSynthesizer.hpp"
#include "Corvane/TTS/Shared/PhonemeChunker.hpp"
#include "Corvane/tests/TTS/Oskel/OskelStandIns.hpp"
#include "PairedTiming.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

std::string paragraph() {
  std::string ipa;
  while (ipa.size() < 900)
    ipa +=
        "\u00F0\u0259 kw\u026Ak b\u0279a\u028An f\u0251ks d\u0292\u028Cmps o\u028Av\u025A \u00F0\u0259 le\u026Azi "
        "d\u0251\u0261, \u0259nd \u0279\u028Cnz \u0259we\u026A. ";
  return ipa;
}

std::vector<std::string> chunks(const std::string& ipa) {
  return PhonemeChunker::chunk(ipa, OskelConstants::maxPhonemeChunkChars, PhonemeChunker::defaultBoundaryPunctuation());
}

// The chunks spoken one after another, as the manager does (without its pauses).
std::size_t speak(const OskelSynthesizer& synthesizer, const std::string& ipa, std::uint64_t seed) {
  std::size_t samples = 0;
  const std::vector<std::string> pieces = chunks(ipa);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    samples += synthesizer
                   .synthesize(OskelSymbols::intersperse(OskelSymbols::sequence(pieces[i])),
                               OskelConstants::defaultNoiseScale, OskelConstants::defaultSpeed, seed + i)
                   .size();
  return samples;
}

void BM_PipelineOwnCost(benchmark::State& state) {
  vesk::testing::TempDir dir;
  const OskelVariant variant = OskelVariant::micro;
  standin::writeOskelRepository(dir.path() / "oskel-v2-coreml" / "micro", variant);
  auto store = std::make_shared<OskelModelStore>(variant, dir.path(), platform::ml::MLComputeUnits::cpuOnly);
  store->loadIfNeeded();
  const OskelSynthesizer synthesizer{store, variant};

  // The reference: per chunk, the encoder and the chunk's bucket on inputs built once.
  const std::string ipa = paragraph();
  const int channels = OskelConstants::interChannels(variant);
  struct ChunkCall {
    ArrayPtr tokens, tokenMask, latent, frameMask;
    std::shared_ptr<platform::ml::MLModel> synthesizer;
  };
  std::vector<ChunkCall> calls;
  for (const std::string& chunk : chunks(ipa)) {
    const std::vector<std::int32_t> ids = OskelSymbols::intersperse(OskelSymbols::sequence(chunk));
    int frames = 0;
    for (const std::int32_t id : ids) frames += standin::oskelStandInFrames(id);
    const auto [model, bucket] = store->synthesizer(frames);
    const auto array = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
      return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    ChunkCall call{array({1, OskelConstants::encoderTokens}, MLMultiArrayDataType::int32),
                   array({1, 1, OskelConstants::encoderTokens}, MLMultiArrayDataType::float32),
                   array({1, channels, bucket}, MLMultiArrayDataType::float32),
                   array({1, 1, bucket}, MLMultiArrayDataType::float32), model};
    std::copy(ids.begin(), ids.end(), call.tokens->data<std::int32_t>());
    std::fill_n(call.tokenMask->data<float>(), ids.size(), 1.0f);
    std::fill_n(call.frameMask->data<float>(), frames, 1.0f);
    calls.push_back(std::move(call));
  }
  const auto modelCalls = [&] {
    for (const ChunkCall& call : calls) {
      benchmark::DoNotOptimize(store->encoder()->prediction(
          MLDictionaryFeatureProvider{{"tokens", call.tokens}, {"x_mask", call.tokenMask}}));
      benchmark::DoNotOptimize(
          call.synthesizer->prediction(MLDictionaryFeatureProvider{{"z_p", call.latent}, {"y_mask", call.frameMask}}));
    }
  };
  const double audioSeconds = static_cast<double>(speak(synthesizer, ipa, 1)) / OskelConstants::sampleRate;
  std::uint64_t seed = 1;
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(speak(synthesizer, ipa, ++seed)); }, modelCalls);
  const double ours = state.counters["ratio"] * state.counters["reference_s"];
  state.counters["chunks"] = static_cast<double>(calls.size());
  state.counters["audio_s"] = audioSeconds;
  state.counters["own_ms_per_audio_s"] = (ours - state.counters["reference_s"]) * 1000 / audioSeconds;
}

BENCHMARK(BM_PipelineOwnCost)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
