/*
 * Joins token lists from overlapping chunks into one. mergeChunks looks for tokens both sides
 * agree on in the overlap, first as one unbroken run and then as a common subsequence, and splices
 * along them; with too little to go on it cuts at the middle of the overlap. The tables of
 * splice-safe ids and case variants are built from the vocabulary beforehand and passed in, and
 * both are optional. collapseSeamWordDuplicates works on a token list by grouping it into words.
 * Nothing is stored between calls except the overlap length.
 */
#include "Corvane/ASR/Parakeet/ChunkMerging.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <string>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/SequenceMatcher.hpp"
#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane {
namespace {

using chunkUnits::frameSeconds;

// A token of the overlap with its position in the full list, so that a match found in the overlap
// can be mapped back for splicing. Times are in seconds.
struct IndexedToken {
  size_t index;
  ChunkToken token;
  double start;
  double end;
};

bool isSafe(const ChunkToken& token, const SpliceSafeTokenIds& safe) { return safe.contains(token.token); }

// Ids that differ still count as equal when both map to the same canonical id. An id missing from
// the map matches only itself.
bool sameToken(int64_t a, int64_t b, const std::optional<CaseVariantIds>& caseIds) {
  if (a == b) return true;
  if (!caseIds) return false;
  auto left = caseIds->find(a);
  auto right = caseIds->find(b);
  return left != caseIds->end() && right != caseIds->end() && left->second == right->second;
}

void append(std::vector<ChunkToken>& out, const std::vector<ChunkToken>& from, size_t begin, size_t end) {
  if (begin < end)
    out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
               from.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<ChunkToken> mergeByMidpoint(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                        double leftEndTime, double rightStartTime, double frameDuration,
                                        const std::optional<SpliceSafeTokenIds>& safe) {
  // If the left list ends at 10 s and the right one starts at 8 s, the cut is at 9 s: left tokens
  // before it and right tokens from it on are kept. Both lists must be in time order, as only the
  // first token past the cut is looked for.
  double cutoff = (leftEndTime + rightStartTime) * 0.5;
  auto firstAtOrAfter = [&](const std::vector<ChunkToken>& tokens) {
    size_t i = 0;
    while (i < tokens.size() && static_cast<double>(tokens[i].timestamp) * frameDuration < cutoff) ++i;
    return i;
  };
  size_t i = firstAtOrAfter(left);
  size_t d = firstAtOrAfter(right);
  if (safe) {
    // The left side runs on past the cut to finish its current word. A cut before the first token
    // is left alone, since no word has been started.
    if (i > 0 && i < left.size()) {
      while (i < left.size() && !isSafe(left[i], *safe)) ++i;
    }
    // The right side skips ahead to its next word start so that no word fragment follows the join.
    // If there is none, the original cut stays, which keeps the remaining tokens instead of
    // dropping them.
    if (d < right.size()) {
      size_t moved = d;
      while (moved < right.size() && !isSafe(right[moved], *safe)) ++moved;
      if (moved < right.size()) d = moved;
    }
  }
  std::vector<ChunkToken> out;
  append(out, left, 0, i);
  append(out, right, d, right.size());
  return out;
}

// Position of the last splice-safe token at or before `endingAt`.
std::optional<size_t> wordInitialIndex(const std::vector<ChunkToken>& tokens, size_t endingAt,
                                       const SpliceSafeTokenIds& safe) {
  // Counts down with the test before the decrement, so index 0 is still examined and the unsigned
  // index never wraps inside the body. For endingAt 2 it tests 2, 1, 0.
  for (size_t i = endingAt + 1; i-- > 0;) {
    if (isSafe(tokens[i], safe)) return i;
  }
  return std::nullopt;
}

// Removes the last word (from its last splice-safe token on) of `tokens`.
bool popSeamWord(std::vector<ChunkToken>& tokens, const SpliceSafeTokenIds& safe) {
  if (tokens.empty()) return false;
  auto start = wordInitialIndex(tokens, tokens.size() - 1, safe);
  // Without a safe token the list is left unchanged, and the caller relies on that to go on with
  // its other way of finishing the word.
  if (!start) return false;
  tokens.resize(*start);
  return true;
}

// Needs at least one match, with positions rising on both sides. The result is the left list up to
// the first match, the matches with the gaps between them filled from one side, and then the right
// list's tail, joined at a word start where possible.
std::vector<ChunkToken> mergeUsingMatches(const std::vector<std::pair<size_t, size_t>>& matches,
                                          const std::vector<IndexedToken>& overlapLeft,
                                          const std::vector<IndexedToken>& overlapRight,
                                          const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                          const std::optional<SpliceSafeTokenIds>& safe) {
  std::vector<size_t> leftPositions;
  std::vector<size_t> rightPositions;
  for (const auto& [i, j] : matches) {
    leftPositions.push_back(overlapLeft[i].index);
    rightPositions.push_back(overlapRight[j].index);
  }
  std::vector<ChunkToken> out;
  append(out, left, 0, leftPositions[0]);
  for (size_t k = 0; k < matches.size(); ++k) {
    // An agreed token is taken from the left list, so its timestamp and its letter case come from
    // the earlier chunk.
    out.push_back(left[leftPositions[k]]);
    if (k + 1 == matches.size()) break;
    size_t gapLeft = leftPositions[k + 1] > leftPositions[k] + 1 ? leftPositions[k + 1] - leftPositions[k] - 1 : 0;
    size_t gapRight = rightPositions[k + 1] > rightPositions[k] + 1 ? rightPositions[k + 1] - rightPositions[k] - 1 : 0;
    // The side with more tokens between two matches fills the gap, and a tie goes to the left. For
    // left positions 4 and 7 and right positions 1 and 5 the gaps are 2 and 3, so right tokens 2
    // to 4 are used.
    if (gapRight > gapLeft) {
      append(out, right, rightPositions[k] + 1, rightPositions[k + 1]);
    } else {
      append(out, left, leftPositions[k] + 1, leftPositions[k + 1]);
    }
  }
  const size_t lastLeft = leftPositions.back();
  const size_t lastRight = rightPositions.back();
  const size_t a = lastRight + 1;
  if (a >= right.size()) return out;
  // If the first right token after the last match may start a splice, or no safe set is given, the
  // tail can follow directly.
  if (!safe || isSafe(right[a], *safe)) {
    append(out, right, a, right.size());
    return out;
  }
  // The later chunk's word runs across the last agreed token: take it whole from
  // the later chunk when both sides can be cut at a word start.
  if (auto b = wordInitialIndex(right, lastRight, *safe)) {
    // Say the right side reads "wor", "ld", "s" and the last match is "ld". The output drops its
    // last word from its own safe token on, and the right word is added from "wor", so no half of
    // the word appears twice.
    if (popSeamWord(out, *safe)) {
      append(out, right, *b, right.size());
      return out;
    }
  }
  // Otherwise finish the word from the earlier chunk.
  size_t leftEnd = lastLeft + 1;
  while (leftEnd < left.size() && !isSafe(left[leftEnd], *safe)) ++leftEnd;
  append(out, left, lastLeft + 1, leftEnd);
  size_t rightStart = a;
  while (rightStart < right.size() && !isSafe(right[rightStart], *safe)) ++rightStart;
  // The right side resumes at its next word start, as the left side has just supplied the end of
  // the broken word. Without one it resumes straight after the match, so its tail is not lost.
  append(out, right, rightStart < right.size() ? rightStart : a, right.size());
  return out;
}

const std::string& pieceOrEmpty(const AsrVocabulary& vocabulary, int64_t id) {
  // A static string lets the function return a reference for unknown ids too; a local one would
  // dangle.
  static const std::string empty;
  auto found = vocabulary.find(static_cast<int>(id));
  return found == vocabulary.end() ? empty : found->second;
}

}  // namespace

// Both lists must be in time order, because the last left token and the first right token are
// taken as the edges of the overlap.
std::vector<ChunkToken> ChunkMerging::mergeChunks(const std::vector<ChunkToken>& left,
                                                  const std::vector<ChunkToken>& right,
                                                  const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                                  const std::optional<CaseVariantIds>& caseVariantIds) const {
  if (left.empty()) return right;
  if (right.empty()) return left;
  const double leftEndTime = static_cast<double>(left.back().timestamp) * frameSeconds + frameSeconds;
  const double rightStartTime = static_cast<double>(right.front().timestamp) * frameSeconds;
  // The lists do not overlap in time, so there is nothing to reconcile and they are simply joined.
  if (leftEndTime <= rightStartTime) {
    std::vector<ChunkToken> out = left;
    out.insert(out.end(), right.begin(), right.end());
    return out;
  }
  std::vector<IndexedToken> overlapLeft;
  std::vector<IndexedToken> overlapRight;
  for (size_t i = 0; i < left.size(); ++i) {
    double start = static_cast<double>(left[i].timestamp) * frameSeconds;
    // The overlap is widened by overlapSeconds_ on each side, so tokens that the two chunks placed
    // at slightly different times can still be compared.
    if (start + frameSeconds > rightStartTime - overlapSeconds_)
      overlapLeft.push_back({i, left[i], start, start + frameSeconds});
  }
  for (size_t i = 0; i < right.size(); ++i) {
    double start = static_cast<double>(right[i].timestamp) * frameSeconds;
    if (start < leftEndTime + overlapSeconds_) overlapRight.push_back({i, right[i], start, start + frameSeconds});
  }
  if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
    return mergeByMidpoint(left, right, leftEndTime, rightStartTime, frameSeconds, spliceSafeTokenIds);
  }
  // With an overlap of 2 s, equal tokens agree only when they start less than 1 s apart. This
  // keeps a repeated common word from matching a distant occurrence.
  const double tolerance = overlapSeconds_ * 0.5;
  auto agree = [&](const IndexedToken& a, const IndexedToken& b) {
    return sameToken(a.token.token, b.token.token, caseVariantIds) && std::abs(a.start - b.start) < tolerance;
  };

