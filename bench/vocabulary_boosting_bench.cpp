// Vocabulary boosting's own work, apart from the CTC network: the log-probabilities are
// made up here (1,025 classes like the 110M model's, 80 ms frames), the tokenizer is a
// BPE over letters, syllables and common words, and the terms are made-up names of two
// or three syllables.
//
// - BM_KeywordDP: the keyword dynamic programming of 100 terms over a 15 s window
//   (188 frames), against two references on the same input in the same iteration: the
//   same recurrence written straightforwardly (one full table of cells, (T + 1) ×
//   (2N + 1), allocated per term, no rolling rows) and the search without the free
//   start (one Viterbi alignment from every start frame). Both are checked once to give
//   the library's results.
// - BM_Rescore30s/terms: a 30 s dictation (375 frames, about 90 words, every 8th a near
//   miss of one of the first ten terms) rescored against 10, 100 and 1,000 terms: the
//   session's work after its model run. Reference in the same iteration, taking turns: a
//   bare loop comparing every term's text with every word, two- and three-word span and
//   two- and three-word compound of the transcript by the library's similarity, nothing
//   skipped (the comparisons the term-centric pass made before it pruned any); "ratio" is
//   the rescorer over that loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityText.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "bench/PairedTiming.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int blankId = 1024;
constexpr int classes = 1025;
constexpr double frameDuration = 0.08;
constexpr int clipFrames = 375;    // 30 s
constexpr int windowFrames = 188;  // the model's 15 s window
constexpr float noMinimumScore = ContextBiasingConstants::defaultMinSpotterScore;

const std::vector<std::string> syllables{"zor", "ba",  "net", "kes", "trel", "vin", "dra", "lo",  "mar", "quin",
                                         "tes", "sa",  "ly",  "fen", "dor",  "ro",  "gal", "pen", "ta",  "rik",
                                         "mo",  "sel", "ca",  "thi", "nor",  "ve",  "bru", "ko",  "lin", "da",
                                         "pha", "gen", "tu",  "ram", "si",   "wen", "hol", "ex",  "ia",  "cor"};
const std::vector<std::string> commonWords{"the",   "meeting", "is",     "at",     "noon",   "and",    "we",   "will",
                                           "send",  "notes",   "to",     "team",   "about",  "new",    "plan", "for",
                                           "next",  "week",    "please", "check",  "report", "before", "call", "with",
                                           "today", "ship",    "build",  "review", "budget", "draft"};

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// --- The tokenizer: a BPE whose merges build every piece from its letters ---

std::vector<std::string> symbolsOf(const std::string& piece) {
  std::vector<std::string> symbols;
  std::size_t at = 0;
  if (piece.rfind("\u2581", 0) == 0) {
    symbols.push_back("\u2581");
    at = 3;
  }
  for (; at < piece.size(); ++at) symbols.push_back(std::string(1, piece[at]));
  return symbols;
}

std::string tokenizerJson() {
  std::vector<std::string> pieces{"\u2581", "'", "-"};
  for (char letter = 'a'; letter <= 'z'; ++letter) pieces.push_back(std::string(1, letter));
  std::vector<std::string> wholes;
  for (const auto& word : commonWords) wholes.push_back("\u2581" + word);
  for (const auto& syllable : syllables) wholes.push_back("\u2581" + syllable);
  for (const auto& syllable : syllables) wholes.push_back(syllable);
  std::vector<std::string> merges;
  std::set<std::string> known(pieces.begin(), pieces.end());
  for (const auto& whole : wholes) {
    const auto symbols = symbolsOf(whole);
    std::string prefix = symbols[0];
    for (std::size_t i = 1; i < symbols.size(); ++i) {
      const std::string merged = prefix + symbols[i];
      if (known.insert(merged).second) {
        pieces.push_back(merged);
        merges.push_back(prefix + " " + symbols[i]);
      }
      prefix = merged;
    }
  }
  nlohmann::json vocab = nlohmann::json::object();
  for (std::size_t id = 0; id < pieces.size(); ++id) vocab[pieces[id]] = id;
  return nlohmann::json{{"version", "1.0"}, {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}}.dump();
}

// --- The straightforward references ---

struct Cell {
  float score = CtcDPAlgorithm::sentinel;
  std::int64_t start = 0;
  std::int64_t last = 0;
};
constexpr float unreachable = CtcDPAlgorithm::sentinel / 2;

