#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/TTS/PocketTTS/SentencePieceProto.hpp"

namespace corvane {

// The PocketTTS text tokenizer: a SentencePiece unigram vocabulary read from
// "tokenizer.model" and a Viterbi search for the segmentation of highest total score.
// Encoding only. Immutable; copies share one piece table and may be used from any
// thread.
//
// Deliberately simpler than the SentencePiece library: the text is not normalized
// (spaces become "▁" one for one, after one leading "▁"), piece kinds are ignored (a
// control piece such as "<unk>" matches its literal text), and text the vocabulary
// cannot cover is encoded one character at a time with unknown characters dropped,
// never as an unknown-piece id. Pieces are compared under canonical equivalence: "é"
// written precomposed or as "e" and a combining accent finds the same piece.
class SentencePieceTokenizer {
 public:
  // Throws SentencePieceProto::ParseError.
  explicit SentencePieceTokenizer(std::string_view modelData);

  // The piece ids of the text; empty for empty text. Never fails (ill-formed UTF-8 reads
  // as U+FFFD).
  std::vector<int> encode(std::string_view text) const;

  // In file order; a piece's id is its index.
  const std::vector<SentencePieceProto::Piece>& pieces() const;
  // The id of a piece text (the later of equal texts), or -1.
  int pieceId(std::string_view text) const;
  // The longest piece text in Unicode scalars; 0 without pieces.
  std::size_t maxPieceLength() const;

 private:
  struct Table;
  std::shared_ptr<const Table> table_;
};

}  // namespace corvane
