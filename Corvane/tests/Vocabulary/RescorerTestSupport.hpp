#pragma once
// Rescorers over the character stand-in tokenizer, and frame log-probabilities that
// spell out text: each character of a spelling (after a leading "▁") takes one frame,
// silence is the blank.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/tests/support/CtcStandIns.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::testing {

inline const int characterBlank = static_cast<int>(standin::characterPieces().size());
inline constexpr double frameSeconds = 0.08;

inline std::shared_ptr<const CtcTokenizer> characterTokenizer(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "tokenizer.json") << standin::tokenizerJson(standin::characterPieces());
  return CtcTokenizer::load(folder);
}

inline CtcFrames silence(int frames) {
  std::vector<float> blankFrame(static_cast<size_t>(characterBlank + 1), -20.0f);
  blankFrame.back() = 0.0f;
  return CtcFrames(static_cast<size_t>(frames), blankFrame);
}

// "▁" and the characters of `text`, one per frame from `firstFrame` on.
inline void spell(CtcFrames& frames, int firstFrame, const std::string& text) {
  const std::vector<int> ids = standin::characterIds(text);
  for (size_t i = 0; i < ids.size(); ++i) {
    auto& frame = frames.at(static_cast<size_t>(firstFrame) + i);
    std::fill(frame.begin(), frame.end(), -20.0f);
    frame[static_cast<size_t>(ids[i])] = 0.0f;
  }
}

// A term with the character tokenizer's ids.
inline CustomVocabularyTerm term(const std::string& text, std::optional<std::vector<std::string>> aliases = {},
                                 std::optional<float> minSimilarity = {}) {
  return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt, standin::characterIds(text),
                              minSimilarity);
}

inline CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
  CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(terms);
  return vocabulary;
}

// Words of `frameCount`-frame spans in order: word i starts at `starts[i]` (in frames).
inline std::vector<VocabularyRescorer::WordTiming> timedWords(const std::vector<std::string>& words,
                                                              const std::vector<std::pair<int, int>>& frameSpans) {
  std::vector<VocabularyRescorer::WordTiming> timings;
  for (size_t i = 0; i < words.size(); ++i) {
    timings.push_back({words[i], frameSpans[i].first * frameSeconds, frameSpans[i].second * frameSeconds,
                       VocabularyRescorer::IndexRange{static_cast<int64_t>(i), static_cast<int64_t>(i) + 1}});
  }
  return timings;
}

// Adaptive boost on, no taper, no spotter rescue.
inline VocabularyRescorer::Config plainConfig(bool rescue = false) { return {true, 3, 1, 2.0f, 0, 0, rescue}; }

// A rescorer of `terms` over the character tokenizer, with a spotter that runs no model
// (rescue reads the frames given to it).
inline VocabularyRescorer rescorerOf(std::vector<CustomVocabularyTerm> terms,
                                     std::shared_ptr<const CtcTokenizer> tokenizer,
                                     VocabularyRescorer::Config config = plainConfig(), bool useBKTree = false) {
  CustomVocabularyContext vocabulary = vocabularyOf(std::move(terms));
  std::optional<BKTree> tree;
  if (useBKTree) tree.emplace(vocabulary.terms);
  return VocabularyRescorer(CtcKeywordSpotter(CtcModels{}, characterBlank), vocabulary, std::move(tokenizer), config,
                            useBKTree, std::move(tree));
}

// Term-centric rescoring with the session's boost and margin rules.
inline VocabularyRescorer::RescoreOutput rescoreTermCentric(
    const VocabularyRescorer& rescorer, const std::string& text,
    const std::vector<VocabularyRescorer::WordTiming>& words, const CtcFrames& frames,
    VocabularyRescorer::CandidateEvidenceCollector* evidence = nullptr) {
  return rescorer.rescoreWithConstrainedCTCTermCentric(text, words, frames, frameSeconds, 4.5f, 0.08, 0.5f, evidence);
}

// Whether `expected` appear among the logged `lines` in this order, other lines between them.
inline ::testing::AssertionResult linesInOrder(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const std::string& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) {
      std::string all;
      for (const auto& logged : lines) all += "\n  " + logged;
      return ::testing::AssertionFailure() << "missing (in order): \"" << line << "\"; logged:" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace corvane::testing
