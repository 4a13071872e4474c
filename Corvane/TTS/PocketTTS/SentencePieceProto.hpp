#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

// A reader of the few fields of a SentencePiece model file ("tokenizer.model", a
// Protocol Buffers message) that encoding needs: each piece's text and score. Written by
// hand because the format is small and we read two fields of it; no Protocol Buffers
// library is needed at run time.
namespace corvane::SentencePieceProto {

struct Piece {
  std::string piece;   // UTF-8; empty when the entry has no text
  float score = 0.0f;  // log-probability; 0 when the entry has none
  bool operator==(const Piece&) const = default;
};

enum class ParseErrorKind {
  invalidData,    // a group or undefined wire type, or an integer longer than ten bytes
  unexpectedEnd,  // a field, length or skip runs past the end of its enclosing bytes
  invalidUtf8,    // a piece text that is not UTF-8
};
std::string describe(ParseErrorKind kind, const std::string& message);

class ParseError : public FamilyError<ParseErrorKind> {
  using FamilyError::FamilyError;

 public:
  static ParseError invalidData() { return {Kind::invalidData}; }
  static ParseError unexpectedEnd() { return {Kind::unexpectedEnd}; }
  static ParseError invalidUtf8() { return {Kind::invalidUtf8}; }
  bool operator==(const ParseError& other) const { return kind() == other.kind(); }
};

// The pieces in file order: every top-level field 1 is a piece entry, whose field 1 is
// the text and field 2 the score (a little-endian float); every other field of either
// message is skipped by its wire type, and a field repeated in an entry keeps its last
// value. Empty data is a model without pieces. Throws ParseError at the first fault.
std::vector<Piece> parse(std::string_view bytes);

}  // namespace corvane::SentencePieceProto
