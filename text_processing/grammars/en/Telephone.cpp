// Telephone numbers, read digit by digit in their groups: "555-1234", "(555)
// 123-4567", "+1-800-555-0199", "800 555 0199", "+44 20 7946 0958".
#include <vector>

#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/Numbers.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

// Cheaper than any other reading of the same digits ("555-1234" as a range), and
// the bracketed area code cheaper still than its brackets split off as marks.
constexpr float kTelephoneCost = -1.0f;
constexpr float kBracketBonus = -0.5f;

// A pause between groups.
Fst nextGroup(const Fst& separator) { return seq({separator, insert(", ")}); }

}  // namespace

Fst telephoneClass() {
  const Fst dash = remove("-"), anySeparator = unionOf({remove("-"), remove("."), remove(" ")});
  // 555-1234
  const Fst local = seq({digitsRead(3), nextGroup(dash), digitsRead(4)});
  // 800-555-0199, 800.555.0199, 800 555 0199 (whose first two groups are no number of
  // thousands grouped by a space)
  const Fst national =
      seq({digitsRead(3), nextGroup(anySeparator), digitsRead(3), nextGroup(anySeparator), digitsRead(4)});
  // (555) 123-4567
  const Fst areaInBrackets = seq({remove("("), digitsRead(3), remove(")"), nextGroup(optional(remove(" "))),
                                  digitsRead(3), nextGroup(dash), digitsRead(4)});
  const Fst countryOne = field("country_code", unionOf({cross("+1", "plus one"), cross("1", "one")}));
  // +44 20 7946 0958: a country code of one to three digits, then groups of two to
  // four digits.
  const Fst group = seq({digitWord(), insert(" "), digitWord(), optional(seq({insert(" "), digitWord()})),
                         optional(seq({insert(" "), digitWord()}))});
  const Fst international =
      seq({field("country_code", seq({cross("+", "plus "), digitWord(), optional(seq({insert(" "), digitWord()})),
                                      optional(seq({insert(" "), digitWord()}))})),
           anySeparator, field("number_part", seq({group, plus(seq({nextGroup(anySeparator), group}))}))});
  const auto body = [](const Fst& fields) { return tokenClass("telephone", seq({fields, preserveOrder()})); };
  return unionOf(
      {body(field("number_part", unionOf({local, national}))),
       body(seq({countryOne, anySeparator, field("number_part", national)})), body(international),
       weighted(body(unionOf({field("number_part", areaInBrackets),
                              seq({countryOne, optional(remove(" ")), field("number_part", areaInBrackets)})})),
                kBracketBonus)});
}

Fst telephoneTokens() { return token(telephoneClass(), kTelephoneCost); }

}  // namespace text_processing::grammars::english
