/*
 * Turns the tagged fields written by the classifier grammars into the words to be spoken, then
 * tidies the spacing of the finished text. verbalize() builds one reader for each class of token
 * and joins them in a union, so a token is said by the reader whose class and fields it fits.
 * Money also depends on moneyCurrencies(), the same list its classifier uses, which keeps signs
 * and unit words in step. postProcess() is a separate grammar over plain text and knows nothing of
 * the tags.
 */
#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/EnglishGrammars.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

// The post-processor prefers deleting a space inside brackets, or before an ellipsis,
// to keeping it.
constexpr float kSpaceDeletionCost = -1.0f;

}  // namespace

Fst verbalize() {
  // The field's value is "true", which is replaced by the word, its trailing space included, so
  // the number can follow directly.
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
  // An amount's unit words, "1" or "n", are said in the words of its currency; cents
  // alone ("99¢") write theirs.
  std::vector<Fst> currencies;
  // One branch for each currency: the sign is matched and erased, and thereby picks the unit
  // words. "$5.50" arrives as five, "n", fifty, "n" and is said "five dollars fifty cents". A
  // minus may stand on either side of the sign field, as the classifier accepts "-$5" and "$-5".
  for (const Currency& currency : moneyCurrencies()) {
    const auto unit = [&](const char* name, const std::string& one, const std::string& many) {
      // Optional because "$.99" has no major unit and "$5" no minor one.
      return optional(then(" ", textField(name, unionOf({cross("1", one), cross("n", many)}))));
    };
    currencies.push_back(
        seq({optional(negative), textField("currency", erase(accept(currency.sign))), optional(negative),
             optional(then(" ", textField("integer_part"))), optional(then(" ", textField("quantity"))),
             unit("currency_maj", currency.major, currency.majors), optional(then(" ", textField("fractional_part"))),
             unit("currency_min", currency.minor, currency.minors)}));
  }
  const Fst centsOnly = seq({then(" ", textField("integer_part")), then(" ", textField("currency_maj"))});
  const Fst money = spoken("money", unionOf({unionOf(currencies), centsOnly}));
  // "o'clock" arrives in the minutes field, so "3:00" needs no case of its own.
  const Fst time = spoken("time", seq({textField("hours"), optional(then(" ", textField("minutes"))),
                                       optional(then(" ", textField("suffix")))}));
  // The order of the fields picks the wording: month before day gives "month day, year", day
  // before month gives "the day of month year".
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
  // Bytes 1 to 244 cover every byte of UTF-8 text except zero, so longer characters pass through
  // byte by byte. Brackets and spaces also fit that range, which leaves two paths for "( a )". The
  // negative cost makes the deleting path win and gives "(a)".
  return finish(star(unionOf({byteRange(1, 244), seq({opening, star(deleteSpace)}), seq({deleteSpace, closing})})));
}

}  // namespace text_processing::grammars::english
