// The synthesis text front end without model calls:
// - Mandarin: `MandarinG2P::phonemize` over 10,000 characters of mixed text with numbers
//   (dates, money, percentages, decimals, integers, punctuation), with a dictionary the
//   size of the real one (every CJK ideograph, 100,000 phrases) and segmenter tables,
//   no polyphone model; against splitting the same text into characters and looking each
//   up once in the character dictionary (the floor of any dictionary reading).
// - English: a paragraph through the engines' lexicon path (synthesis normalization,
//   words, case-sensitive then lower-case lexicon lookup, tokens joined), every word in the
//   lexicon so the word model is never called; against the lexicon lookups alone.
// - SSML: texts built to make a backtracking element search slow ("<phoneme" and 16,000
//   or 64 KiB of spaces; 1 MiB of "<phoneme " with no ">") and 2,000, 8,000 and 31,775
//   (1 MiB) phoneme elements, whose words before each element are counted; bytes per
//   second, which stay flat when the time is linear in the text's length.
// Rates are characters or words per second; run with --benchmark_repetitions for the
// median and spread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"
#include "Corvane/TTS/SSML/SSMLProcessor.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinG2P.hpp"
#include "Corvane/TextNormalization/EnglishTextNormalizer.hpp"

namespace {

using namespace corvane;

std::string utf8Of(std::uint32_t scalar) {
  std::string out;
  if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | scalar >> 12);
  } else {
    out += static_cast<char>(0xF0 | scalar >> 18);
    out += static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
  }
  out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
  out += static_cast<char>(0x80 | (scalar & 0x3F));
  return out;
}

constexpr std::uint32_t kFirstHan = 0x4E00, kLastHan = 0x9FFF;

const std::vector<std::string>& readingPool() {
  static const std::vector<std::string> pool = {"zhōng", "guó", "rén", "hǎo", "shì",   "de", "yī", "bù", "nǐ",
                                                "wǒ",    "tā",  "men", "xué", "shēng", "ài", "lǜ", "ér", "jiā"};
  return pool;
}

struct MandarinFixture {
  MandarinFixture() {
    std::mt19937 random(40);
    const auto& pool = readingPool();
    const auto reading = [&] { return pool[random() % pool.size()]; };
    MandarinPinyinDict::Singles singles;
    for (std::uint32_t c = kFirstHan; c <= kLastHan; ++c) {
      singles[c] =
          random() % 10 == 0 ? std::vector<std::string>{reading(), reading()} : std::vector<std::string>{reading()};
    }
    for (const char* digit :
         {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万", "亿"}) {
      singles[static_cast<std::uint32_t>(IcuStrings::fromUtf8(digit).char32At(0))] = {reading()};
    }
    MandarinPinyinDict::Phrases phrases;
    while (phrases.size() < 100000) {
      const int length = 2 + static_cast<int>(random() % 3);
      std::string key;
      std::vector<std::string> readings;
      for (int i = 0; i < length; ++i) {
        key += utf8Of(kFirstHan + static_cast<std::uint32_t>(random() % 3000));
        readings.push_back(reading());
      }
      phrases.emplace(std::move(key), std::move(readings));
    }
    auto dict = std::make_shared<const MandarinPinyinDict>(std::move(phrases), std::move(singles));
    std::unordered_map<std::string, MandarinJiebaHmmTables::Scores> emit;
    for (std::uint32_t c = kFirstHan; c < kFirstHan + 3000; ++c) {
      emit[utf8Of(c)] = {-1.0 - random() % 5, -2.0 - random() % 5, -1.5 - random() % 5, -1.0 - random() % 5};
    }
    auto hmm = std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables({-0.3, -1e30, -1e30, -1.4},
                                                                               {{{-1e30, -1.0, -0.4, -1e30},
                                                                                 {-1e30, -0.9, -0.5, -1e30},
                                                                                 {-0.6, -1e30, -1e30, -0.8},
                                                                                 {-0.5, -1e30, -1e30, -0.9}}},
                                                                               std::move(emit)));
    g2p = std::make_unique<MandarinG2P>(dict, hmm, nullptr);

    // Mixed text: runs of common characters, numbers of every kind the normalizer reads,
    // and punctuation, to 10,000 characters.
    const std::vector<std::string> numbers = {"2024年3月5日", "12:30", "¥12.50", "50%", "3/4",  "3.14",
                                              "100001000",    "第3名", "2019年", "$5",  "1005", "13800138000"};
    while (StringUtils::characterCount(text) < 10000) {
      const int run = 4 + static_cast<int>(random() % 12);
      for (int i = 0; i < run; ++i) text += utf8Of(kFirstHan + static_cast<std::uint32_t>(random() % 3000));
      text += random() % 3 == 0 ? numbers[random() % numbers.size()] : "";
      text += random() % 2 == 0 ? "，" : "。";
    }
    characterCount = StringUtils::characterCount(text);
    dictionary = dict;
  }