  size_t bestLength = 0;
  size_t bestLeft = 0;
  size_t bestRight = 0;
  // Tries each pair of starting points for the longest unbroken run of agreeing tokens; of equally
  // long runs the first found is kept.
  for (size_t i = 0; i < overlapLeft.size(); ++i) {
    for (size_t j = 0; j < overlapRight.size(); ++j) {
      size_t length = 0;
      while (i + length < overlapLeft.size() && j + length < overlapRight.size() &&
             agree(overlapLeft[i + length], overlapRight[j + length])) {
        ++length;
      }
      if (length > bestLength) {
        bestLength = length;
        bestLeft = i;
        bestRight = j;
      }
    }
  }
  // The run must cover about half of the left overlap, and at least one token: sizes 2 and 3 need
  // 1, size 10 needs 5. A shorter run gives way to the subsequence search, which allows gaps
  // between matches.
  const size_t required = std::max<size_t>(overlapLeft.size(), 3) / 2;
  std::vector<std::pair<size_t, size_t>> pairs;
  if (bestLength >= required) {
    for (size_t k = 0; k < bestLength; ++k) pairs.emplace_back(bestLeft + k, bestRight + k);
  } else {
    for (const SequenceMatch& match : SequenceMatcher::findLongestCommonSubsequence(
             std::span<const IndexedToken>(overlapLeft), std::span<const IndexedToken>(overlapRight), agree)) {
      pairs.emplace_back(static_cast<size_t>(match.leftStartIndex), static_cast<size_t>(match.rightStartIndex));
    }
  }
  if (pairs.empty()) return mergeByMidpoint(left, right, leftEndTime, rightStartTime, frameSeconds, spliceSafeTokenIds);
  return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafeTokenIds);
}

