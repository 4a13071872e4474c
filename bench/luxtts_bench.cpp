// LuxTTS apart from its networks:
// - synthesizer: `LuxTtsSynthesizer::synthesize` on the stand-in models (20 prompt and 60
//   text tokens, a 1 s prompt, the 282-frame vocoder), against the same model calls on
//   inputs built once; `own_ms_per_audio_s` is its time beyond the model calls (prompt
//   level, mel features, arrays, noise, the anchored steps, reading outputs) per second of
//   audio; with OpenBLAS as the library runs it and with one OpenBLAS thread (its threads
//   spin on the mel features' small matrix product on a busy machine).
// - text: the English normalizer over a 10,000-word text with numbers, money and
//   abbreviations, against one ICU regular-expression pass over the same text (the
//   normalizer makes many); the phonemizer over the normalized text with every word in
//   the lexicon, against looking each word up in a hash map. Rates in words per second.
// - mel extractor: the log-mel rows of 5 s of espeak-ng speech against the numpy
//   transcription of Corvane/tests/TTS/LuxTTS/luxtts_reference.py (Debian's python3, run
//   once per benchmark with as many repetitions, its median time per call), both on one
//   OpenBLAS thread, with the largest difference of a log value within 70 dB of its
//   frame's loudest band (as the test checks it) and of any log value.
// Run with --benchmark_repetitions for the median and spread.
#include <benchmark/benchmark.h>
#include <unicode/regex.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "CommandOutput.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsEnglishNormalizer.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelStore.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsSynthesizer.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsStandIns.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsTestSupport.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "PairedTiming.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/TempDir.hpp"

extern "C" void openblas_set_num_threads(int threads);
extern "C" int openblas_get_num_threads();

namespace {

using namespace corvane;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

std::vector<float> twoTones(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(0.15 * (std::sin(2 * std::numbers::pi * 220 * i / 24000.0) +
                                            std::sin(2 * std::numbers::pi * 1330 * i / 24000.0)));
  return samples;
}

ArrayPtr filled(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type, double value) {
  auto array = std::make_shared<MLMultiArray>(shape, type);
  array->reset(value);
  return array;
}

void BM_SynthesizerOwnCost(benchmark::State& state) {
  static const int defaultBlasThreads = openblas_get_num_threads();
  openblas_set_num_threads(state.range(0) != 0 ? 1 : defaultBlasThreads);
  vesk::testing::TempDir dir;
  standin::writeLuxTtsRepository(dir / "luxtts", "gpu", standin::luxTtsTokens({"a"}));
  auto store = std::make_shared<LuxTtsModelStore>(dir.path(), "gpu", platform::ml::MLComputeUnits::cpuOnly);
  store->loadIfNeeded();
  const LuxTtsSynthesizer synthesizer{.store = store};
  const std::vector<std::int64_t> promptIds(20, 1), textIds(60, 1);
  const std::vector<float> prompt = twoTones(24000);
  const auto first = synthesizer.synthesize(promptIds, textIds, prompt, 1.0f, 42);
  const double audioSeconds = static_cast<double>(first.samples.size()) / first.sampleRate;

  // The reference: the same calls on inputs of the same shapes, built once.
  const ArrayPtr tokens = filled({1, 256}, MLMultiArrayDataType::int32, 1);
  const ArrayPtr tokenMask = filled({1, 256}, MLMultiArrayDataType::float32, 0);
  const ArrayPtr frames = filled({1, 1024, 100}, MLMultiArrayDataType::float32, 0.5);
  const ArrayPtr frameMask = filled({1, 1024}, MLMultiArrayDataType::float32, 0);
  const ArrayPtr t = filled({1}, MLMultiArrayDataType::float32, 0.25),
                 guidance = filled({1}, MLMultiArrayDataType::float32, 3);
  const ArrayPtr mel = filled({1, 100, 282}, MLMultiArrayDataType::float32, 1);
  const auto vocoder = store->vocoder(282);
  const auto modelCalls = [&] {
    benchmark::DoNotOptimize(
        store->textEncoder()->prediction(MLDictionaryFeatureProvider{{"tokens", tokens}, {"padding_mask", tokenMask}}));
    for (int step = 0; step < 4; ++step)
      benchmark::DoNotOptimize(
          store->fmDecoder()->prediction(MLDictionaryFeatureProvider{{"t", t},
                                                                     {"x", frames},
                                                                     {"text_condition", frames},
                                                                     {"speech_condition", frames},
                                                                     {"guidance_scale", guidance},
                                                                     {"padding_mask", frameMask}}));
    benchmark::DoNotOptimize(vocoder->prediction(MLDictionaryFeatureProvider{{"mel", mel}}));
  };
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(synthesizer.synthesize(promptIds, textIds, prompt, 1.0f, 42)); },
      modelCalls);
  const double referenceSeconds = state.counters["reference_s"];
  state.counters["audio_s"] = audioSeconds;
  state.counters["own_ms_per_audio_s"] =
      (static_cast<double>(state.counters["ratio"]) - 1) * referenceSeconds * 1000 / audioSeconds;
}

