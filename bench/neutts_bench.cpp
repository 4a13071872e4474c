// The NeuTTS engine apart from its networks, on the stand-in models (two-layer cache,
// one-hot logits over the real 65,936-token vocabulary, a codec of two tones per code):
// - Synthesis: `NeuTtsSynthesizer::synthesize` of a paragraph (about 250 codes, 5 s of
//   audio) against the same model calls alone, paired in every iteration: one prefill, as
//   many decode steps on a fresh state, the codec over as many codes. Counters: the
//   synthesizer's own milliseconds (candidate minus reference) per second of audio, and the
//   ratio.
// - Tokenizer: `NeuTtsBpeTokenizer::encode` of 10,000 characters of mixed text (accents,
//   digits, punctuation, emoji) with 2,000 merges learned from it by the independent Python
//   byte-level BPE of the tests; characters per second.
// - Tokenizer on one long piece: `encode` of a run of one character (100,000 bytes and a
//   megabyte, a single piece of the split pattern) with merges that join the run two by
//   two, against the same bytes in runs of 1,000, paired in every iteration; milliseconds
//   per call, and the ratio. The merge loop is n log n in the piece's length, which keeps
//   the ratio about the same at both sizes (about 7 on a shared 8-core machine, from the
//   logarithm and a long run's heap outgrowing the caches): the target is a ratio below 20
//   at both sizes. A merge loop that costs the square of the length gives the number of
//   short runs (measured: 86 and 1,109).
// - State seeding at the engine's own cache geometry: the conversion of both prefill caches
//   (2 × 28 layers × 1,048,576 values) to half precision that every synthesis does before
//   its first decode step, which the stand-ins' small cache does not show; milliseconds per
//   synthesis.
// Run with --benchmark_repetitions for the median and spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Corvane/tests/support/NeuTtsStandIns.hpp"
#include "PairedTiming.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

const std::string paragraph =
    "The morning train was late again, so the whole office met on the platform instead. Nobody minded much: "
    "the coffee cart was open, the sun was out, and the only question was settled before the doors opened.";

std::shared_ptr<MLMultiArray> int32s(std::vector<std::int64_t> shape) {
  return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
}

// The model calls of one synthesis, without anything around them.
void modelCallsAlone(const NeuTtsModels& models, std::int64_t promptLength, std::int64_t decodeSteps,
                     std::int64_t codes) {
  auto ids = int32s({1, NeuTtsConstants::prefillLength});
  auto length = int32s({1});
  length->setValue(0, static_cast<double>(promptLength));
  benchmark::DoNotOptimize(
      models.prefill->prediction(MLDictionaryFeatureProvider{{"input_ids", ids}, {"input_len", length}}));
  auto state = models.decode->makeState();
  auto token = int32s({1, 1});
  auto position = int32s({1});
  const MLDictionaryFeatureProvider step{{"input_ids", token}, {"cur_len", position}};
  for (std::int64_t i = 0; i < decodeSteps; ++i) {
    position->setValue(0, static_cast<double>(promptLength + i));
    benchmark::DoNotOptimize(models.decode->prediction(step, *state));
  }
  auto codeInput = int32s({1, codes});
  benchmark::DoNotOptimize(models.codec->prediction(MLDictionaryFeatureProvider{{"codes", codeInput}}));
}

void BM_SynthesizerOwnTime(benchmark::State& state) {
  const vesk::testing::TempDir dir;
  standin::writeNeuTtsAssets(dir / "neutts-2e");
  const NeuTtsModels models = NeuTtsModels::load(dir.path(), {}, standin::neuTtsStandInShape());
  const NeuTtsSynthesizer synthesizer(models);
  const auto sample = synthesizer.synthesize(paragraph, "ava", "neutral", 1.0f, 50, 1);
  const double audioSeconds = static_cast<double>(sample.samples.size()) / NeuTtsConstants::sampleRate;
  const auto promptLength = static_cast<std::int64_t>(
      NeuTtsPrompt::buildIds(*models.tokenizer, paragraph,
                             NeuTtsPrompt::SpeakerReference::read(models.repoDir / "samples/ava.json"), "neutral")
          .size());
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(synthesizer.synthesize(paragraph, "ava", "neutral", 1.0f, 50, 1)); },
      [&] { modelCallsAlone(models, promptLength, sample.tokenCount - 1, sample.codeCount); });
  const double referenceSeconds = state.counters["reference_s"].value;
  const double ownSeconds = (state.counters["ratio"].value - 1) * referenceSeconds;
  state.counters["own_ms_per_audio_s"] = ownSeconds * 1000 / audioSeconds;
  state.counters["audio_s"] = audioSeconds;
}
BENCHMARK(BM_SynthesizerOwnTime)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StateSeedingAtEngineGeometry(benchmark::State& state) {
  const NeuTtsCacheShape shape = NeuTtsCacheShape::standard();
  const auto values = static_cast<std::size_t>(shape.layerCount * shape.layerElements());
  const std::vector<float> keys(values, 0.25f), cachedValues(values, -0.5f);
  std::vector<platform::dsp::Float16> keyState(values), valueState(values);
  for (auto _ : state) {
    platform::dsp::convertFloat32ToFloat16(keys.data(), keyState.data(), values);
    platform::dsp::convertFloat32ToFloat16(cachedValues.data(), valueState.data(), values);
    benchmark::DoNotOptimize(keyState.data());
    benchmark::DoNotOptimize(valueState.data());
  }
  state.counters["values"] = static_cast<double>(2 * values);
}
BENCHMARK(BM_StateSeedingAtEngineGeometry)->Unit(benchmark::kMillisecond);

std::string mixedText(std::size_t characters) {
  const std::vector<std::string> fragments{"Hello", " world, ",  "café ", "naïve ",  "2024 ",
                                           "I'm ",  "don't ",    "東京 ", "Привет ", "😀 ",
                                           "(ok) ", "déjà vu. ", "  ",    "\n",      "$3.14 "};
  std::string text;
  std::size_t count = 0, i = 0;
  while (count < characters) {
    const std::string& piece = fragments[(i * 7 + i / 3) % fragments.size()];
    text += piece;
    for (const char c : piece) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    ++i;
  }
  return text;
}

void BM_TokenizerEncode(benchmark::State& state) {
  const vesk::testing::TempDir dir;
  const std::string text = mixedText(10000);
  std::vector<std::string> corpus;
  // Lines of about 200 bytes, cut between characters.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(at + 200, text.size());
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    corpus.push_back(text.substr(at, end - at));
    at = end;
  }
  standin::runNeuTtsBpeReference(corpus, dir.path(), 2000);
  const NeuTtsBpeTokenizer tokenizer(dir / "tokenizer.json");
  std::size_t ids = 0;
  for (auto _ : state) {
    const auto encoded = tokenizer.encode(text);
    ids = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["chars_per_s"] =
      benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(BM_TokenizerEncode)->Unit(benchmark::kMillisecond);

// One run of `range(0)` bytes against the same bytes in runs of 1,000, paired in every
// iteration.
void BM_TokenizerEncodeOneCharacterRun(benchmark::State& state) {
  const vesk::testing::TempDir dir;
  standin::writeNeuTtsRunTokenizer(dir / "tokenizer.json", 'a', 4);
  const NeuTtsBpeTokenizer tokenizer(dir / "tokenizer.json");
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  const std::string shortRun(1000, 'a');
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(tokenizer.encode(text)); },
      [&] {
        for (std::size_t at = 0; at < text.size(); at += shortRun.size())
          benchmark::DoNotOptimize(tokenizer.encode(shortRun));
      });
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_TokenizerEncodeOneCharacterRun)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
