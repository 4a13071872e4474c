#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars {

const std::string kWhitespace = "\t\n\v\f\r ";

Fst spaces() { return erase(star(anyOf(kWhitespace))); }
Fst someSpace() { return erase(plus(anyOf(kWhitespace))); }

Fst field(const std::string& name, const Fst& value) { return seq({insert(name + ": \""), value, insert("\" ")}); }
Fst preserveOrder() { return insert("preserve_order: true "); }
Fst tokenClass(const std::string& name, const Fst& fields) { return seq({insert(name + " { "), fields, insert("} ")}); }

Fst tagged(const Fst& body) { return seq({insert("tokens { "), body, insert("} ")}); }

Fst token(const Fst& body, float cost) { return weighted(tagged(body), cost); }

Fst tokens(const std::vector<Fst>& taggedTokens, float cost) { return weighted(seq(taggedTokens), cost); }

Fst chunkedText(const Fst& classes, const std::vector<std::string>& leadingMarks,
                const std::vector<std::string>& trailingMarks, float wordCost, float markCost,
                PlainSpaceGroups plainSpaceGroups) {
  const auto marks = [&](const std::vector<std::string>& list) {
    std::vector<Fst> alternatives;
    for (const auto& mark : list) alternatives.push_back(accept(mark));
    return token(field("name", unionOf(alternatives)), markCost);
  };
  // A word is kept as written, and so are words joined by the spaces that group a
  // number's digits ("1 000e"): such a number is never read in part, since chunks that
  // part two digits at a space cost ten words more, more than the words that a class
  // may read around the number ("€ 1 000 000 000 000 000 €" as two amounts). Both
  // made deterministic together, the search follows one path through a word, not one
  // for each way its runs of digits may start a number.
  const Fst wordText =
      optimize(unionOf({plus(byteRange(1, 244, kWhitespace)), runsJoinedInsideNumbers(plainSpaceGroups)}));
  const Fst word = token(field("name", wordText), wordCost);
  const Fst leading = marks(leadingMarks), trailing = marks(trailingMarks);
  const Fst chunk =
      unionOf({seq({star(leading), unionOf({classes, word}), star(trailing)}), plus(unionOf({leading, trailing}))});
  // Each chunk ends at a mark, a byte UTF-8 never holds, which the text gets before
  // whitespace wherever a chunk may end.
  const std::string chunkEnd = "\xF5";
  const Fst text = seq({spaces(), separated(chunk, seq({remove(chunkEnd), someSpace()})), spaces()});
  const Fst marksAnywhere = star(unionOf({byteRange(1, 244), insert(chunkEnd)}));
  return finish(compose(marksAnywhere, compose(markBetweenDigitsCosting(chunkEnd, 10 * wordCost), text)));
}

Fst blanks() { return erase(star(accept(" "))); }
Fst open(const std::string& name) { return seq({blanks(), remove(name), blanks(), remove("{"), blanks()}); }
Fst close() { return seq({blanks(), remove("}"), blanks()}); }
// The classes write no double quote inside their values; a word may hold any byte of
// UTF-8 text.
Fst classValue() { return plus(byteRange(1, 244, "\"")); }
Fst wordValue() { return plus(byteRange(1, 244)); }
Fst textField(const std::string& name, const Fst& value) {
  return seq({blanks(), remove(name + ":"), blanks(), remove("\""), value, remove("\""), blanks()});
}
Fst flag() { return seq({blanks(), remove("preserve_order:"), blanks(), remove("true"), blanks()}); }
Fst spoken(const std::string& name, const Fst& fields) { return seq({open(name), fields, optional(flag()), close()}); }
Fst then(const std::string& separator, const Fst& fieldReader) { return seq({insert(separator), fieldReader}); }

}  // namespace text_processing::grammars
