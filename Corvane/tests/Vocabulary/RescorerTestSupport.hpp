#pragma once
// Rescorers over the character stand-in tokenizer, and frame log-probabilities that
// spell out text: each character of a spelling (after a leading "▁") takes one frame,
// silence is the blank.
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

}  // namespace corvane::testing