// Each timestamp is raised to the one before it where needed, so 5, 9, 7, 10 becomes 5, 9, 9, 10.
// Token order and count do not change.
std::vector<ChunkToken> ChunkMerging::enforceMonotonicTimestamps(std::vector<ChunkToken> tokens) {
  for (size_t i = 1; i < tokens.size(); ++i) {
    tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
  }
  return tokens;
}

bool ChunkMerging::isSpliceSafePiece(std::string_view piece) {
  if (piece.empty()) return false;
  if (pieceText::startsWord(piece)) return true;
  return pieceText::isPunctuationOrSymbolsOnly(piece);
}

// An empty vocabulary gives no set at all, which switches off word-aware splicing in mergeChunks.
// An empty set would instead mean that no token is safe.
std::optional<SpliceSafeTokenIds> ChunkMerging::spliceSafeTokenIds(const AsrVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  SpliceSafeTokenIds ids;
  for (const auto& [id, piece] : vocabulary) {
    if (isSpliceSafePiece(piece)) ids.insert(id);
  }
  return ids;
}

std::optional<CaseVariantIds> ChunkMerging::caseVariantCanonicalIds(const AsrVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  // Walk in id order so that the choice among identical lower-case pieces is fixed.
  std::map<int, const std::string*> ordered;
  // Points into the caller's vocabulary instead of copying the pieces; the pointers are used only
  // within this call.
  for (const auto& [id, piece] : vocabulary) ordered.emplace(id, &piece);
  std::unordered_map<std::string, std::vector<int>> groups;
  for (const auto& [id, piece] : ordered) groups[IcuStrings::lowercased(*piece)].push_back(id);
  CaseVariantIds canonical;
  for (const auto& [key, ids] : groups) {
    if (ids.size() < 2) continue;
    std::optional<int> chosen;
    for (int id : ids) {
      if (*ordered.at(id) == key) {
        chosen = id;
        break;
      }
    }
    // The member that is already lower case represents its group, otherwise the smallest id. With
    // "The" as 12 and "the" as 40 both map to 40; with "The" as 12 and "THE" as 30 both map to 12.
    // Pieces without a variant are not entered.
    int target = chosen.value_or(*std::min_element(ids.begin(), ids.end()));
    for (int id : ids) canonical[id] = target;
  }
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

std::vector<ChunkToken> ChunkMerging::collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens,
                                                                 const AsrVocabulary& vocabulary) const {
  if (vocabulary.empty() || tokens.size() < 2) return tokens;
  // The longest distance, in frames, between the starts of two words that may still count as one
  // word heard twice.
  const int64_t maxGapFrames = std::llround(overlapSeconds_ / frameSeconds);

  struct Word {
    std::vector<ChunkToken> tokens;
    std::string core;
    int64_t startTimestamp = 0;
    bool endsSentence = false;
    bool kept = true;
  };
  std::vector<Word> words;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& piece = pieceOrEmpty(vocabulary, tokens[i].token);
    // The first token opens a word even when it is a continuation piece, so words.back() is always
    // valid. Later continuation pieces, punctuation included, join the current word.
    if (i == 0 || pieceText::startsWord(piece)) words.push_back({{}, {}, tokens[i].timestamp, false, true});
    words.back().tokens.push_back(tokens[i]);
  }
  for (Word& word : words) {
    std::string raw;
    for (const ChunkToken& token : word.tokens) {
      const std::string& piece = pieceOrEmpty(vocabulary, token.token);
      if (piece.starts_with(pieceText::wordBoundary)) {
        raw.append(piece, pieceText::wordBoundary.size());
      } else if (piece.starts_with(' ')) {
        raw.append(piece, 1);
      } else {
        raw += piece;
      }
    }
    word.core = pieceText::trimPunctuationAndWhitespace(raw);
    // Read from the untrimmed text, because the core has already lost its punctuation.
    word.endsSentence = !raw.empty() && std::string_view(".?!:").find(raw.back()) != std::string_view::npos;
  }

  Word* previous = nullptr;
  for (Word& current : words) {
    if (previous == nullptr) {
      previous = &current;
      continue;
    }
    // The cores must differ as written but match in lower case: "the The" is collapsed, while "the
    // the" is kept as possible real speech. A sentence end between them also keeps both, as in
    // "the. The".
    bool duplicate = !previous->core.empty() && !current.core.empty() && previous->core != current.core &&
                     IcuStrings::lowercased(previous->core) == IcuStrings::lowercased(current.core) &&
                     pieceText::startsWithLetter(current.core) && !previous->endsSentence &&
                     current.startTimestamp - previous->startTimestamp <= maxGapFrames;
    if (!duplicate) {
      previous = &current;
      continue;
    }
    bool currentLower = current.core == IcuStrings::lowercased(current.core);
    bool previousLower = previous->core == IcuStrings::lowercased(previous->core);
    // The lower-case form wins whichever side it is on; otherwise the earlier word stays. After a
    // drop, previous still points at the kept word, so a third repetition is compared with that
    // one.
    if (currentLower && !previousLower) {
      previous->kept = false;
      previous = &current;
    } else {
      current.kept = false;
    }
  }
  std::vector<ChunkToken> out;
  out.reserve(tokens.size());
  for (const Word& word : words) {
    if (word.kept) out.insert(out.end(), word.tokens.begin(), word.tokens.end());
  }
  return out;
}

}  // namespace corvane
