#pragma once
// Cutting a long text into pieces that are normalized one after another, so that
// the cost of a text grows with its length and the memory it takes is that of one
// piece.
#include <cstddef>
#include <string_view>
#include <vector>

namespace text_processing::fst::pieces {

// Longest piece, in bytes, that is cut no further: a text this long or shorter is
// normalized whole.
constexpr std::size_t kBudget = 1024;

struct Piece {
  std::string_view text;
  // Whether whitespace stood between this piece and the one before: false where a
  // run of text longer than the budget had to be cut inside, or after 。！？.
  bool afterSpace;
};

// The pieces of `text`, none longer than `budget` bytes unless one run of text
// without whitespace is, each without the whitespace around it. Cuts go, by
// preference, at the end of a sentence (a full stop, question or exclamation mark,
// with closing quotes or brackets after it, before a word that starts with a capital,
// after a word that is no abbreviation or initial; or right after 。！？), then
// after a clause (a comma,
// semicolon or colon before a word that does not start with a digit), then at any
// whitespace but a space that groups the digits of a number ("10 000"), then there, and
// only then inside a run of text, at a character boundary. The pieces and the
// whitespace between and around them make up the whole text.
std::vector<Piece> split(std::string_view text, std::size_t budget = kBudget);

}  // namespace text_processing::fst::pieces
