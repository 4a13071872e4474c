/*
 * Sets up the vocabulary rescorer and prepares its input. Construction works out the normalized
 * forms of the vocabulary up front, so that runs can look them up by term index. buildWordTimings
 * turns the recognizer's tokens into the timed words that the rescoring methods take, and
 * adaptiveCbw scales a term's boost by its token count. The name tables at the top convert the two
 * evidence enums to and from text.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <cmath>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "platform/system/Directories.hpp"

namespace corvane {

namespace {

// Indexed by the enum's numeric value, so the entries must stay in the order in which
// CandidateOrigin declares its enumerators; the same holds for outcomeNames and
// LegacyApplicationOutcome.
constexpr std::string_view originNames[] = {"wordCentric", "termCentricSingleWord", "termCentricMultiWord",
                                            "spotterRescue"};
constexpr std::string_view outcomeNames[] = {"applied", "rejectedByComparison", "unavailableEvidence",
                                             "supersededByOverlap"};

// Matching is exact and case-sensitive; an unknown name gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const std::string_view (&names)[N], std::string_view rawValue) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == rawValue) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(VocabularyRescorer::CandidateOrigin origin) {
  return originNames[static_cast<std::size_t>(origin)];
}
std::optional<VocabularyRescorer::CandidateOrigin> candidateOrigin(std::string_view rawValue) {
  return fromName<VocabularyRescorer::CandidateOrigin>(originNames, rawValue);
}
std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome) {
  return outcomeNames[static_cast<std::size_t>(outcome)];
}
std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view rawValue) {
  return fromName<VocabularyRescorer::LegacyApplicationOutcome>(outcomeNames, rawValue);
}

// The function-local static is initialized once, even when several threads make the first call
// together, and callers share it by reference.
const VocabularyRescorer::Config& VocabularyRescorer::Config::default_() {
  static const Config config{
      .useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds,
      .referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount,
      .shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
      .shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
      .spotterRescueMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
      .spotterRescueMultiWordMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
      .spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled(),
  };
  return config;
}

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
  if (!useAdaptiveThresholds) return baseCbw;
  // Tested before the growth branch, so the taper wins if the pivot lies above the reference
  // count. With pivot 4 and exponent 1, a 2-token term gets half the base boost. Counts below 1
  // are taken as 1, which keeps the ratio above zero.
  if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
    const float ratio =
        static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
    return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
  }
  // The factor starts from 1 at the reference count, so there is no jump: twice the reference
  // gives 1.3 times the base, four times gives 1.6.
  if (tokenCount > referenceTokenCount) {
    return baseCbw *
           (1.0f + 0.3f * std::log2(static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount)));
  }
  return baseCbw;
}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
  std::shared_ptr<const CtcTokenizer> tokenizer =
      ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
  return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config, bool useBKTree,
                                       std::optional<BKTree> bkTree, std::int64_t bkTreeMaxDistance)
    : spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      useBKTree_(useBKTree),
      bkTree_(std::move(bkTree)),
      bkTreeMaxDistance_(bkTreeMaxDistance),
      config_(config) {
  termForms_.reserve(vocabulary_.terms.size());
  termFormTexts_.reserve(vocabulary_.terms.size());
  // Both vectors get one entry per term, in vocabulary order, and each text sits at the same
  // position as its form; formsOf and formTextsOf depend on this shared indexing. vocabulary_ must
  // already be initialized, since a term's forms also draw on the aliases of other terms with the
  // same text.
  for (const CustomVocabularyTerm& term : vocabulary_.terms) {
    termForms_.push_back(buildNormalizedForms(term));
    std::vector<SimilarityText>& texts = termFormTexts_.emplace_back();
    for (const NormalizedForm& form : termForms_.back()) texts.emplace_back(form.normalized);
  }
  vocabularyNormalizedSet_ = buildVocabularyNormalizedSet();
}

// Works on a full copy, so the rescorer it is called on keeps its own mode; the tokenizer is
// shared between the two.
VocabularyRescorer VocabularyRescorer::withDebugMode(bool debugMode) const {
  VocabularyRescorer rescorer = *this;
  rescorer.debugMode_ = debugMode;
  return rescorer;
}

// Makes one pass with a single open word, which is emitted when the next one starts or the tokens
// end. For example "▁he", "llo", "<blank>", "▁world" gives "hello" with range [0, 2) and "world"
// with [3, 4). With the blank between "▁he" and "llo", "hello" has no range.
std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
  std::vector<WordTiming> words;
  struct Current {
    std::string text;
    double startTime = 0;
    double endTime = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool rangeKnown = true;
  } current;
  // Emits the open word without resetting it, so the caller must overwrite it or stop. A word that
  // is blank after trimming is dropped, which also makes the call before the first word harmless.
  const auto close = [&] {
    std::string trimmed = pieceText::trimHorizontalWhitespace(current.text);
    if (!trimmed.empty()) {
      words.push_back({std::move(trimmed), current.startTime, current.endTime,
                       current.rangeKnown ? std::optional(IndexRange{current.first, current.last + 1}) : std::nullopt});
    }
  };
  bool skippedSinceKept = false;
  for (std::size_t i = 0; i < tokenTimings.size(); ++i) {
    const TokenTiming& token = tokenTimings[i];
    if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
      skippedSinceKept = true;
      continue;
    }
    const auto index = static_cast<std::int64_t>(i);
    // A token without a marker still starts a word when nothing has been collected: at the very
    // beginning, or after a bare "▁" whose stripped text is empty. In that second case the word
    // takes its start time and index from this token, not from the marker.
    if (!isWordBoundary(token.token) && !current.text.empty()) {
      current.text += token.token;
      current.endTime = token.endTime;
      current.last = index;
      // A contiguous range would take in the skipped token, so the range is given up for the rest
      // of this word.
      if (skippedSinceKept) current.rangeKnown = false;
    } else {
      close();
      // Starts with a known range whatever was skipped before, because a gap between two words
      // lies outside both ranges.
      current = {stripWordBoundaryPrefix(token.token), token.startTime, token.endTime, index, index, true};
    }
    skippedSinceKept = false;
  }
  // No later boundary closes the last word.
  close();
  return words;
}

}  // namespace corvane
