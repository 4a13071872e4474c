// The decisions both rescoring paths share for one candidate: the stopword and
// length-ratio rules, and the CTC comparison of the term against the recognized span.
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

namespace {

// Decides whether a vocabulary term may replace a recognized span. The stopword and length-ratio
// rules look only at text and either refuse the span or raise a similarity figure.
// evaluateCTCMatch then scores the term and the original phrase over the same window of CTC
// frames, and the term wins if its boosted score is higher. The reason string it builds is later
// recognized by its " > " or " <= " in nonNumericComparisonReason, so the two must change
// together.
const std::unordered_set<std::string>& multiWordStopwords() {
  static const std::unordered_set<std::string> words{
      "a",    "an",   "the",   "some",  "any", "no",    "every", "each",  "all",   "and",    "or",      "but",
      "so",   "if",   "then",  "than",  "as",  "in",    "on",    "at",    "to",    "for",    "of",      "with",
      "by",   "from", "up",    "down",  "out", "about", "into",  "over",  "after", "before", "between", "under",
      "is",   "are",  "was",   "were",  "be",  "been",  "being", "am",    "have",  "has",    "had",     "do",
      "does", "did",  "will",  "would", "can", "could", "i",     "you",   "he",    "she",    "it",      "we",
      "they", "me",   "him",   "her",   "us",  "them",  "my",    "your",  "his",   "its",    "our",     "their",
      "this", "that", "these", "those", "who", "what",  "which", "where", "when",  "how",    "why"};
  return words;
}

// These words count only when they stand alone. A two-word span containing "new" is left as it is
// by checkStopwordRules, while one containing "of" has its similarity figure raised.
const std::unordered_set<std::string>& extraStopwords() {
  static const std::unordered_set<std::string> words{
      "go",   "goes",  "went", "come", "comes", "came",  "get",     "got",  "take", "took", "make",  "made",  "say",
      "said", "see",   "saw",  "know", "knew",  "think", "thought", "just", "also", "only", "even",  "still", "now",
      "here", "there", "very", "well", "back",  "way",   "own",     "new",  "old",  "good", "great", "first", "last"};
  return words;
}

std::string twoDecimals(float value) {
  // Large enough for any float: the largest has 39 digits before the point, and sign, point, two
  // decimals and terminator bring that to 44 characters.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
  return buffer;
}

std::optional<float> finite(float value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; }

}  // namespace

// An exact lookup in a lower-case list, so the word must be normalized beforehand; "The" would not
// be found.
bool VocabularyRescorer::isMultiWordStopword(const std::string& normalizedWord) {
  return multiWordStopwords().contains(normalizedWord);
}

bool VocabularyRescorer::isStopword(const std::string& normalizedWord) {
  return isMultiWordStopword(normalizedWord) || extraStopwords().contains(normalizedWord);
}

VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord,
                                                                            std::int64_t spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            const std::string& /*vocabTerm*/,
                                                                            float currentSimilarity) const {
  // A lone stopword is refused whatever its similarity. Longer spans are judged by spanWords, and
  // normalizedWord is then not consulted.
  if (spanLength == 1 && isStopword(normalizedWord)) return {true, currentSimilarity};
  // One stopword anywhere in the span is enough. The figure is only ever raised, so a stricter
  // value passed in survives.
  if (spanLength >= 2 && std::any_of(spanWords.begin(), spanWords.end(), isMultiWordStopword)) {
    return {false, std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity)};
  }
  return {false, currentSimilarity};
}

