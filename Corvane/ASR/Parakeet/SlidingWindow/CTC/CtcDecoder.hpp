#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/CtcFrames.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "platform/ml/MLMultiArray.hpp"

// Frame-wise CTC log-probabilities to text: best-path (greedy) decoding, and prefix
// beam search with optional word-level fusion of an ARPA language model. Pieces that
// begin with "▁" start a word. None of these functions throws.
namespace corvane {

// One hypothesis of the beam search: a collapsed token prefix with the log
// probabilities of its alignments ending in a blank and in its last token.
struct CtcBeam {
  std::vector<int> prefix;
  float pBlank;
  float pNonBlank;
  float lmScore;                        // word bonuses and weighted word scores so far
  std::vector<std::string> wordPieces;  // of the word being built
  std::optional<std::string> prevWord;  // the last word scored: the next word's history

  float totalAcoustic() const;
  float total() const { return totalAcoustic() + lmScore; }
  std::optional<int> lastToken() const { return prefix.empty() ? std::nullopt : std::optional(prefix.back()); }
};

// ln(e^a + e^b) in single precision; minus infinity is the identity.
float logAddExp(float a, float b);

// The pieces of the ids (ids without an entry dropped) joined, every "▁" a space,
// spaces and tabs trimmed at both ends.
std::string decodeCtcTokenIds(const std::vector<int>& ids, const AsrVocabulary& vocabulary);

// Arg-max per frame (the lowest id on ties), repeats merged and blanks dropped. An
// empty frame is skipped.
std::string ctcGreedyDecode(const CtcFrames& logProbs, const AsrVocabulary& vocabulary, int blankId);
// The same over a [batch, frames, vocabulary] array (the first batch entry, read
// through its strides); an array of fewer than three dimensions decodes to nothing.
std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const AsrVocabulary& vocabulary, int blankId);

// Prefix beam search. Every frame is read at the ids of frame 0 (values a shorter
// frame lacks count as minus infinity); `tokenCandidates` best ids per frame extend
// each beam; with `lm`, each completed word adds `wordBonus` + `lmWeight` × its score.
std::string ctcBeamSearch(const CtcFrames& logProbs, const AsrVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates);
std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const AsrVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);

}  // namespace corvane
