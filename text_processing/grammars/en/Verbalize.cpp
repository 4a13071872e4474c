#include "text_processing/grammars/en/EnglishGrammars.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

// The post-processor prefers deleting a space inside brackets, or before an ellipsis,
// to keeping it.
constexpr float kSpaceDeletionCost = -1.0f;

}  // namespace

Fst verbalize() {
  const Fst negative = textField("negative", cross("true", "minus "));
  const Fst integer = seq({optional(negative), textField("integer")});
  const Fst decimal = seq({optional(negative), optional(seq({textField("integer_part"), insert(" ")})),
                           insert("point "), textField("fractional_part")});
  const Fst cardinal = spoken("cardinal", integer);
  const Fst ordinal = spoken("ordinal", textField("integer"));
  const Fst decimalNumber = spoken("decimal", decimal);
  const Fst fraction = spoken("fraction", seq({optional(seq({textField("integer_part"), insert(" and ")})),
                                               textField("numerator"), then(" ", textField("denominator"))}));
  const Fst measure = spoken("measure", seq({unionOf({integer, decimal}), then(" ", textField("units"))}));
  const Fst money =
      spoken("money",
             seq({optional(negative), optional(then(" ", textField("integer_part"))),
                  optional(then(" ", textField("quantity"))), optional(then(" ", textField("currency_maj"))),
                  optional(then(" ", textField("fractional_part"))), optional(then(" ", textField("currency_min")))}));
  const Fst time = spoken("time", seq({textField("hours"), optional(then(" ", textField("minutes"))),
                                       optional(then(" ", textField("suffix")))}));
  const Fst date = spoken(
      "date", unionOf({seq({textField("month"), then(" ", textField("day")), optional(then(", ", textField("year")))}),
                       seq({insert("the "), textField("day"), then(" of ", textField("month")),
                            optional(then(" ", textField("year")))}),
                       seq({textField("month"), then(" ", textField("year"))}), textField("year")}));
  const Fst telephone =
      spoken("telephone", seq({optional(seq({textField("country_code"), insert(", ")})), textField("number_part")}));
  const Fst body = unionOf({textField("name", wordValue()), cardinal, ordinal, decimalNumber, fraction, measure, money,
                            time, date, telephone});
  return finish(seq({open("tokens"), body, close()}));
}

Fst postProcess() {
  const Fst deleteSpace = weighted(remove(" "), kSpaceDeletionCost);
  const Fst opening = unionOf({accept("("), accept("["), accept("{"), accept("“")});
  // An ellipsis is split off the word it ends ("Wait…") and goes back onto it.
  const Fst closing = unionOf({accept(")"), accept("]"), accept("}"), accept("”"), accept("…")});
  return finish(star(unionOf({byteRange(1, 244), seq({opening, star(deleteSpace)}), seq({deleteSpace, closing})})));
}

}  // namespace text_processing::grammars::english