// The keyword search as the recurrence reads: state s of 2N + 1 (even: a blank, odd:
// token (s - 1) / 2), a full table of cells, the best of staying, stepping and skipping
// (ties in that order), the free start as a state 0 of score 0 in every row; then the
// same peak picking over the normalized end scores.
std::vector<CtcDPAlgorithm::Detection> straightforwardSpot(const CtcFrames& frames, const std::vector<int>& tokens,
                                                           float minScore) {
  const auto frameCount = static_cast<std::int64_t>(frames.size());
  const auto tokenCount = static_cast<std::int64_t>(tokens.size());
  const std::int64_t states = 2 * tokenCount + 1;
  std::vector<std::vector<Cell>> table(frameCount + 1, std::vector<Cell>(states));
  table[0][0].score = 0;
  for (std::int64_t row = 1; row <= frameCount; ++row) {
    const auto& values = frames[row - 1];
    table[row][0] = {0, row, 0};
    for (std::int64_t s = 1; s < states; ++s) {
      const bool isToken = s % 2 == 1;
      const Cell& stay = table[row - 1][s];
      const Cell& step = table[row - 1][s - 1];
      const bool mayRepeat = isToken && s >= 3 && tokens[(s - 1) / 2] != tokens[(s - 3) / 2];
      std::int64_t from = s;
      if (step.score > stay.score) from = s - 1;
      if (mayRepeat && table[row - 1][s - 2].score > table[row - 1][from].score) from = s - 2;
      const Cell& chosen = table[row - 1][from];
      if (chosen.score <= unreachable) continue;
      const float emission = isToken ? values[tokens[(s - 1) / 2]] : values[blankId];
      table[row][s] = {emission + chosen.score, (s == 1 && from == 0) ? row - 1 : chosen.start,
                       isToken ? row : chosen.last};
    }
  }
  auto endCell = [&](std::int64_t row) {
    const Cell& token = table[row][states - 2];
    const Cell& blank = table[row][states - 1];
    return blank.score > token.score ? blank : token;
  };
  auto normalized = [&](std::int64_t row) { return endCell(row).score / static_cast<float>(tokenCount); };
  std::vector<CtcDPAlgorithm::Detection> found;
  for (std::int64_t row = tokenCount; row <= frameCount; ++row) {
    const float here = normalized(row);
    const float before = row > tokenCount ? normalized(row - 1) : CtcDPAlgorithm::sentinel;
    const float after = row < frameCount ? normalized(row + 1) : CtcDPAlgorithm::sentinel;
    if (before <= here && after < here && here >= minScore)
      found.push_back({here, endCell(row).start, endCell(row).last});
  }
  if (found.empty()) {
    std::int64_t best = tokenCount;
    for (std::int64_t row = tokenCount + 1; row <= frameCount; ++row) {
      if (normalized(row) > normalized(best)) best = row;
    }
    if (normalized(best) >= minScore) found.push_back({normalized(best), endCell(best).start, endCell(best).last});
  }
  return CtcDPAlgorithm::mergeOverlapping(std::move(found));
}

// Without the free start: one Viterbi alignment from every start frame; the best whole-
// keyword score per end row over all starts.
std::vector<float> everyStartBestScores(const CtcFrames& frames, const std::vector<int>& tokens) {
  const auto frameCount = static_cast<std::int64_t>(frames.size());
  const auto tokenCount = static_cast<std::int64_t>(tokens.size());
  const std::int64_t states = 2 * tokenCount + 1;
  std::vector<float> best(frameCount + 1, CtcDPAlgorithm::sentinel);
  std::vector<float> previous(states), current(states);
  for (std::int64_t start = 0; start < frameCount; ++start) {
    std::fill(previous.begin(), previous.end(), CtcDPAlgorithm::sentinel);
    previous[0] = 0;
    for (std::int64_t row = start + 1; row <= frameCount; ++row) {
      const auto& values = frames[row - 1];
      current[0] = CtcDPAlgorithm::sentinel;
      for (std::int64_t s = 1; s < states; ++s) {
        const bool isToken = s % 2 == 1;
        float chosen = std::max(previous[s], previous[s - 1]);
        if (isToken && s >= 3 && tokens[(s - 1) / 2] != tokens[(s - 3) / 2]) chosen = std::max(chosen, previous[s - 2]);
        current[s] = chosen <= unreachable ? CtcDPAlgorithm::sentinel
                                           : chosen + (isToken ? values[tokens[(s - 1) / 2]] : values[blankId]);
      }
      best[row] = std::max({best[row], current[states - 2], current[states - 1]});
      std::swap(previous, current);
    }
  }
  return best;
}

