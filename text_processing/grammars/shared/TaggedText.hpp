#pragma once
// The tagged text that classify grammars write and verbalize grammars read, shared by
// every language: `tokens { cardinal { integer: "one" } } tokens { name: "apples" }`.
#include <string>
#include <vector>

#include "text_processing/grammars/shared/DigitGroups.hpp"
#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars {

// The bytes the classify grammars treat as space between chunks of text.
extern const std::string kWhitespace;
// Any run of whitespace, possibly none, or at least one byte of it, read and dropped.
Fst spaces();
Fst someSpace();

// Writing tagged text (classify) ---------------------------------------------------

// `name: "value" ` around what `value` writes.
Fst field(const std::string& name, const Fst& value);
// `preserve_order: true `: the driver tries only the written field order.
Fst preserveOrder();
// `name { fields} `.
Fst tokenClass(const std::string& name, const Fst& fields);
// `tokens { body} `: one token, as the driver verbalizes it.
Fst tagged(const Fst& body);
// `tokens { body} ` with `cost` added.
Fst token(const Fst& body, float cost);
// Several `tagged` tokens read as one alternative ("10-20" as ten, to, twenty), with
// `cost` added.
Fst tokens(const std::vector<Fst>& taggedTokens, float cost);

// A whole text for a classify grammar: chunks between runs of whitespace, each made
// of leading marks, then one of `classes` or a word (any bytes but whitespace, at
// `wordCost`), then trailing marks; or of marks alone. A mark is split off as a
// `name` token at `markCost`, written as it stands. A number's groups parted by plain
// spaces, as `plainSpaceGroups` says where they are, stay in one token.
Fst chunkedText(const Fst& classes, const std::vector<std::string>& leadingMarks,
                const std::vector<std::string>& trailingMarks, float wordCost, float markCost,
                PlainSpaceGroups plainSpaceGroups);

// Reading tagged text (verbalize) --------------------------------------------------

// Spaces read and dropped.
Fst blanks();
// `name {` and `}` with the spaces around them.
Fst open(const std::string& name);
Fst close();
// A value of a class: any bytes but a double quote. A word's value may hold any.
Fst classValue();
Fst wordValue();
// Reads `name: "…" ` and writes what `value` makes of the text between the quotes.
Fst textField(const std::string& name, const Fst& value = classValue());
// Reads `preserve_order: true`.
Fst flag();
// Reads one class `name { … }` whose fields `fields` reads.
Fst spoken(const std::string& name, const Fst& fields);
// Writes `separator`, then what `fieldReader` writes.
Fst then(const std::string& separator, const Fst& fieldReader);

}  // namespace text_processing::grammars
