/*
 * Spots the vocabulary's terms in the audio, then edits the transcript's words so that the terms
 * it lacks appear. Detections are first reduced to one best hit per term, and the hits are sorted
 * with the longest terms in front. Each hit then works on the same word list, so an earlier edit
 * changes what later hits find. A hit already in the text is skipped; otherwise it overwrites a
 * run of as many words as it has, or is inserted at a place estimated from its start time.
 */
#include "Corvane/ASR/Canary/CanaryKeywordBooster.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane {

namespace {

constexpr float loadedMaxSimilarity = 0.97f;

// Splits at the space character only, so tabs and line breaks stay inside words. Runs of spaces
// yield no empty words: "a  b " gives "a" and "b", and an empty text gives an empty list.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::size_t position = 0;
  while (position <= text.size()) {
    const std::size_t space = text.find(' ', position);
    const std::size_t end = space == std::string::npos ? text.size() : space;
    if (end > position) words.push_back(text.substr(position, end - position));
    if (space == std::string::npos) break;
    position = space + 1;
  }
  return words;
}

// The caller keeps first + count within the list, since the indices are not checked. A count of 0
// gives an empty string.
std::string joined(const std::vector<std::string>& words, std::size_t first, std::size_t count) {
  std::string text;
  for (std::size_t i = first; i < first + count; ++i) text += (i == first ? "" : " ") + words[i];
  return text;
}

// Lower-cased, every Unicode punctuation character removed.
std::string withoutPunctuation(const std::string& window) {
  std::string result;
  const std::string lowered = IcuStrings::lowercased(window);
  pieceText::forEachScalar(lowered, [&](UChar32 c, int32_t from, int32_t to) {
    // Only the punctuation categories go, so "e-mail," becomes "email" while symbols such as "+"
    // stay. A negative value is no character to classify, and its bytes are copied unchanged.
    if (c < 0 || (U_GET_GC_MASK(c) & U_GC_P_MASK) == 0) {
      result.append(lowered, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    return true;
  });
  return result;
}

// Unicode scalar order after canonical composition.
std::u32string scalarKey(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString unicode = IcuStrings::fromUtf8(text);
  // When the normalizer is unavailable or fails, the key is built from the text as it came, so
  // sorting still works.
  if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
    icu::UnicodeString normalized = nfc->normalize(unicode, status);
    if (U_SUCCESS(status)) unicode = normalized;
  }
  std::u32string key;
  for (int32_t i = 0; i < unicode.length();) {
    const UChar32 c = unicode.char32At(i);
    key.push_back(static_cast<char32_t>(c));
    // A character outside the basic plane takes two UTF-16 units and must advance by 2, or its
    // second half would become a key element of its own.
    i += U16_LENGTH(c);
  }
  return key;
}

struct Hit {
  CustomVocabularyTerm term;
  float score;
  double startTime;
};

}  // namespace

CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer,
                                           float minScore, float minSimilarity, float maxSimilarity, bool insertOnMiss,
                                           float insertScoreFloor)
    : spotter_(std::move(spotter)),
      tokenizer_(std::move(tokenizer)),
      minScore_(minScore),
      minSimilarity_(minSimilarity),
      maxSimilarity_(maxSimilarity),
      insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {}

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
  CtcModels models =
      CtcModels::load(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false), CtcModelVariant::ctc110m);
  auto tokenizer = CtcTokenizer::load();
  // The blank follows the model's vocabulary (1024 for the 110M model).
  const int blankId = static_cast<int>(models.vocabulary.size());
  // The models are moved into the spotter here, so the blank id has to be read from their
  // vocabulary beforehand.
  return {CtcKeywordSpotter(std::move(models), blankId),
          std::move(tokenizer),
          minScore,
          minSimilarity,
          loadedMaxSimilarity,
          insertOnMiss,
          insertScoreFloor};
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
  // Copying the whole context keeps its other settings; only the terms are rebuilt.
  CustomVocabularyContext prepared = vocabulary;
  prepared.terms.clear();
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    // An empty id list counts as none. Such a term is encoded from its own text, while ids
    // supplied by the caller are kept as they are.
    if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
      prepared.terms.push_back(term);
    } else {
      prepared.terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, tokenizer_->encode(term.text));
    }
  }
  return prepared;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         std::span<const float> audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
  const SpotKeywordsResult spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore_);
  // The best detection per term, terms in the order first detected.
  std::vector<Hit> hits;
  for (const KeywordDetection& detection : spotted.detections) {
    if (detection.score < minScore_) continue;
    // Terms are matched by lower-cased text, so spellings that differ only in case share one hit.
    // A later detection must score strictly higher to replace the stored one, and the hit keeps
    // its place in the list.
    auto existing = std::find_if(hits.begin(), hits.end(), [&](const Hit& hit) {
      return hit.term.textLowercased == detection.term.textLowercased;
    });
    if (existing == hits.end()) {
      hits.push_back({detection.term, detection.score, detection.startTime});
    } else if (detection.score > existing->score) {
      *existing = {detection.term, detection.score, detection.startTime};
    }
  }
  // The result starts as the untouched transcript, which is what a call without hits returns,
  // spacing included. The detected list names every hit, even those that later change nothing.
  Result result{transcript, {}, {}};
  for (const Hit& hit : hits) result.detected.push_back(hit.term.text);
  std::sort(result.detected.begin(), result.detected.end(),
            [](const std::string& a, const std::string& b) { return scalarKey(a) < scalarKey(b); });
  if (hits.empty()) return result;

  std::vector<std::string> words = wordsOf(transcript);
  // The floor of one millisecond keeps the division by the duration below defined when the audio
  // is empty.
  const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
  // Longer terms go first so that a short term contained in one is then found in the text and
  // skipped: once "new york city" is placed, "york" needs no edit. Equal word counts go by score,
  // and full ties keep detection order.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    const std::size_t wordsA = wordsOf(a.term.text).size(), wordsB = wordsOf(b.term.text).size();
    if (wordsA != wordsB) return wordsA > wordsB;
    return a.score > b.score;
  });

  for (const Hit& hit : hits) {
    // The text is rebuilt from the current words for each hit, so terms placed by earlier hits
    // count as present.
    if (IcuStrings::lowercased(joined(words, 0, words.size())).find(hit.term.textLowercased) != std::string::npos) {
      continue;
    }
    const std::vector<std::string> termWords = wordsOf(hit.term.text);
    const std::size_t span = std::max<std::size_t>(termWords.size(), 1);
    if (words.size() >= span) {
      float bestSimilarity = 0;
      std::optional<std::size_t> bestStart;
      // A three-word term against ten words tries starts 0 to 7. The comparison below is strict,
      // so the earliest of equally similar windows wins, and a similarity of 0 selects none.
      for (std::size_t start = 0; start + span <= words.size(); ++start) {
        const float similarity = VocabularyRescorer::stringSimilarity(withoutPunctuation(joined(words, start, span)),
                                                                      hit.term.textLowercased);
        if (similarity > bestSimilarity) {
          bestSimilarity = similarity;
          bestStart = start;
        }
      }
      // The lower limit is inclusive and the upper one exclusive. When no window qualifies, the
      // words stay as they are and the hit goes on to the insertion test.
      if (bestStart && bestSimilarity >= minSimilarity_ && bestSimilarity < maxSimilarity_) {
        const auto at = words.begin() + static_cast<std::ptrdiff_t>(*bestStart);
        words.erase(at, at + static_cast<std::ptrdiff_t>(span));
        // The erase invalidates the iterator, so the insertion point is computed again from the
        // index.
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestStart), termWords.begin(), termWords.end());
        result.applied.push_back(hit.term.text);
        continue;
      }
    }
    if (insertOnMiss_ && hit.score >= insertScoreFloor_ && !words.empty()) {
      // The position assumes words spread evenly over the audio: a start at 3 s of 10 s among 20
      // words gives 0.3 * 20 = 6, so the term goes before the word at index 6. The clamp keeps
      // times outside the audio at the first or last position.
      const double fraction = std::clamp(hit.startTime / duration, 0.0, 1.0);
      const auto position =
          std::min(static_cast<std::size_t>(std::round(fraction * static_cast<double>(words.size()))), words.size());
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
      result.applied.push_back(hit.term.text);
    }
  }
  result.text = joined(words, 0, words.size());
  return result;
}

}  // namespace corvane