// --- The clip, the terms and the dictation ---

struct Fixture {
  vesk::testing::TempDir dir;
  std::shared_ptr<const CtcTokenizer> tokenizer;
  std::vector<CustomVocabularyTerm> terms;  // 1,000
  CtcFrames clip;                           // 30 s
  CtcFrames window;                         // its first 15 s
  std::string transcript;
  std::vector<TokenTiming> heard;
  int nearMisses = 0;
  double tokensPerTerm = 0;

  Fixture() {
    std::ofstream(dir / "tokenizer.json") << tokenizerJson();
    tokenizer = CtcTokenizer::load(dir.path());
    std::mt19937 random(17);
    std::set<std::string> names;
    std::size_t tokenTotal = 0;
    while (terms.size() < 1000) {
      std::string name;
      const int parts = 2 + static_cast<int>(random() % 2);
      for (int p = 0; p < parts; ++p) name += syllables[random() % syllables.size()];
      if (!names.insert(name).second) continue;
      name[0] = static_cast<char>(std::toupper(name[0]));
      auto ids = tokenizer->encode(name);
      tokenTotal += ids.size();
      terms.emplace_back(name, std::nullopt, std::nullopt, std::nullopt, std::move(ids));
    }
    tokensPerTerm = static_cast<double>(tokenTotal) / static_cast<double>(terms.size());
    makeDictation(random);
    window.assign(clip.begin(), clip.begin() + windowFrames);
  }