  std::unique_ptr<MandarinG2P> g2p;
  std::shared_ptr<const MandarinPinyinDict> dictionary;
  std::string text;
  int characterCount = 0;
};

const MandarinFixture& mandarin() {
  static const MandarinFixture fixture;
  return fixture;
}

void BM_MandarinPipeline(benchmark::State& state) {
  const auto& fixture = mandarin();
  for (auto _ : state) benchmark::DoNotOptimize(fixture.g2p->phonemize(fixture.text));
  state.counters["chars_per_s"] =
      benchmark::Counter(static_cast<double>(fixture.characterCount), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MandarinCharacterLookupFloor(benchmark::State& state) {
  const auto& fixture = mandarin();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& character : StringUtils::characters(fixture.text)) {
      const auto scalar = StringUtils::firstScalar(character);
      found += scalar >= 0 && fixture.dictionary->singles().contains(static_cast<std::uint32_t>(scalar));
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["chars_per_s"] =
      benchmark::Counter(static_cast<double>(fixture.characterCount), benchmark::Counter::kIsIterationInvariantRate);
}

struct EnglishFixture {
  EnglishFixture() {
    const std::string paragraph =
        "The quick brown fox jumps over the lazy dog while NASA engineers review the launch plan for "
        "the second time this week and the team meets at noon to read the report aloud before lunch ";
    std::unordered_map<std::string, std::vector<std::string>> lower;
    std::string word;
    for (const char c : paragraph) {
      if (c == ' ') {
        lower[IcuStrings::lowercased(word)] = {"p", "h", "o"};
        word.clear();
      } else {
        word += c;
      }
    }
    lexicons.word = std::move(lower);
    lexicons.caseSensitive = {{"NASA", {"n", "æ", "s", "ə"}}};
    for (int i = 0; i < 20; ++i) text += paragraph;
  }

  // The engines' lexicon path for one text; nothing falls through to the word model here.
  std::size_t phonemize(const std::string& input) const {
    std::string out;
    std::size_t words = 0;
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(input);
    std::size_t begin = 0;
    while (begin < normalized.size()) {
      const std::size_t end = std::min(normalized.find(' ', begin), normalized.size());
      const std::string token = normalized.substr(begin, end - begin);
      begin = end + 1;
      if (token.empty()) continue;
      ++words;
      const std::vector<std::string>* tokens = nullptr;
      if (const auto exact = lexicons.caseSensitive.find(token); exact != lexicons.caseSensitive.end()) {
        tokens = &exact->second;
      } else if (const auto lowered = lexicons.word.find(IcuStrings::lowercased(token));
                 lowered != lexicons.word.end()) {
        tokens = &lowered->second;
      }
      if (!tokens) continue;
      for (const auto& phoneme : *tokens) out += phoneme;
      out += ' ';
    }
    benchmark::DoNotOptimize(out);
    return words;
  }

  LexiconAssetCache::Lexicons lexicons;
  std::string text;
};

const EnglishFixture& english() {
  static const EnglishFixture fixture;
  return fixture;
}

void BM_EnglishLexiconPath(benchmark::State& state) {
  const auto& fixture = english();
  std::size_t words = 0;
  for (auto _ : state) words = fixture.phonemize(fixture.text);
  state.counters["words_per_s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EnglishLookupsAlone(benchmark::State& state) {
  const auto& fixture = english();
  std::vector<std::string> words;
  std::size_t begin = 0;
  while (begin < fixture.text.size()) {
    const std::size_t end = std::min(fixture.text.find(' ', begin), fixture.text.size());
    if (end > begin) words.push_back(fixture.text.substr(begin, end - begin));
    begin = end + 1;
  }
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& word : words) found += fixture.lexicons.word.contains(IcuStrings::lowercased(word));
    benchmark::DoNotOptimize(found);
  }
  state.counters["words_per_s"] =
      benchmark::Counter(static_cast<double>(words.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void runSsml(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(SSMLProcessor::process(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_SsmlOpenTagThenSpaces(benchmark::State& state) {
  runSsml(state, "<phoneme" + std::string(static_cast<std::size_t>(state.range(0)), ' '));
}

void BM_SsmlUnclosedTags(benchmark::State& state) {
  std::string text;
  while (text.size() < (1u << 20)) text += "<phoneme ";
  runSsml(state, text);
}

// 33 bytes per element, so 31,775 of them make 1 MiB.
void BM_SsmlPhonemeElements(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "A <phoneme ph='p'>word</phoneme> ";
  runSsml(state, text);
}

BENCHMARK(BM_MandarinPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MandarinCharacterLookupFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishLexiconPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishLookupsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SsmlOpenTagThenSpaces)->Arg(16000)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SsmlUnclosedTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SsmlPhonemeElements)->Arg(2000)->Arg(8000)->Arg(31775)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
