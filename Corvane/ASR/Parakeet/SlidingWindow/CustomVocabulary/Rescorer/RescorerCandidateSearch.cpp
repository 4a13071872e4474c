/*
 * Proposes spans of a transcript that may be misheard vocabulary terms, judged by text similarity,
 * and hands each to the caller's `evaluate`. The constructor normalizes words, spans and compounds
 * once, and the three const passes only read that shared state, so none depends on another having
 * run. Each pass picks a span, drops it if it already reads as the term or as a form of another
 * term, takes its similarity to the term and applies a threshold before `makeCandidate` packs the
 * result. The prepared vectors are indexed by word position, so the borrowed word list must stay
 * unchanged while the search lives.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerCandidateSearch.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <span>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

namespace {

using Rescorer = VocabularyRescorer;

// The smallest similarity a multi-word span or a compound must reach.
constexpr float multiWordFloor = 0.55f;
// A compound is tried only when no single word of it already looks like the term.
constexpr float compoundBlockingSimilarity = 0.9f;
// The score limit given to the keyword spotter in the rescue pass. The text similarity floors
// applied there are a separate, second test.
constexpr float spotterRescueMinScore = -10.0f;

// Joins the words as transcribed, not their normalized forms, with single spaces. There is no
// bounds check: `first + count` must not exceed the number of words.
std::string joinedWords(const std::vector<Rescorer::WordTiming>& words, std::int64_t first, std::int64_t count) {
  std::string text;
  for (std::int64_t i = first; i < first + count; ++i) {
    if (i > first) text += ' ';
    text += words[static_cast<std::size_t>(i)].word;
  }
  return text;
}

// Lists consecutive positions: first 3 and count 2 give {3, 4}.
std::vector<std::int64_t> spanIndices(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> indices(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) indices[static_cast<std::size_t>(i)] = first + i;
  return indices;
}

// The choice goes by presence, not by content: a present but empty `ctcTokenIds` gives null
// without a look at `tokenIds`. The pointer refers into the term, so it must not outlive it.
// Callers skip a term with null, as a candidate cannot be built without tokens.
const std::vector<int>* tokensOf(const CustomVocabularyTerm& term) {
  const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
  return tokens && !tokens->empty() ? &*tokens : nullptr;
}

// The form most similar to a text (the first on ties); a form at similarity 0 is never best.
struct BestForm {
  float similarity = 0;
  // Borrowed from the caller's form list; null as long as no form scored above 0.
  const Rescorer::NormalizedForm* form = nullptr;
  std::optional<std::string> alias() const { return form ? form->matchedAlias : std::nullopt; }
};

// Both pointers are borrowed, so the form and text vectors must outlive this and must not grow
// once it is made.
struct PreparedForm {
  const Rescorer::NormalizedForm* form;
  const SimilarityText* text;
};

// With a `floor`, similarities below it are only known to be below it: the best form is
// right when its similarity reaches the floor.
BestForm bestForm(const SimilarityText& text, const std::vector<PreparedForm>& forms,
                  float floor = -std::numeric_limits<float>::infinity()) {
  BestForm best;
  for (const PreparedForm& candidate : forms) {
    // A result below the floor may be inexact, so callers must reject on a threshold no lower than
    // the floor they passed.
    const float similarity = text.similarity(*candidate.text, floor);
    // The strict comparison against a start of 0 is what keeps the first form on ties and leaves a
    // form at 0 unmatched.
    if (similarity > best.similarity) best = {similarity, candidate.form};
  }
  return best;
}

// The forms of one word count class: multi-word ones, or single words.
std::vector<PreparedForm> prepared(const std::vector<Rescorer::NormalizedForm>& forms,
                                   const std::vector<SimilarityText>& texts, bool multiWord) {
  std::vector<PreparedForm> result;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // The two lists run in parallel: `texts[i]` is the prepared text of `forms[i]`.
    if ((forms[i].wordCount > 1) == multiWord) result.push_back({&forms[i], &texts[i]});
  }
  return result;
}

bool containsForm(const std::vector<Rescorer::NormalizedForm>& forms, const std::string& normalized) {
  return std::any_of(forms.begin(), forms.end(),
                     [&](const Rescorer::NormalizedForm& form) { return form.normalized == normalized; });
}

// Expects a count of at least 1 and a span inside the transcript, because the end time is read
// from word `first + count - 1`.
Rescorer::CTCMatchCandidate makeCandidate(Rescorer::CandidateOrigin origin,
                                          const std::vector<Rescorer::WordTiming>& words, std::int64_t first,
                                          std::int64_t count, const CustomVocabularyTerm& term,
                                          std::optional<std::string> alias, const std::vector<int>& tokens,
                                          float similarity) {
  std::vector<std::int64_t> indices = spanIndices(first, count);
  // Taken before the indices are moved into the candidate below.
  std::optional<Rescorer::IndexRange> range = Rescorer::tokenRange(indices, words);
  return {origin,
          joinedWords(words, first, count),
          term.text,
          std::move(alias),
          tokens,
          similarity,
          count,
          std::move(indices),
          range,
          words[static_cast<std::size_t>(first)].startTime,
          words[static_cast<std::size_t>(first + count - 1)].endTime};
}

}  // namespace

// Does the normalizing up front because the term-centric pass compares the same spans with every
// term; repeating it there would multiply the cost by the number of terms.
RescorerCandidateSearch::RescorerCandidateSearch(const VocabularyRescorer& rescorer,
                                                 const std::vector<WordTiming>& words)
    : rescorer_(rescorer), diagnostics_(rescorer.diagnostics()), words_(words) {
  const std::size_t count = words.size();
  normalizedWords_.reserve(count);
  wordTexts_.reserve(count);
  for (const WordTiming& word : words) {
    normalizedWords_.push_back(VocabularyRescorer::normalizeForSimilarity(word.word));
    wordTexts_.emplace_back(normalizedWords_.back());
    wordInVocabulary_.push_back(rescorer_.vocabularyNormalizedSet_.contains(normalizedWords_.back()));
  }
  // What the term-centric pass compares with every term: spans and compounds.
  for (std::size_t length = 2; length <= longestSpan; ++length) {
    // Every length gets its entry, even when the transcript is too short for it, so that
    // `spans_[length - 2]` exists: two-word spans are at 0, four-word spans at 2.
    std::vector<SpanText>& spans = spans_.emplace_back();
    // Written as a sum because `count - length` would wrap around in unsigned arithmetic for a
    // short transcript. With five words and length 4, `first` takes 0 and 1.
    for (std::size_t first = 0; first + length <= count; ++first) {
      std::string normalized = VocabularyRescorer::normalizeForSimilarity(
          joinedWords(words, static_cast<std::int64_t>(first), static_cast<std::int64_t>(length)));
      // Looked up before the text is moved into the span on the next line.
      const bool inVocabulary = rescorer_.vocabularyNormalizedSet_.contains(normalized);
      spans.push_back({SimilarityText(std::move(normalized)), inVocabulary});
    }
  }
  // Sized to the full word count so that a word position is a valid index. The slots at the end
  // that have no following words stay default-made, and `singleWordSpans` checks for neighbours
  // before it reads one.
  compoundsOfTwo_.resize(count);
  compoundsOfThree_.resize(count);
  for (std::size_t p = 0; p + 1 < count; ++p) {
    // Joined without a space, so that a term heard as two words can match a single-word form:
    // "new" and "ton" become "newton".
    compoundsOfTwo_[p] = SimilarityText(normalizedWords_[p] + normalizedWords_[p + 1]);
    if (p + 2 < count) {
      compoundsOfThree_[p] = SimilarityText(normalizedWords_[p] + normalizedWords_[p + 1] + normalizedWords_[p + 2]);
    }
  }
}

// A text that is a form of both this term and another one does not count as belonging to another,
// so the term may still claim it.
bool RescorerCandidateSearch::belongsToAnotherTerm(const std::string& normalized,
                                                   const std::vector<VocabularyRescorer::NormalizedForm>& forms) const {
  return rescorer_.vocabularyNormalizedSet_.contains(normalized) && !containsForm(forms, normalized);
}

float RescorerCandidateSearch::similarityFloor(float threshold) const {
  // The debug mode writes what sub-threshold comparisons decide, so it computes them all.
  return diagnostics_.enabled() ? -std::numeric_limits<float>::infinity() : threshold;
}

std::optional<float> RescorerCandidateSearch::spanThreshold(std::size_t first, std::size_t length,
                                                            const std::string& termText, float similarity,
                                                            float termThreshold) const {
  if (length == 1) {
    const std::string& word = normalizedWords_[first];
    // The similarity matters only to this rule for single words; longer spans are judged by the
    // fixed floors below.
    const float threshold = rescorer_.checkLengthRatioRules(word, termText, similarity, termThreshold);
    // For a stopword the result is empty rather than a high number, so even a perfect similarity
    // cannot pass.
    if (!VocabularyRescorer::isStopword(word)) return threshold;
    diagnostics_.stopword(word, termText);
    return std::nullopt;
  }
  // The floor only raises: a term threshold of 0.52 becomes 0.55 here, while 0.7 stays 0.7.
  float threshold = std::max(termThreshold, multiWordFloor);
  const auto span = std::span(normalizedWords_).subspan(first, length);
  // One stopword anywhere in the span is enough to raise the threshold, and the maximum keeps a
  // stricter term threshold in force.
  if (std::any_of(span.begin(), span.end(), VocabularyRescorer::isMultiWordStopword)) {
    threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity);
    diagnostics_.stopwordSpan({span.begin(), span.end()}, threshold);
  }
  return threshold;
}

// Applies the checks that concern the term as a whole once, then runs the multi-word and the
// single-word comparison. Both may propose overlapping spans for the same term; nothing is
// arbitrated here.
void RescorerCandidateSearch::termCentric(float minSimilarity, const Evaluate& evaluate) const {
  const CustomVocabularyContext& vocabulary = rescorer_.vocabulary();
  for (std::size_t termIndex = 0; termIndex < vocabulary.terms.size(); ++termIndex) {
    const CustomVocabularyTerm& term = vocabulary.terms[termIndex];
    const int characters = StringUtils::characterCount(term.text);
    if (characters < vocabulary.minTermLength) {
      diagnostics_.termTooShort(term.text, characters, vocabulary.minTermLength);
      continue;
    }
    // Both passes below dereference `tokensOf(term)` without a test of their own and rely on this
    // one.
    if (!tokensOf(term) || rescorer_.formsOf(termIndex).empty()) continue;
    // A term's own threshold replaces the caller's, even when it is lower.
    const float termThreshold = term.minSimilarity.value_or(minSimilarity);
    multiWordSpans(termIndex, termThreshold, evaluate);
    singleWordSpans(termIndex, termThreshold, evaluate);
  }
}

// Every span of two to four words (at least the shortest and at most one more than the
// longest multi-word form) against the term's multi-word forms.
void RescorerCandidateSearch::multiWordSpans(std::size_t termIndex, float termThreshold,
                                             const Evaluate& evaluate) const {
  const CustomVocabularyTerm& term = rescorer_.vocabulary().terms[termIndex];
  const auto& forms = rescorer_.formsOf(termIndex);
  const std::vector<PreparedForm> multiForms = prepared(forms, rescorer_.formTextsOf(termIndex), true);
  if (multiForms.empty()) return;
  const std::string canonical = VocabularyRescorer::normalizeForSimilarity(term.text);
  // The extreme start values are always replaced, since there is at least one multi-word form at
  // this point.
  std::int64_t fewest = std::numeric_limits<std::int64_t>::max(), most = 0;
  for (const PreparedForm& form : multiForms) {
    fewest = std::min(fewest, form.form->wordCount);
    most = std::max(most, form.form->wordCount);
  }
  const auto wordCount = static_cast<std::int64_t>(words_.size());
  const std::int64_t shortest = std::max<std::int64_t>(2, fewest);
  // Forms of two and three words give lengths 2 to 4. If the shortest form has five words,
  // `shortest` is 5 and `longest` at most 4, so the loop does not run.
  const std::int64_t longest = std::min({most + 1, static_cast<std::int64_t>(longestSpan), wordCount});
  const float threshold = std::max(termThreshold, multiWordFloor);
  for (std::int64_t length = shortest; length <= longest; ++length) {
    for (std::int64_t start = 0; start + length <= wordCount; ++start) {
      const SpanText& span = spans_[static_cast<std::size_t>(length - 2)][static_cast<std::size_t>(start)];
      const std::string& normalized = span.text.text();
      // A span that already reads as the term needs no replacement. One that reads as an alias
      // goes on, so that the alias can be replaced with the term.
      if (normalized.empty() || normalized == canonical) continue;
      if (span.inVocabulary && !containsForm(forms, normalized)) {
        diagnostics_.phraseOfAnotherTerm(term.text, joinedWords(words_, start, length), true);
        continue;
      }
      // The floor is never above the threshold tested next, so a similarity that was only known to
      // be too low is rejected there.
      const BestForm best = bestForm(span.text, multiForms, similarityFloor(threshold));
      if (best.similarity < threshold) continue;
      evaluate(makeCandidate(VocabularyRescorer::CandidateOrigin::termCentricMultiWord, words_, start, length, term,
                             best.alias(), *tokensOf(term), best.similarity));
    }
  }
}

// Each word against the term's single-word forms, and the word joined with the next one
// or two when that compound looks more like the term.
void RescorerCandidateSearch::singleWordSpans(std::size_t termIndex, float termThreshold,
                                              const Evaluate& evaluate) const {
  const CustomVocabularyTerm& term = rescorer_.vocabulary().terms[termIndex];
  const auto& forms = rescorer_.formsOf(termIndex);
  const std::vector<PreparedForm> singleForms = prepared(forms, rescorer_.formTextsOf(termIndex), false);
  if (singleForms.empty()) return;
  const std::string canonical = VocabularyRescorer::normalizeForSimilarity(term.text);
  const int termLength = StringUtils::characterCount(term.text);
  // Tells whether a neighbouring word is at 0.9 or more by itself. Such a word is a match at its
  // own position, and a compound would swallow it together with the word before.
  const auto nearlyTheTerm = [&](const SimilarityText& word) {
    return std::any_of(singleForms.begin(), singleForms.end(), [&](const PreparedForm& form) {
      return word.similarity(*form.text, compoundBlockingSimilarity) >= compoundBlockingSimilarity;
    });
  };
  // Every threshold a span must reach is at least the term's own.
  const float floor = similarityFloor(termThreshold);
  for (std::size_t p = 0; p < normalizedWords_.size(); ++p) {
    const std::string& word = normalizedWords_[p];
    if (word.empty() || word == canonical) continue;
    if (wordInVocabulary_[p] && !containsForm(forms, word)) {
      diagnostics_.wordOfAnotherTerm(term.text, words_[p].word);
      continue;
    }
    BestForm best = bestForm(wordTexts_[p], singleForms, floor);
    std::size_t spanLength = 1;
    // A word that normalizes to nothing ends the compound: the word before it cannot be joined
    // across it.
    const bool hasNext = p + 1 < normalizedWords_.size() && !normalizedWords_[p + 1].empty();
    const bool hasAfter = hasNext && p + 2 < normalizedWords_.size() && !normalizedWords_[p + 2].empty();
    const auto tryCompound = [&](const SimilarityText& compound, std::size_t length) {
      const BestForm found = bestForm(compound, singleForms, floor);
      // Only a strictly better compound wins, so on ties the shorter span is kept and fewer words
      // are replaced.
      if (found.similarity > best.similarity) {
        best = found;
        spanLength = length;
      }
    };
    // The term must be long enough to have been split: four characters or more for two words,
    // eight or more for three. A six-character term such as "newton" is tried against two words
    // but never three.
    if (hasNext && termLength >= 4 && !nearlyTheTerm(wordTexts_[p + 1])) tryCompound(compoundsOfTwo_[p], 2);
    if (hasAfter && termLength > 7 && !nearlyTheTerm(wordTexts_[p + 1]) && !nearlyTheTerm(wordTexts_[p + 2])) {
      tryCompound(compoundsOfThree_[p], 3);
    }
    // The winning span decides the rule: a single word gets the stopword and length checks, a
    // compound the multi-word floor. So each position yields at most one candidate per term.
    const std::optional<float> threshold = spanThreshold(p, spanLength, term.text, best.similarity, termThreshold);
    if (!threshold || best.similarity < *threshold) continue;
    evaluate(makeCandidate(VocabularyRescorer::CandidateOrigin::termCentricSingleWord, words_,
                           static_cast<std::int64_t>(p), static_cast<std::int64_t>(spanLength), term, best.alias(),
                           *tokensOf(term), best.similarity));
  }
}

// Goes from words to terms: each non-empty word and its followers are looked up through the
// rescorer, and each match is then held to the same threshold rules as a single word or compound.
void RescorerCandidateSearch::wordCentric(float minSimilarity, const Evaluate& evaluate) const {
  const CustomVocabularyContext& vocabulary = rescorer_.vocabulary();
  float searchFloor = minSimilarity;
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    // The search must reach down to the most lenient term. With a default of 0.52 and terms at 0.4
    // and 0.7 it searches from 0.4, and `spanThreshold` later applies each term's own limit.
    searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));
  }
  for (std::size_t p = 0; p < normalizedWords_.size(); ++p) {
    const std::string& word = normalizedWords_[p];
    if (word.empty()) continue;
    std::vector<std::string> adjacent;
    // Up to three followers are offered, so a span has at most four words. It stops at the first
    // empty one, as a span must be unbroken.
    for (std::size_t next = p + 1; next < normalizedWords_.size() && next <= p + 3; ++next) {
      if (normalizedWords_[next].empty()) break;
      adjacent.push_back(normalizedWords_[next]);
    }
    const std::vector<VocabularyRescorer::CandidateMatch> matches =
        rescorer_.findCandidateTermsForWord(word, adjacent, minSimilarity, searchFloor);
    if (matches.empty()) continue;
    // The list serves the debug output alone, so it is not built otherwise.
    if (diagnostics_.enabled()) {
      std::vector<RescorerDiagnostics::TermMatch> listed;
      for (const auto& match : matches) listed.push_back({match.term.text, match.similarity, match.spanLength});
      diagnostics_.wordCandidates(words_[p].word, listed);
    }
    for (const auto& match : matches) {
      const CustomVocabularyTerm& term = match.term;
      const std::vector<int>* tokens = tokensOf(term);
      if (StringUtils::characterCount(term.text) < vocabulary.minTermLength || !tokens) continue;
      const auto length = static_cast<std::size_t>(match.spanLength);
      std::string spanNormalized = word;
      // Rebuilt from normalized words with spaces, so that it can be compared with the normalized
      // forms. The span length must stay within the followers offered above for this index to be
      // valid.
      for (std::size_t i = 1; i < length; ++i) spanNormalized += " " + normalizedWords_[p + i];
      if (spanNormalized == VocabularyRescorer::normalizeForSimilarity(term.text)) continue;
      if (belongsToAnotherTerm(spanNormalized, rescorer_.buildNormalizedForms(term))) {
        diagnostics_.phraseOfAnotherTerm(term.text, joinedWords(words_, static_cast<std::int64_t>(p), match.spanLength),
                                         false);
        continue;
      }
      const std::optional<float> threshold =
          spanThreshold(p, length, term.text, match.similarity, term.minSimilarity.value_or(minSimilarity));
      if (!threshold || match.similarity < *threshold) continue;
      // No alias is recorded for candidates of this pass.
      evaluate(makeCandidate(VocabularyRescorer::CandidateOrigin::wordCentric, words_, static_cast<std::int64_t>(p),
                             match.spanLength, term, std::nullopt, *tokens, match.similarity));
    }
  }
}

void RescorerCandidateSearch::spotterAnchored(const CtcFrames& logProbs, double frameDuration,
                                              const Evaluate& evaluate) const {
  const CustomVocabularyContext& vocabulary = rescorer_.vocabulary();
  std::vector<KeywordDetection> detections =
      rescorer_.spotter()
          .spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, spotterRescueMinScore)
          .detections;
  // Strongest first, so that the strongest detection claims a span key below. The stable sort
  // keeps the spotter's order among equal scores.
  std::stable_sort(detections.begin(), detections.end(),
                   [](const KeywordDetection& a, const KeywordDetection& b) { return a.score > b.score; });
  std::set<std::string> spanKeys;
  for (const KeywordDetection& detection : detections) {
    const CustomVocabularyTerm& term = detection.term;
    if (StringUtils::characterCount(term.text) < vocabulary.minTermLength) continue;
    const std::vector<std::int64_t> span =
        VocabularyRescorer::wordIndices(words_, detection.startTime, detection.endTime);
    // Detections that cover no word, or more than four, are dropped.
    if (span.empty() || span.size() > 4) continue;
    // The key is taken before the checks below: a skipped detection still blocks the
    // weaker detections of the same term on the same span.
    const std::string key =
        term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
    if (!spanKeys.insert(key).second) continue;

    const auto first = span.front();
    const auto count = static_cast<std::int64_t>(span.size());
    const std::string phrase = joinedWords(words_, first, count);
    const std::string normalized = VocabularyRescorer::normalizeForSimilarity(phrase);
    const std::vector<VocabularyRescorer::NormalizedForm> forms = rescorer_.buildNormalizedForms(term);
    // Stricter than the other passes: text that is a form of any term, this term's aliases
    // included, is left alone here.
    if (rescorer_.vocabularyNormalizedSet_.contains(normalized) || containsForm(forms, normalized) ||
        normalized == VocabularyRescorer::normalizeForSimilarity(term.text)) {
      continue;
    }
    const std::vector<int>* tokens = tokensOf(term);
    if (!tokens) continue;
    // The span is dropped only if all its words are stopwords; one other word is enough to keep
    // it.
    const bool allStopwords = std::all_of(span.begin(), span.end(), [&](std::int64_t index) {
      return VocabularyRescorer::isStopword(normalizedWords_[static_cast<std::size_t>(index)]);
    });
    if (allStopwords) continue;

    // Filled completely before pointers into it are taken below, because growth would move its
    // elements.
    std::vector<SimilarityText> formTexts;
    for (const auto& form : forms) formTexts.emplace_back(form.normalized);
    std::vector<PreparedForm> allForms;
    for (std::size_t i = 0; i < forms.size(); ++i) allForms.push_back({&forms[i], &formTexts[i]});
    // Forms of every word count compete here, and no floor is passed, so the similarity is exact
    // when it is logged below.
    const BestForm best = bestForm(SimilarityText(normalized), allForms);
    const auto& config = rescorer_.config();
    // The floor depends on whether the span is one word or several. A term's own threshold can
    // only raise it, as an absent one counts as 0.
    const float floor =
        std::max(count == 1 ? config.spotterRescueMinSimilarity : config.spotterRescueMultiWordMinSimilarity,
                 term.minSimilarity.value_or(0.0f));
    if (best.similarity < floor) {
      diagnostics_.rescueBelowFloor(term.text, phrase, best.similarity, floor, span.size());
      continue;
    }
    // The answer of `evaluate` is used only for the log; acceptance itself is the caller's matter.
    if (evaluate(makeCandidate(VocabularyRescorer::CandidateOrigin::spotterRescue, words_, first, count, term,
                               best.alias(), *tokens, best.similarity))) {
      diagnostics_.rescueAccepted(phrase, term.text, detection.score, best.similarity);
    }
  }
}

}  // namespace corvane
