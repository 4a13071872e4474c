// Scoring with an ARPA model, as the CTC beam search asks it for each word it completes:
// the time of one `score` on a valid model of 100,000 words and their bigrams (ArpaModels.hpp),
// written to a file and loaded once. The queries, seeded, are drawn in turns from four kinds:
// a bigram the model holds, two known words it holds no bigram of (the back-off), an
// unknown word after a known one, and a known word without a previous one.
// - BM_ArpaScore/MB: the model's file of MB (an MB is 1,000,000 bytes); counters ns_per_score
//   and bigrams (how many the model holds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ArpaModels.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::ARPALanguageModel;

struct Query {
  std::string word;
  std::optional<std::string> previous;
};

std::string word(long number) { return "w" + std::to_string(number); }

std::vector<Query> queries(long bigrams, std::size_t count) {
  std::mt19937_64 random(82);
  std::uniform_int_distribution<long> anyBigram(0, bigrams - 1), anyWord(0, vesk::bench::arpaModelWords - 1);
  std::vector<Query> made;
  made.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    switch (index % 4) {
      case 0: {
        const long bigram = anyBigram(random);
        made.push_back({word(vesk::bench::arpaBigramSecond(bigram)), word(vesk::bench::arpaBigramFirst(bigram))});
        break;
      }
      case 1:
        made.push_back({word(anyWord(random)), word(anyWord(random))});
        break;
      case 2:
        made.push_back({"unknown" + std::to_string(anyWord(random)), word(anyWord(random))});
        break;
      default:
        made.push_back({word(anyWord(random)), std::nullopt});
    }
  }
  return made;
}

void BM_ArpaScore(benchmark::State& state) {
  vesk::testing::TempDir dir;
  long bigrams = 0;
  std::ofstream(dir / "lm.arpa", std::ios::binary)
      << vesk::bench::validArpaOfSize(static_cast<std::size_t>(state.range(0)) * 1000 * 1000, &bigrams);
  const ARPALanguageModel model = ARPALanguageModel::load(dir / "lm.arpa");
  const std::vector<Query> asked = queries(bigrams, 1 << 20);
  float sum = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const Query& query : asked) sum += model.score(query.word, query.previous);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["bigrams"] = static_cast<double>(bigrams);
  state.counters["ns_per_score"] =
      seconds * 1e9 / static_cast<double>(state.iterations()) / static_cast<double>(asked.size());
}
BENCHMARK(BM_ArpaScore)->Arg(8)->Arg(71)->Unit(benchmark::kMillisecond);

}  // namespace
