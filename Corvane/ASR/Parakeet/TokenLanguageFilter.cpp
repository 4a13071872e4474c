/*
 * Swaps a decoded token for another of the joint model's top-K candidates when its piece is in the
 * wrong script or on a fixed blocklist. The label and its score are edited in place, and both stay
 * as they were when no candidate qualifies. The new score is a softmax over the delivered top-K
 * logits alone, so it is relative to those candidates and not to the whole vocabulary. Nothing is
 * carried from one call to the next.
 */
#include "Corvane/ASR/Parakeet/TokenLanguageFilter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {
namespace {

bool isAsciiLetter(int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Digits, spaces and ASCII punctuation pass for each of the three scripts, ASCII letters only for
// Latin: '3' (0x33) fits Cyrillic, 'a' (0x61) does not.
bool allowed(int32_t c, Script script) {
  switch (script) {
    case Script::latin:
      return (c >= 0x20 && c <= 0x7F) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x300 && c <= 0x36F) ||
             (c >= 0x1E00 && c <= 0x1EFF);
    case Script::cyrillic:
      return (c >= 0x400 && c <= 0x4FF) || (c >= 0x20 && c <= 0x7F && !isAsciiLetter(c));
    case Script::greek:
      return (c >= 0x300 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF) ||
             (c >= 0x20 && c <= 0x7F && !isAsciiLetter(c));
  }
  return false;
}

const std::string* pieceFor(const AsrVocabulary& vocabulary, int id) {
  auto found = vocabulary.find(id);
  return found == vocabulary.end() ? nullptr : &found->second;
}

}  // namespace

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
  bool ok = true;
  // `ok` holds the verdict on the last scalar visited, so the callback returns it to end the walk
  // at the first failure; otherwise a later good scalar would hide it.
  pieceText::forEachScalar(text, [&](int32_t c, int32_t, int32_t) {
    ok = allowed(c, script);
    return ok;
  });
  return ok;
}

std::optional<TokenLanguageFilter::Candidate> TokenLanguageFilter::filterTopK(std::span<const int> topKIds,
                                                                              std::span<const float> topKLogits,
                                                                              const AsrVocabulary& vocabulary,
                                                                              Script preferredScript) {
  size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return std::nullopt;
  std::optional<size_t> best;
  for (size_t i = 0; i < n; ++i) {
    if (vocabulary.empty()) continue;
    const std::string* piece = pieceFor(vocabulary, topKIds[i]);
    if (piece == nullptr) continue;
    // A piece that is nothing but a word boundary becomes empty here and counts as neutral, so it
    // can win for any script.
    std::string text = pieceText::removeWordBoundary(*piece);
    if (!text.empty() && !matches(text, preferredScript)) continue;
    if (!best || topKLogits[i] > topKLogits[*best]) best = i;
  }
  if (!best) return std::nullopt;
  int id = topKIds[*best];
  // Subtracting the maximum keeps the largest exponential at 1, so it cannot overflow. Logits 100
  // and 99 give a sum of 1 + 0.368, hence 0.731 and 0.269. Rejected candidates stay in the sum, so
  // a replacement far below the rejected label gets a low score.
  float m = *std::max_element(topKLogits.begin(), topKLogits.begin() + static_cast<std::ptrdiff_t>(n));
  if (!std::isfinite(m)) return Candidate{id, 0};
  float sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::exp(topKLogits[i] - m);
  // The negated comparison also catches a NaN sum, which a NaN logit would cause.
  if (!(sum > 0)) return Candidate{id, 0};
  float probability = std::exp(topKLogits[*best] - m) / sum;
  probability = std::min(probability, 1.0f);
  if (!(probability >= 0)) probability = 0;
  return Candidate{id, probability};
}

void TokenLanguageFilter::tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                              const std::optional<std::vector<float>>& topKLogits,
                                              std::optional<Language> language, const AsrVocabulary* vocabulary,
                                              int blankId) {
  if (label == blankId || !language || vocabulary == nullptr || !topKIds || !topKLogits) return;
  if (topKIds->empty() || vocabulary->empty()) return;
  const std::string* piece = pieceFor(*vocabulary, label);
  if (piece == nullptr) return;
  std::string text = pieceText::removeWordBoundary(*piece);
  Script wanted = script(*language);
  if (text.empty() || matches(text, wanted)) return;
  // The label itself has just failed the script test, so filterTopK cannot hand it back.
  auto candidate = filterTopK(*topKIds, *topKLogits, *vocabulary, wanted);
  if (!candidate) return;
  label = candidate->tokenId;
  score = std::isfinite(candidate->probability) ? std::clamp(candidate->probability, 0.0f, 1.0f) : 0.0f;
}

void TokenLanguageFilter::applyEnglishBlocklist(int& label, float& score, std::span<const int> topKIds,
                                                std::span<const float> topKLogits, const AsrVocabulary& vocabulary,
                                                int blankId) {
  const auto& blocklist = englishBlocklistIds();
  if (label == blankId || !blocklist.contains(label)) return;
  size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return;
  std::optional<size_t> best;
  for (size_t i = 0; i < n; ++i) {
    int id = topKIds[i];
    if (id == blankId || blocklist.contains(id) || vocabulary.empty()) continue;
    const std::string* piece = pieceFor(vocabulary, id);
    if (piece == nullptr) continue;
    std::string text = pieceText::removeWordBoundary(*piece);
    if (!text.empty() && !matches(text, Script::latin)) continue;
    if (!best || topKLogits[i] > topKLogits[*best]) best = i;
  }
  if (!best) return;
  label = topKIds[*best];
  // Renormalised over every logit delivered, not only the first n.
  float m = *std::max_element(topKLogits.begin(), topKLogits.end());
  float sum = 0;
  for (float logit : topKLogits) sum += std::exp(logit - m);
  // `best` is below n and so inside the logits; a NaN sum fails the comparison and gives 0.
  score = sum > 0 ? std::exp(topKLogits[*best] - m) / sum : 0.0f;
}

const std::unordered_set<int>& TokenLanguageFilter::englishBlocklistIds() {
  // The ids belong to one vocabulary and have to change with it. The set is built once, on the
  // first call, which the language makes thread-safe.
  static const std::unordered_set<int> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                           5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                           4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                           547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
  return ids;
}

}  // namespace corvane