  // Word after word: the CTC frames emit what was said, one token a frame, then blanks;
  // the recognizer heard the same words, but a near miss where a term was said.
  void makeDictation(std::mt19937& random) {
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<std::string> heardWords;
    for (int word = 0; static_cast<int>(clip.size()) < clipFrames; ++word) {
      std::string said = commonWords[random() % commonWords.size()];
      std::string recognized = said;
      if (word % 8 == 7) {
        said = terms[static_cast<std::size_t>(nearMisses % 10)].text;
        recognized = said;
        std::transform(recognized.begin(), recognized.end(), recognized.begin(),
                       [](char c) { return std::tolower(c); });
        recognized[0] = static_cast<char>('a' + (recognized[0] - 'a' + 1) % 26);  // one letter off
        ++nearMisses;
      }
      const auto ids = tokenizer->encode(said);
      const int length = std::max<int>(static_cast<int>(ids.size()) + 2, 4);
      const auto first = static_cast<double>(clip.size());
      for (int f = 0; f < length && static_cast<int>(clip.size()) < clipFrames; ++f) {
        std::vector<float> logits(classes);
        for (auto& logit : logits) logit = noise(random);
        logits[f < static_cast<int>(ids.size()) ? ids[static_cast<std::size_t>(f)] : blankId] += 10.0f;
        const float top = *std::max_element(logits.begin(), logits.end());
        double total = 0;
        for (float logit : logits) total += std::exp(static_cast<double>(logit - top));
        const auto logTotal = static_cast<float>(std::log(total));
        for (auto& logit : logits) logit = logit - top - logTotal;
        clip.push_back(std::move(logits));
      }
      heard.push_back(
          {" " + recognized, 0, first * frameDuration, static_cast<double>(clip.size()) * frameDuration, 0.9f});
      heardWords.push_back(recognized);
    }
    for (const auto& word : heardWords) transcript += (transcript.empty() ? "" : " ") + word;
  }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void BM_KeywordDP(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::vector<CustomVocabularyTerm> terms(f.terms.begin(), f.terms.begin() + 100);
  for (const auto& term : terms) {
    const auto& tokens = *term.ctcTokenIds;
    if (CtcDPAlgorithm::ctcWordSpotMultiple(f.window, tokens, noMinimumScore, true, blankId) !=
        straightforwardSpot(f.window, tokens, noMinimumScore)) {
      state.SkipWithError(("the full-table reference disagrees on " + term.text).c_str());
      return;
    }
    const auto tables = CtcDPAlgorithm::fillDPTable(f.window, tokens, blankId);
    const auto everyStart = everyStartBestScores(f.window, tokens);
    for (std::int64_t row = static_cast<std::int64_t>(tokens.size()); row <= windowFrames; ++row) {
      if (tables.score(row, static_cast<std::int64_t>(tokens.size())) != everyStart[static_cast<std::size_t>(row)]) {
        state.SkipWithError(("the every-start reference disagrees on " + term.text).c_str());
        return;
      }
    }
  }
  double library = 0, fullTable = 0, everyStart = 0;
  std::size_t detections = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& term : terms) {
      detections +=
          CtcDPAlgorithm::ctcWordSpotMultiple(f.window, *term.ctcTokenIds, noMinimumScore, true, blankId).size();
    }
    const auto libraryDone = Clock::now();
    for (const auto& term : terms) {
      benchmark::DoNotOptimize(straightforwardSpot(f.window, *term.ctcTokenIds, noMinimumScore));
    }
    const auto fullTableDone = Clock::now();
    for (const auto& term : terms) benchmark::DoNotOptimize(everyStartBestScores(f.window, *term.ctcTokenIds));
    const auto everyStartDone = Clock::now();
    library += seconds(start, libraryDone);
    fullTable += seconds(libraryDone, fullTableDone);
    everyStart += seconds(fullTableDone, everyStartDone);
    state.SetIterationTime(seconds(start, libraryDone));
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["frames"] = windowFrames;
  state.counters["terms"] = static_cast<double>(terms.size());
  state.counters["tokens_per_term"] = f.tokensPerTerm;
  state.counters["detections"] = static_cast<double>(detections) / passes;
  state.counters["library_us"] = library / passes * 1e6;
  state.counters["full_table_us"] = fullTable / passes * 1e6;
  state.counters["every_start_us"] = everyStart / passes * 1e6;
  state.counters["full_table_over_library"] = fullTable / library;
  state.counters["every_start_over_library"] = everyStart / library;
}
BENCHMARK(BM_KeywordDP)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_Rescore30s(benchmark::State& state) {
  const Fixture& f = fixture();
  CustomVocabularyContext vocabulary{
      std::vector<CustomVocabularyTerm>(f.terms.begin(), f.terms.begin() + state.range(0)),
      0.5f,
      -12.0f,
      0.52f,
      0.54f,
      3};
  const auto sizeConfig = ContextBiasingConstants::rescorerConfig(state.range(0));
  const float minSimilarity = std::max(sizeConfig.minSimilarity, vocabulary.minSimilarity);
  const VocabularyRescorer rescorer(CtcKeywordSpotter(CtcModels{}, blankId), vocabulary, f.tokenizer,
                                    VocabularyRescorer::Config{true, 3, 1, 2.0f, 0.0f, 0.0f, false});
  std::size_t replaced = 0;
  auto rescore = [&] {
    const auto output =
        rescorer.ctcTokenRescore(f.transcript, f.heard, f.clip, frameDuration, sizeConfig.cbw, 0.5, minSimilarity);
    replaced = static_cast<std::size_t>(std::count_if(output.replacements.begin(), output.replacements.end(),
                                                      [](const auto& r) { return r.shouldReplace; }));
  };
  std::vector<std::string> words;
  for (std::size_t start = 0; start < f.transcript.size();) {
    const std::size_t end = std::min(f.transcript.find(' ', start), f.transcript.size());
    if (end > start) words.push_back(f.transcript.substr(start, end - start));
    start = end + 1;
  }
  auto compareEverything = [&] {
    float best = 0;
    for (int t = 0; t < state.range(0); ++t) {
      std::string text = f.terms[static_cast<std::size_t>(t)].text;
      std::transform(text.begin(), text.end(), text.begin(), [](char c) { return std::tolower(c); });
      const SimilarityText term(text);
      for (std::size_t w = 0; w < words.size(); ++w) {
        std::string spaced = words[w], joined = words[w];
        for (std::size_t length = 1; length <= 3 && w + length <= words.size(); ++length) {
          if (length > 1) {
            spaced += " " + words[w + length - 1];
            joined += words[w + length - 1];
            best = std::max(best, term.similarity(SimilarityText(joined)));
          }
          best = std::max(best, term.similarity(SimilarityText(spaced)));
        }
      }
    }
    benchmark::DoNotOptimize(best);
  };
  vesk::bench::comparePaired(state, rescore, compareEverything);
  state.counters["words"] = static_cast<double>(f.heard.size());
  state.counters["near_misses"] = f.nearMisses;
  state.counters["replaced"] = static_cast<double>(replaced);
}
BENCHMARK(BM_Rescore30s)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace
