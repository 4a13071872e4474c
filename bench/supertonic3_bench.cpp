// Supertonic-3 without its models:
// - synthesizer: one chunk through `Supertonic3Synthesizer::infer` on the stand-in stage
//   models (8 flow steps), with the dynamic and the bucketed vector estimator, against the
//   same model calls on inputs built once; `own_ms_per_audio_s` is the synthesizer's time
//   beyond the model calls (text processing, noise, padding, array building and reading)
//   per second of audio.
// - text: the chunker over a 10,000-character text, and the unicode processor over its
//   chunks, each against ICU's NFKD normalization of the same text (the floor of any
//   processing that decomposes it); rates in characters per second.
// Run with --benchmark_repetitions for the median and spread.
#include <benchmark/benchmark.h>
#include <unicode/normalizer2.h>

#include <memory>
#include <string>
#include <vector>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Synthesizer.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3TextChunker.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Corvane/tests/TTS/Supertonic3/Supertonic3StandIns.hpp"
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

// `infer` and the reference loop must take the same number of steps, or the difference between
// them would include whole estimator calls.
constexpr int steps = 8;

// Repeats a paragraph of abbreviations, a clock time, curly quotes, a dash, an accented letter and
// an emoji, so that sentence splitting and character replacement both have work to do.
std::string sampleText() {
  const std::string paragraph =
      "Dr. Smith arrived at 10:30, said \u201Chello\u201D and left \u2014 quickly! The caf\u00E9 on Main St. "
      "was full, e.g., of students; i.e., nobody could sit. Why? Nobody knows \U0001F600. ";
  std::string text;
  while (StringUtils::characterCount(text) < 10000) text += paragraph + (text.size() % 3 ? "" : "\n\n");
  return text;
}

// The result is copied out because `getBuffer` points into `normalized`, which is gone once the
// function returns. The length is in UTF-16 units, so the emoji counts as two.
std::u16string nfkd(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized =
      icu::Normalizer2::getNFKDInstance(status)->normalize(IcuStrings::fromUtf8(text), status);
  return std::u16string(normalized.getBuffer(), static_cast<std::size_t>(normalized.length()));
}