// About 10,000 words of prose with numbers, money, ordinals, fractions and abbreviations.
std::string sampleText() {
  const std::string paragraph =
      "Dr. Smith paid $12.50 for 3 books on the 21st of May, and Mr. Jones read 1/2 of them in 1984. "
      "The team won 7 of 10 games, about 70% of the season, while Mrs. Brown kept 2,500 notes safe. ";
  std::string text;
  while (std::count(text.begin(), text.end(), ' ') < 10000) text += paragraph;
  return text;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) {
    word.erase(std::remove_if(word.begin(), word.end(), [](char c) { return c == ',' || c == '.'; }), word.end());
    if (!word.empty()) result.push_back(word);
  }
  return result;
}

void BM_Normalizer(benchmark::State& state) {
  const std::string text = sampleText();
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher digits(u"[0-9]+", 0, status);
  const icu::UnicodeString source = IcuStrings::fromUtf8(text);
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(LuxTtsEnglishNormalizer::normalize(text)); },
      [&] {
        UErrorCode error = U_ZERO_ERROR;
        digits.reset(source);
        benchmark::DoNotOptimize(digits.replaceAll(u"#", error));
      });
  state.counters["words_per_s"] =
      benchmark::Counter(static_cast<double>(words(text).size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Phonemizer(benchmark::State& state) {
  const std::string text = LuxTtsEnglishNormalizer::normalize(sampleText());
  const std::vector<std::string> textWords = words(text);
  std::unordered_map<std::string, std::string> table;
  std::string lexicon;
  for (const std::string& word : textWords) {
    std::string lower = word;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string& key : {word, lower})
      if (table.emplace(key, "ˈ" + key).second) lexicon += key + "\t" + "ˈ" + key + "\n";
  }
  vesk::testing::TempDir dir;
  luxtts_test::write(dir / "lexicon.tsv.zz", luxtts_test::deflated(lexicon));
  luxtts_test::write(dir / "aux.json", R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
  const LuxTtsG2p g2p(dir / "lexicon.tsv.zz", dir / "aux.json");
  vesk::bench::comparePaired(
      state, [&] { benchmark::DoNotOptimize(g2p.phonemizeNormalized(text)); },
      [&] {
        std::string joined;
        for (const std::string& word : textWords) joined += table.at(word) + " ";
        benchmark::DoNotOptimize(joined);
      });
  state.counters["words_per_s"] =
      benchmark::Counter(static_cast<double>(textWords.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MelExtractorAgainstNumpy(benchmark::State& state) {
  vesk::testing::TempDir dir;
  corvane::testing::speakToFile(
      "The quick brown fox jumps over the lazy dog, and then it runs far away into the quiet green woods.",
      dir / "speech.wav");
  std::vector<float> audio = AudioConverter(24000.0).resampleAudioFile(dir / "speech.wav");
  audio.resize(120000, 0.0f);  // 5 s, the longest prompt
  std::ofstream(dir / "audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
  const int repetitions = 20;
  std::ofstream(dir / "job.json") << nlohmann::json{
      {"audio", (dir / "audio.f32").string()},
      {"output", (dir / "mel.f64").string()},
      {"repetitions", repetitions}}.dump();
  openblas_set_num_threads(1);
  const auto ran = vesk::bench::commandOutput(
      "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" VESK_SOURCE_DIR
      "/Corvane/tests/TTS/LuxTTS/luxtts_reference.py' mel '" +
      (dir / "job.json").string() + "' '" + (dir / "result.json").string() + "'");
  if (!ran) {
    state.SkipWithError("the numpy reference did not run (Debian's python3 with python3-numpy)");
    return;
  }
  const auto result = nlohmann::json::parse(std::ifstream(dir / "result.json"));
  std::vector<double> seconds = result["seconds"].get<std::vector<double>>();
  std::sort(seconds.begin(), seconds.end());
  const double numpySeconds = seconds[seconds.size() / 2];
  const std::size_t rows = result["rows"].get<std::size_t>();
  std::vector<double> reference(rows * 100);
  std::ifstream(dir / "mel.f64", std::ios::binary)
      .read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * sizeof(double)));

  const LuxTtsMelExtractor extractor;
  const Matrix<float> ours = extractor.extract(audio);
  double audibleError = 0, anyError = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const double* expected = reference.data() + row * 100;
    const double loudest = *std::max_element(expected, expected + 100);
    for (std::size_t band = 0; band < 100; ++band) {
      const double error = std::abs(ours(row, band) - expected[band]);
      anyError = std::max(anyError, error);
      if (expected[band] >= loudest - 8) audibleError = std::max(audibleError, error);
    }
  }
  double total = 0;
  for (auto _ : state) {
    const auto elapsed = vesk::bench::timed([&] { benchmark::DoNotOptimize(extractor.extract(audio)); });
    state.SetIterationTime(elapsed.wallSeconds);
    total += elapsed.wallSeconds;
  }
  state.counters["numpy_s"] = numpySeconds;
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / numpySeconds;
  state.counters["max_abs_error_70dB"] = audibleError;
  state.counters["max_abs_error_all"] = anyError;
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_SynthesizerOwnCost)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("blas_one_thread")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalizer)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phonemizer)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelExtractorAgainstNumpy)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