// Returns the minimum similarity to apply: the one passed in, or a higher one when a short word
// faces a much longer term. It does not itself accept or reject anything.
float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
  const int termLength = StringUtils::characterCount(vocabTerm);
  // An empty term has no ratio to compute, so the minimum is returned unchanged and the division
  // is avoided.
  if (termLength == 0) return minSimilarity;
  const int wordLength = StringUtils::characterCount(normalizedWord);
  const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
  // Both conditions must hold. A 2-character word against an 8-character term has ratio 0.25; the
  // minimum rises only if 0.25 is below the threshold and 2 is within the short-word limit. A long
  // word with a low ratio keeps the normal minimum.
  if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
      wordLength <= ContextBiasingConstants::shortWordMaxLength) {
    const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    // Logged only when the word had met the original minimum, since otherwise the raise makes no
    // difference to it.
    if (currentSimilarity >= minSimilarity) diagnostics().lengthRatio(normalizedWord, ratio, raised);
    return raised;
  }
  return minSimilarity;
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
  // The spaced operators mark a reason that quotes scores. Texts without them, such as "No
  // tokenizer available", hold no numbers and pass through untouched.
  if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) {
    return legacyReason;
  }
  if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
  return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
         ": one or more finite diagnostic scores were unavailable";
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcFrames& logProbs, double frameDuration,
                                                                        float cbw, double marginSeconds) const {
  const auto frames = static_cast<std::int64_t>(logProbs.size());
  // The cast truncates. With 0.08 s frames, 1.23 s is frame 15, 1.70 s is frame 21 and a 0.5 s
  // margin is 6 frames, giving the window 9 to 27. frameDuration is the divisor, so it must be
  // above zero.
  const auto toFrame = [&](double seconds) { return static_cast<std::int64_t>(seconds / frameDuration); };
  const std::int64_t margin = toFrame(marginSeconds);
  // Clamped because the margin can reach past either end: a span starting at frame 3 with a margin
  // of 6 would begin at -3.
  const std::int64_t windowStart = std::max<std::int64_t>(0, toFrame(candidate.spanStartTime) - margin);
  const std::int64_t windowEnd = std::min(frames, toFrame(candidate.spanEndTime) + margin);
  const auto scoreOf = [&](const std::vector<int>& tokens) {
    return spotter_.ctcWordSpotConstrained(logProbs, tokens, windowStart, windowEnd).score;
  };

  float vocabScore = scoreOf(candidate.vocabTokens);
  // Builds the result for a comparison that could not be made. vocabScore is captured by
  // reference, so the result carries the score as it stands at the moment of the call, including a
  // better one from fresh tokens. It is stored without any boost, and the original's score is
  // negative infinity.
  const auto withoutComparison = [&](const char* reason) {
    return CTCMatchResult{false,
                          false,
                          -std::numeric_limits<float>::infinity(),
                          vocabScore,
                          finite(vocabScore),
                          std::nullopt,
                          std::nullopt,
                          candidate.vocabTerm,
                          reason};
  };
  const RescorerDiagnostics diagnostics = this->diagnostics();
  if (!ctcTokenizer_) {
    diagnostics.noTokenizer(candidate.originalPhrase);
    return withoutComparison("No tokenizer available");
  }

  std::size_t tokensInUse = candidate.vocabTokens.size();
  bool storedTokensInUse = true;
  const std::vector<int> fresh = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
  // The term's stored tokens can differ from what the tokenizer produces now. Both are scored and
  // the better one is used; on a tie the stored tokens stay.
  if (!fresh.empty() && fresh != candidate.vocabTokens) {
    const float freshScore = scoreOf(fresh);
    if (freshScore > vocabScore) {
      vocabScore = freshScore;
      tokensInUse = fresh.size();
      storedTokensInUse = false;
    }
  }
  const std::vector<int> original = ctcTokenizer_->encode(candidate.originalPhrase);
  if (original.empty()) {
    diagnostics.emptyTokens(candidate.originalPhrase);
    return withoutComparison("Empty tokens for original phrase");
  }

  const float originalScore = scoreOf(original);
  // The boost depends on the length of the token sequence that actually won, which is why
  // tokensInUse is updated together with vocabScore.
  const float boost = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(tokensInUse));
  const float boosted = vocabScore + boost;
  // Strict, so a tie keeps the original. With an original score of -4.0 and a term score of -6.5,
  // a boost of 3.0 gives -3.5 and replaces, while a boost of 2.5 gives exactly -4.0 and does not.
  // If both sides are negative infinity, nothing is replaced either.
  const bool replace = originalScore < boosted;
  diagnostics.comparison({.originalPhrase = candidate.originalPhrase,
                          .vocabTerm = candidate.vocabTerm,
                          .similarity = candidate.similarity,
                          .spanLength = candidate.spanLength,
                          .spanStartTime = candidate.spanStartTime,
                          .spanEndTime = candidate.spanEndTime,
                          .originalScore = originalScore,
                          .vocabScore = vocabScore,
                          .storedTokensInUse = storedTokensInUse,
                          .boost = boost,
                          .baseCbw = cbw,
                          .tokenCount = tokensInUse,
                          .adaptiveBoost = config_.useAdaptiveThresholds,
                          .replace = replace});
  const std::size_t space = candidate.originalPhrase.find(' ');
  const std::string capitalizationSource =
      space == std::string::npos ? candidate.originalPhrase : candidate.originalPhrase.substr(0, space);
  const std::string prefix = candidate.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC";
  // The reason reads like "CTC-vs-CTC: 'foo'=-3.50 > 'fu'=-4.00". Its numbers are rounded, so two
  // different scores may print alike; use the flag, not the text, to learn the decision.
  return {replace,
          true,
          originalScore,
          boosted,
          finite(vocabScore),
          finite(originalScore),
          finite(boost),
          preserveCapitalization(capitalizationSource, candidate.vocabTerm),
          prefix + ": '" + candidate.vocabTerm + "'=" + twoDecimals(boosted) + " " + (replace ? ">" : "<=") + " '" +
              candidate.originalPhrase + "'=" + twoDecimals(originalScore)};
}

}  // namespace corvane
