#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/ChunkToken.hpp"
#include "Corvane/ASR/PieceText.hpp"

namespace corvane {

// Joins the token lists of overlapping chunks and cleans their seams. Pure
// computations over values; `ChunkProcessor` holds one with its overlap setting, and
// other recognizer families reach the operations through it.
class ChunkMerging {
 public:
  explicit ChunkMerging(double overlapSeconds) : overlapSeconds_(overlapSeconds) {}

  // Splices `right` (the next chunk) onto `left` (everything so far) where the two
  // agree inside their overlap, or at the middle of the overlap when they agree on
  // too little.
  std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                      const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                      const std::optional<CaseVariantIds>& caseVariantIds) const;

  // Removes a whole word that is immediately repeated in another letter case.
  std::vector<ChunkToken> collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens,
                                                     const AsrVocabulary& vocabulary) const;

  static std::vector<ChunkToken> enforceMonotonicTimestamps(std::vector<ChunkToken> tokens);
  static std::optional<SpliceSafeTokenIds> spliceSafeTokenIds(const AsrVocabulary& vocabulary);
  static std::optional<CaseVariantIds> caseVariantCanonicalIds(const AsrVocabulary& vocabulary);
  // A word start, or a piece made only of punctuation and symbols.
  static bool isSpliceSafePiece(std::string_view piece);

  double overlapSeconds() const { return overlapSeconds_; }

 private:
  double overlapSeconds_;
};

}  // namespace corvane