// Chunks the whole text in each pass and normalizes the same text as the paired reference.
void BM_Chunker(benchmark::State& state) {
  const std::string text = sampleText();
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(Supertonic3TextChunker::chunk(text, 70)); },
      [&] { benchmark::DoNotOptimize(nfkd(text)); });
  // This counter kind multiplies the value by the number of iterations and divides by the measured
  // time. At 2 ms per iteration, 10,000 characters come out as 5,000,000 per second.
  state.counters["chars_per_s"] =
      benchmark::Counter(StringUtils::characterCount(text), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_UnicodeProcessor(benchmark::State& state) {
  const std::string text = sampleText();
  // Chunking is done before the timing, with the same argument as in `BM_Chunker`, so the
  // processor works on the chunks that benchmark produces.
  const auto chunks = Supertonic3TextChunker::chunk(text, 70);
  const Supertonic3UnicodeProcessor processor{standin::supertonic3TestIndexer()};
  vesk::bench::comparePaired(
      state,
      [&] {
        for (const std::string& chunk : chunks) benchmark::DoNotOptimize(processor.encode({chunk}, {"en"}));
      },
      [&] {
        // Normalizing chunk by chunk, not the whole text at once, puts the cost of many short
        // calls on both sides.
        for (const std::string& chunk : chunks) benchmark::DoNotOptimize(nfkd(chunk));
      });
  // The rate counts the characters of the source text, not of the chunks, which puts it on the
  // same basis as the chunker's rate.
  state.counters["chars_per_s"] =
      benchmark::Counter(StringUtils::characterCount(text), benchmark::Counter::kIsIterationInvariantRate);
}

// For float inputs only; the token ids below need int32 and are built separately.
ArrayPtr floats(const std::vector<std::int64_t>& shape, float value) {
  auto array = std::make_shared<MLMultiArray>(shape, platform::ml::MLMultiArrayDataType::float32);
  array->reset(value);
  return array;
}

// The synthesizer on one chunk of 60 characters against its model calls alone.
void BM_SynthesizerOwnCost(benchmark::State& state) {
  const bool bucketed = state.range(0) != 0;
  const auto option = bucketed ? Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4)
                               : Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int4);
  vesk::testing::TempDir dir;
  const auto repository = dir.path() / "supertonic-3";
  standin::writeSupertonic3Repository(repository, option.downloadVariant(), standin::supertonic3TestIndexer());
  // The store is given the parent directory, not `repository`, so the folder name used above has
  // to be the one the store looks for.
  auto store = std::make_shared<Supertonic3ModelStore>(dir.path(), platform::ml::MLComputeUnits::cpuOnly, option);
  store->loadIfNeeded();
  const Supertonic3Synthesizer synthesizer{AppLogger("Supertonic3Synthesizer"), store,
                                           Supertonic3UnicodeProcessor{standin::supertonic3TestIndexer()}};
  const auto style = Supertonic3VoiceStyle::load(repository / "voice_styles" / "M1.json");
  const std::string text = "The quick brown fox jumps over the lazy dog near the riverbank";
  // This untimed run gives the sample count, from which the latent length follows, and the
  // duration used for the final counter.
  const auto first = synthesizer.infer(text, "en", style, steps, 1.0f);

  // The reference: the same calls on inputs of the same shapes, built once.
  const int length = static_cast<int>(first.samples.size() + standin::supertonic3SamplesPerFrame - 1) /
                     standin::supertonic3SamplesPerFrame;
  // The bucketed estimator has a fixed axis of 128 latent frames, while the dynamic one takes the
  // real length.
  const int padded = bucketed ? 128 : length;
  const auto estimator = store->vectorEstimator(length).model;
  const ArrayPtr ids =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128}, platform::ml::MLMultiArrayDataType::int32);
  ids->reset(7);
  const ArrayPtr textMask = floats({1, 1, 128}, 1), styleDp = floats({1, 8, 16}, 1), styleTtl = floats({1, 50, 256}, 1);
  // `current_step` stays 0 through all the steps. Building a new array for each step is work that
  // should show up as the synthesizer's own.
  const ArrayPtr latentMask = floats({1, 1, padded}, 1), total = floats({1}, steps), step = floats({1}, 0);
  const ArrayPtr startLatent = floats({1, standin::supertonic3Channels, padded}, 0.5f);
  // Unlike the estimator's latent, the vocoder's has the unpadded length in both variants.
  const ArrayPtr finalLatent = floats({1, standin::supertonic3Channels, length}, 0.5f);
  // Only the text embedding and the latent pass from call to call here. Everything else is
  // prepared above, so what remains is close to pure model time.
  const auto modelCalls = [&] {
    store->durationPredictor()->prediction(
        MLDictionaryFeatureProvider{{"text_ids", ids}, {"text_mask", textMask}, {"style_dp", styleDp}});
    const auto emb = store->textEncoder()
                         ->prediction(MLDictionaryFeatureProvider{
                             {"text_ids", ids}, {"text_mask", textMask}, {"style_ttl", styleTtl}})
                         .multiArray("text_emb");
    // Only the pointer is replaced in the loop below. `startLatent` keeps its contents, and each
    // pass starts from the same input.
    ArrayPtr latent = startLatent;
    // Each step's output is the next step's input, so the estimator has to return the shape it was
    // given, padding included.
    for (int i = 0; i < steps; ++i)
      latent = estimator
                   ->prediction(MLDictionaryFeatureProvider{{"noisy_latent", latent},
                                                            {"text_emb", emb},
                                                            {"style_ttl", styleTtl},
                                                            {"latent_mask", latentMask},
                                                            {"text_mask", textMask},
                                                            {"current_step", step},
                                                            {"total_step", total}})
                   .multiArray("denoised_latent");
    // The vocoder gets the prepared latent, not the loop's result. With the bucketed estimator
    // that result is 128 frames long, and cutting it to `length` belongs to the synthesizer's side
    // of the comparison.
    benchmark::DoNotOptimize(store->vocoder()->prediction(MLDictionaryFeatureProvider{{"latent", finalLatent}}));
  };
  const auto run = [&] { benchmark::DoNotOptimize(synthesizer.infer(text, "en", style, steps, 1.0f)); };
  const vesk::bench::PairedMeans means = vesk::bench::comparePaired(state, run, modelCalls);
  state.counters["audio_s"] = first.duration;
  // With 9 ms for the synthesizer, 6 ms for the calls and 3 s of audio, this gives (0.009 - 0.006)
  // * 1000 / 3 = 1 ms per second of audio.
  state.counters["own_ms_per_audio_s"] =
      (means.candidate.wallSeconds - means.reference.wallSeconds) * 1000 / first.duration;
}

BENCHMARK(BM_Chunker)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeProcessor)->UseManualTime()->Unit(benchmark::kMillisecond);
// Argument 0 runs the dynamic estimator and 1 the bucketed one, so the two results side by side
// show what padding adds.
BENCHMARK(BM_SynthesizerOwnCost)->Arg(0)->Arg(1)->ArgName("bucketed")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
