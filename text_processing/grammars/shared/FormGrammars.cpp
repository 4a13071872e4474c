// The classify and verbalize grammars of a language described by `LanguageForms`.
// The classify grammar writes every class's words in the order they are said, so the
// verbalize grammar only joins fields, adding the language's minus sign, decimal word
// and the joining words of amounts and dates.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "text_processing/grammars/shared/Calendar.hpp"
#include "text_processing/grammars/shared/CurrencySigns.hpp"
#include "text_processing/grammars/shared/DigitGroups.hpp"
#include "text_processing/grammars/shared/LanguageForms.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars {

namespace {

// Token costs, as in English: any class beats the same text read as words, a mark
// split off a word is cheaper than leaving it on, and a telephone number is cheaper
// than any other reading of its digits.
constexpr float kClassCost = 1.0f;
constexpr float kWordCost = 100.0f;
constexpr float kMarkCost = -0.5f;
constexpr float kContextBonus = -0.5f;
constexpr float kTelephoneCost = -1.0f;
constexpr float kScaleNounBonus = -0.5f;
// A number before a noun it counts, read with the noun: cheaper than the same digits
// read as a telephone number before a word.
constexpr float kCountedNounBonus = -2.5f;
// A number after its noun, or a year after the words that introduce one: cheaper than
// the number read with a noun after it as its count.
constexpr float kAfterNounBonus = -3.0f;

constexpr Agreement kAgreements[] = {Agreement::counting, Agreement::masculine, Agreement::feminine};

// Fractions are read for these denominators; other "n/d" are more often something else.
constexpr int kDenominators[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 20, 100};

Fst name(const Fst& value) { return field("name", value); }

// Any of `strings`, as one tree of their bytes, so that the search follows one path
// through a word however many of the strings begin as it does; none where there are none.
Fst anyString(const std::vector<std::string>& strings) {
  if (strings.empty()) return Fst();
  std::vector<Fst> alternatives;
  for (const auto& text : strings) alternatives.push_back(accept(text));
  return optimize(unionOf(alternatives));
}

// Between a number and its unit or currency sign: nothing or a space (a no-break, narrow
// or thin one too), dropped.
Fst gap() { return optional(erase(groupingSpace())); }

Fst negative() { return seq({erase(anyString({"-", "\xE2\x88\x92"})), field("negative", insert("true"))}); }

Fst rangeDash() { return erase(anyString({"-", "\xE2\x80\x93"})); }

// Exactly `count` digits.
Fst digits(int count) {
  std::vector<Fst> parts(static_cast<std::size_t>(count), asciiDigit());
  return seq(parts);
}

// Words that end in one of the scale nouns ("dos mil millones"), read and written.
Fst endingInScaleNoun(const LanguageForms& forms) {
  return seq({star(byteRange(1, 244, "\"")), accept(" "), anyString(forms.scaleNouns)});
}

// The letters before which French elides "de" ("d'euros", "d'hectares").
const std::vector<std::string> kElidingLetters = {"a", "e", "i", "o", "u", "y", "h", "é",
                                                  "è", "ê", "à", "â", "î", "ô", "û"};

// `noun` joined to a scale noun before it: "de metros", "d'heures".
std::string joinedToScaleNoun(const LanguageForms& forms, const std::string& noun) {
  const bool elided = !forms.scaleNounJoinElided.empty() &&
                      std::any_of(kElidingLetters.begin(), kElidingLetters.end(),
                                  [&](const std::string& letter) { return noun.rfind(letter, 0) == 0; });
  return elided ? forms.scaleNounJoinElided + noun : forms.scaleNounJoin + noun;
}

// A letter of a word: ASCII or of the two-byte range of UTF-8 (é, ñ, ü, ß).
Fst letter() {
  return unionOf({byteRange('a', 'z'), byteRange('A', 'Z'), seq({byteRange(0xC3, 0xDF), byteRange(0x80, 0xBF)})});
}

// Words of letters that end in one of `endings` or are one of `words`.
Fst endingInOrAmong(const std::vector<std::string>& endings, const std::vector<std::string>& words) {
  return unionOf({seq({star(letter()), anyString(endings)}), anyString(words)});
}

// The adjectives and participles that may follow a number.
Fst adjective(const LanguageForms& forms) {
  return difference(endingInOrAmong(forms.adjectiveEndings, forms.adjectives),
                    anyString(forms.nounsEndingAsAdjectives));
}

// A noun that a number before it counts: a word of letters from a small one on, ending
// as a plural ends, and none of the words that count nothing. Writes it, or with
// `joined` what joins it to a scale noun before it, where it is no adjective.
Fst countedNoun(const LanguageForms& forms, bool joined) {
  const Fst small = unionOf({byteRange('a', 'z'), seq({byteRange(0xC3, 0xDF), byteRange(0x80, 0xBF)})});
  const Fst word =
      difference(seq({small, star(letter()), anyOf(forms.pluralEndings)}), anyString(forms.wordsCountingNothing));
  if (!joined) return word;
  const Fst adjectives = compose(word, adjective(forms));
  const Fst noun = difference(word, adjective(forms));
  const Fst eliding = seq({anyString(kElidingLetters), star(letter())});
  if (forms.scaleNounJoinElided.empty()) return unionOf({adjectives, seq({insert(forms.scaleNounJoin), noun})});
  return unionOf({adjectives, seq({insert(forms.scaleNounJoinElided), compose(noun, eliding)}),
                  seq({insert(forms.scaleNounJoin), difference(noun, eliding)})});
}

enum class Gender { masculine, feminine, neuter };

// Whether the language tells neuter nouns apart.
bool hasNeuter(const LanguageForms& forms) { return !forms.neuterEndings.empty() || !forms.neuterNouns.empty(); }

// A noun in the singular that 1 before it counts: a word of letters from a small one on
// that does not end as a plural ends (a plural's reader reads those), and none of the
// words that count nothing.
Fst singularNoun(const LanguageForms& forms) {
  const Fst small = unionOf({byteRange('a', 'z'), seq({byteRange(0xC3, 0xDF), byteRange(0x80, 0xBF)})});
  return difference(seq({small, star(letter())}), unionOf({anyString(forms.wordsCountingNothing),
                                                           seq({star(letter()), anyOf(forms.pluralEndings)})}));
}

// Costs that rank the ways a noun's gender is told: a list names it before an ending
// tells it (a neuter ending before a feminine one, the neuter's being the longer), and
// an ending before the default. Small beside every other cost.
constexpr float kNeuterEnding = 0.01f, kFeminineEnding = 0.015f, kDefaultGender = 0.02f;

// Nouns of one gender as their shape tells, at the cost of the way it tells it: the
// lists, then the endings, then, for the masculine, any of `others`. A word's cheapest
// reading among the genders is its gender; no reading excludes another, which keeps
// the lists from being spelled out as the complements of each other.
Fst nounsOf(const LanguageForms& forms, Gender gender, const Fst& others) {
  const auto byEnding = [&](const std::vector<std::string>& endings, float cost) {
    return endings.empty() ? Fst() : weighted(seq({star(letter()), anyString(endings)}), cost);
  };
  switch (gender) {
    case Gender::feminine:
      return unionOf({anyString(forms.feminineNouns), byEnding(forms.feminineEndings, kFeminineEnding)});
    case Gender::neuter:
      return unionOf({anyString(forms.neuterNouns), byEnding(forms.neuterEndings, kNeuterEnding)});
    case Gender::masculine:
      break;
  }
  return unionOf({anyString(forms.masculineNouns), weighted(others, kDefaultGender)});
}

// The words of `phrases` ("zum", "in der"), each read as a word of its own, the words
// past the first at a word's cost each less a context's bonus (a caller adds the
// first's), so that a phrase beats its last word read as a phrase of its own ("in der
// 1. Runde" in der ersten, not "der 1. Runde" der erste). Phrases that end alike ("in
// der", "mit der") read their first words as one tree.
Fst wordsRead(const std::vector<std::string>& phrases) {
  // The first words of the phrases, by the words after them.
  std::vector<std::pair<std::string, std::vector<std::string>>> byRest;
  for (const auto& phrase : phrases) {
    const std::size_t space = phrase.find(' ');
    const std::string rest = space == std::string::npos ? "" : phrase.substr(space + 1);
    auto group = std::find_if(byRest.begin(), byRest.end(), [&](const auto& entry) { return entry.first == rest; });
    if (group == byRest.end()) group = byRest.insert(byRest.end(), {rest, {}});
    group->second.push_back(phrase.substr(0, space));
  }
  std::vector<Fst> alternatives;
  for (const auto& [rest, firsts] : byRest) {
    std::vector<Fst> parts{tagged(name(anyString(firsts)))};
    int words = 0;
    for (std::size_t start = 0; !rest.empty(); start = rest.find(' ', start) + 1) {
      const std::size_t space = rest.find(' ', start);
      parts.push_back(someSpace());
      parts.push_back(tagged(name(accept(rest.substr(start, space - start)))));
      ++words;
      if (space == std::string::npos) break;
    }
    alternatives.push_back(weighted(seq(parts), static_cast<float>(words) * (kWordCost + kContextBonus)));
  }
  return unionOf(alternatives);
}

// Any text that is not exactly "1".
Fst notOne() {
  const Fst any = byteRange(1, 244);
  return unionOf({anyOf("023456789"), seq({any, plus(any)})});
}

// The number readings every class shares, built once.
struct Numbers {
  explicit Numbers(const LanguageForms& language) : forms(language) {
    for (const Agreement agreement : kAgreements) {
      positive.push_back(positiveNumber(forms.numbers, agreement));
      whole.push_back(unionOf({cross("0", forms.numbers.digits[0]), positive.back()}));
    }
    counting = cardinalNumber(forms.numbers, Agreement::counting);
    oneByOne = digitsOneByOne(forms.numbers);
    fractional = fractionalPart();
  }

  const Fst& wholeNumber(Agreement agreement) const { return whole[static_cast<std::size_t>(agreement)]; }
  std::string one(Agreement agreement) const { return numberWords(forms.numbers, 1, agreement); }

  // `integer_part: "…" fractional_part: "…" ` of an unsigned decimal.
  Fst decimalFields() const {
    return seq({field("integer_part", counting), remove(forms.decimalSeparator), field("fractional_part", fractional)});
  }
  // The words of an unsigned decimal, the decimal word included.
  Fst decimalWords() const {
    return seq({counting, cross(forms.decimalSeparator, " " + forms.decimalWord + " "), fractional});
  }

  const LanguageForms& forms;
  std::vector<Fst> positive, whole;
  Fst counting, oneByOne, fractional;

 private:
  // After the decimal separator: digit by digit, or up to three digits as a number
  // after their leading zeros ("05" as "cero cinco", "50" as "cincuenta").
  Fst fractionalPart() const {
    if (!forms.fractionalPartAsNumber) return oneByOne;
    Rewrites short_;
    for (int length = 1; length <= 3; ++length) {
      int limit = 1;
      for (int i = 0; i < length; ++i) limit *= 10;
      for (int value = 0; value < limit; ++value) {
        const std::string written = padded(value, static_cast<std::size_t>(length));
        std::string spoken;
        std::size_t zeros = 0;
        while (zeros < written.size() && written[zeros] == '0') ++zeros;
        for (std::size_t i = 0; i < zeros; ++i) spoken += (i ? " " : "") + forms.numbers.digits[0];
        if (value != 0) spoken += (zeros ? " " : "") + numberWords(forms.numbers, value, Agreement::counting);
        short_.emplace_back(written, spoken);
      }
    }
    return unionOf({stringMap(short_), compose(seq({digits(4), star(asciiDigit())}), oneByOne)});
  }
};

// A number or a decimal (whose words `decimalWords` writes) before a scale word:
// `numberField` holds its words, said as before a masculine noun ("un millón", "un
// million"), or 1 as the scale words' gender asks ("eine Million"), and `quantity` the
// scale word's.
Fst scaledNumber(const LanguageForms& forms, const Numbers& numbers, const std::string& numberField,
                 const Fst& decimalWords, const Rewrites& scaleWords, const Rewrites& scaleWordsAfterOne) {
  return unionOf({seq({field(numberField, unionOf({compose(notOne(), numbers.positive[1]), decimalWords})), gap(),
                       field("quantity", stringMap(scaleWords))}),
                  seq({field(numberField, cross("1", numbers.one(forms.scaleAgreement))), gap(),
                       field("quantity", stringMap(scaleWordsAfterOne))})});
}
Fst scaledNumber(const LanguageForms& forms, const Numbers& numbers, const std::string& numberField,
                 const Fst& decimalWords) {
  return scaledNumber(forms, numbers, numberField, decimalWords, forms.scaleWords, forms.scaleWordsAfterOne);
}

// The scale words written with a full stop ("Mio."), whose stop ends no sentence where
// a word follows.
Rewrites withFullStop(const Rewrites& scaleWords) {
  Rewrites abbreviations;
  for (const auto& [written, spoken] : scaleWords) {
    if (!written.empty() && written.back() == '.') abbreviations.emplace_back(written, spoken);
  }
  return abbreviations;
}

// A capitalized word: a German noun.
Fst capitalized() { return seq({unionOf({byteRange('A', 'Z'), anyString({"Ä", "Ö", "Ü"})}), star(letter())}); }

// `word` as `rewrites` say it, or as it is.
std::string rewritten(const Rewrites& rewrites, const std::string& word) {
  for (const auto& [from, to] : rewrites) {
    if (from == word) return to;
  }
  return word;
}

// 1 and the capitalized noun after it, 1 in the form that `one` (its form before a
// masculine noun) takes before a noun of that noun's gender: where nouns are capitalized
// only 1 agrees, so the classify grammar tells the gender and writes the form, and the
// verbalizer only joins them.
Fst oneAndItsNoun(const LanguageForms& forms, const std::string& one) {
  const Fst noun = difference(capitalized(), anyString(forms.wordsCountingNothing));
  const auto reading = [&](const std::string& said, const Fst& nouns) {
    return seq({field("integer", cross("1", said)), someSpace(),
                weighted(field("counted", nouns), kWordCost + kCountedNounBonus)});
  };
  std::vector<Fst> readings{
      reading(rewritten(forms.beforeMasculineNoun, one), nounsOf(forms, Gender::masculine, noun)),
      reading(rewritten(forms.beforeFeminineNoun, one), compose(noun, nounsOf(forms, Gender::feminine, Fst())))};
  if (hasNeuter(forms)) {
    readings.push_back(
        reading(rewritten(forms.beforeNeuterNoun, one), compose(noun, nounsOf(forms, Gender::neuter, Fst()))));
  }
  return unionOf(readings);
}

// A cardinal: a number, digits with leading zeros, or a count written with a scale word
// ("2,5 Millionen Menschen", "21 millones" veintiún millones). Where the language says
// which nouns a number counts, the noun after it is read with it (`counted`), joined to a
// number that ends in a scale noun ("cinco millones de personas"). The number, the count
// and the noun share the one reader of their digits (made deterministic together: the
// decimal of a count of up to three decimals), so that digits cost the search no more
// readings than before.
Fst cardinalClass(const LanguageForms& forms, const Numbers& numbers) {
  const Fst shortDecimal =
      seq({numbers.whole[0], cross(forms.decimalSeparator, " " + forms.decimalWord + " "),
           compose(seq({asciiDigit(), optional(asciiDigit()), optional(asciiDigit())}), numbers.fractional)});
  std::vector<Fst> counts{scaledNumber(forms, numbers, "integer", shortDecimal)};
  if (forms.pluralEndings.empty()) {
    counts.push_back(field("integer", numbers.positive[0]));
  } else {
    const auto counted = [&](bool joined) {
      return optional(
          seq({someSpace(), weighted(field("counted", countedNoun(forms, joined)), kWordCost + kCountedNounBonus)}));
    };
    const Fst scaleNoun = endingInScaleNoun(forms);
    counts.push_back(seq({field("integer", compose(numbers.positive[0], scaleNoun)), counted(true)}));
    counts.push_back(
        seq({field("integer", compose(numbers.positive[0], difference(star(byteRange(1, 244)), scaleNoun))),
             counted(false)}));
  }
  if (!forms.pluralEndings.empty()) {
    counts.push_back(seq({field("integer", cross("1", numbers.one(Agreement::counting))), someSpace(),
                          weighted(field("counted", singularNoun(forms)), kWordCost + kCountedNounBonus)}));
  }
  if (forms.capitalizedNouns) counts.push_back(oneAndItsNoun(forms, numbers.one(Agreement::masculine)));
  const Fst digitNames =
      field("integer", unionOf({cross("0", forms.numbers.digits[0]),
                                seq({cross("0", forms.numbers.digits[0] + " "), numbers.oneByOne})}));
  return tokenClass("cardinal", seq({optional(negative()), unionOf({optimize(unionOf(counts)), digitNames})}));
}

Fst decimalClass(const Numbers& numbers) {
  return tokenClass("decimal", seq({optional(negative()), numbers.decimalFields(), preserveOrder()}));
}

// A word after a class that reads it with the class ("3 Mio. Einwohner", "der 3.
// Platz"): anything up to whitespace that does not begin with a digit.
Fst aWordAfter() { return seq({byteRange(1, 244, kWhitespace + "0123456789"), star(byteRange(1, 244, kWhitespace))}); }

// The ordinals as written and said.
Fst ordinalWords(const LanguageForms& forms) {
  Rewrites ordinals;
  for (int n = 1; n < 1000; ++n) {
    for (auto& [written, spoken] : forms.ordinals(n)) ordinals.emplace_back(written, spoken);
  }
  return stringMap(ordinals);
}

using OrdinalEndings = LanguageForms::OrdinalEndings;

// The entries of `ordinalEndings` with words, those that ask for the same endings
// joined, so that they share one reader of the ordinal after them.
std::vector<OrdinalEndings> endingsAfterTheirWords(const LanguageForms& forms) {
  std::vector<OrdinalEndings> groups;
  for (const OrdinalEndings& entry : forms.ordinalEndings) {
    if (entry.words.empty()) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const OrdinalEndings& other) {
      return other.masculine == entry.masculine && other.feminine == entry.feminine && other.neuter == entry.neuter;
    });
    if (group == groups.end()) {
      groups.push_back(entry);
    } else {
      group->words.insert(group->words.end(), entry.words.begin(), entry.words.end());
    }
  }
  return groups;
}

// The endings after any other word: the entry without words, else none.
OrdinalEndings endingsAfterOtherWords(const LanguageForms& forms) {
  for (const OrdinalEndings& entry : forms.ordinalEndings) {
    if (entry.words.empty()) return entry;
  }
  return {};
}

// "3." before a word, the word read with it: the ordinal, its ending the one `endings`
// give for the gender of that word, a noun of another gender or none taking the
// masculine's.
Fst ordinalBeforeWord(const LanguageForms& forms, const Fst& words, const OrdinalEndings& endings) {
  const Fst wordAfter =
      difference(aWordAfter(), seq({anyString(forms.wordsBeginningSentences), star(anyString(forms.trailingMarks))}));
  const auto withEnding = [&](const std::string& ending, const Fst& word) {
    return seq({insert(ending + "\" } } "), someSpace(), tagged(name(word))});
  };
  std::vector<Fst> after;
  if (endings.masculine == endings.feminine && endings.feminine == endings.neuter) {
    after.push_back(withEnding(endings.masculine, wordAfter));
  } else {
    const Fst marks = star(anyString(forms.trailingMarks));
    const auto nounWithMarks = [&](Gender gender) {
      return compose(wordAfter, seq({nounsOf(forms, gender, Fst()), marks}));
    };
    after = {
        withEnding(endings.masculine, unionOf({nounWithMarks(Gender::masculine), weighted(wordAfter, kDefaultGender)})),
        withEnding(endings.feminine, nounWithMarks(Gender::feminine)),
        withEnding(endings.neuter, nounWithMarks(Gender::neuter))};
  }
  return seq({insert("tokens { ordinal { integer: \""), words, unionOf(after)});
}

Fst fractionClass(const LanguageForms& forms, const Numbers& numbers) {
  Rewrites alone, afterWhole;
  const auto add = [&](const std::string& written, int numerator, int denominator) {
    alone.emplace_back(written, forms.fraction(numerator, denominator, false));
    afterWhole.emplace_back(written, forms.fraction(numerator, denominator, true));
  };
  for (const int denominator : kDenominators) {
    for (int numerator = 1; numerator < denominator; ++numerator)
      add(std::to_string(numerator) + "/" + std::to_string(denominator), numerator, denominator);
  }
  Rewrites glyphsAlone, glyphsAfterWhole;
  const std::vector<std::pair<std::string, std::pair<int, int>>> glyphs = {
      {"½", {1, 2}}, {"⅓", {1, 3}}, {"⅔", {2, 3}}, {"¼", {1, 4}}, {"¾", {3, 4}}, {"⅕", {1, 5}}, {"⅛", {1, 8}}};
  for (const auto& [glyph, value] : glyphs) {
    glyphsAlone.emplace_back(glyph, forms.fraction(value.first, value.second, false));
    glyphsAfterWhole.emplace_back(glyph, forms.fraction(value.first, value.second, true));
  }
  const Fst whole = field("integer_part", numbers.positive[0]);
  return tokenClass("fraction",
                    seq({unionOf({field("fractional_part", unionOf({stringMap(alone), stringMap(glyphsAlone)})),
                                  seq({whole, remove(" "), field("fractional_part", stringMap(afterWhole))}),
                                  seq({whole, field("fractional_part", stringMap(glyphsAfterWhole))})}),
                         preserveOrder()}));
}

// The currencies that take the same forms of their numbers, by the first of each
// currency's signs: the sign the money token names it by.
std::vector<std::vector<const Currency*>> currencyGroups(const LanguageForms& forms) {
  std::vector<std::vector<const Currency*>> groups;
  for (const Currency& currency : forms.currencies) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& members) {
      return members.front()->agreement == currency.agreement &&
             members.front()->minorAgreement == currency.minorAgreement;
    });
    if (group == groups.end()) {
      groups.push_back({&currency});
    } else {
      group->push_back(&currency);
    }
  }
  return groups;
}

// An amount with its currency sign before or after it: `currency: "€" integer_part:
// "zwölf" fractional_part: "fünfzig" `, the currency field where the sign stands. The
// verbalizer says the currency's words after the amount, in the singular after 1. An
// amount with no sign never beats reading it as a number. A minus is the amount's sign
// only where it touches the amount or the sign before it ("-5 €", "-€5", "€-5"; "€ -5"
// at a cost above two amounts', so that "5 € -20 €" is two of them): one with a space
// after it stands between two amounts ("100 € - 20 €") as a subtraction or a dash. A
// range of whole amounts ends in `range_end`, with the sign once or at both numbers
// ("5-10 €", "€5-10", "25 ¥–56 ¥": fünf bis zehn Euro). Whole amounts and minor units
// agree with their currency, so each group of currencies has its own reader of them;
// decimals and counts with a scale word ("2,5 Millionen") are said alike before every
// currency and share one.
Fst moneyClass(const LanguageForms& forms, const Numbers& numbers) {
  constexpr float kNoSign = 10.0f;
  constexpr float kSignApartFromMinus = 3 * kNoSign;
  const Fst separator = remove(forms.decimalSeparator);
  // The signs of some currencies: before an amount, with the minus where it may stand,
  // and after one.
  struct Signs {
    Fst before, after;
  };
  const auto signsOf = [&](const std::vector<const Currency*>& currencies) {
    std::vector<Fst> after, before;
    for (const Currency* currency : currencies) {
      const Fst read = erase(anyString(currency->signs));
      const Fst written = field("currency", insert(currency->signs[0]));
      after.push_back(seq({read, written}));
      before.push_back(seq({unionOf({seq({optional(negative()), read, gap()}),
                                     weighted(seq({read, gap(), negative()}), kSignApartFromMinus)}),
                            written}));
    }
    return Signs{unionOf(before), unionOf(after)};
  };
  // An amount after one of `signs`, before one, or both; with none, at a cost.
  const auto betweenSigns = [&](const Signs& signs, const Fst& amount) {
    return seq({unionOf({signs.before, weighted(optional(negative()), kNoSign)}), amount,
                unionOf({seq({gap(), signs.after}), weighted(accept(""), kNoSign)})});
  };
  std::vector<Fst> amounts;
  std::vector<const Currency*> every;
  for (const auto& group : currencyGroups(forms)) {
    every.insert(every.end(), group.begin(), group.end());
    const Signs signs = signsOf(group);
    Rewrites minorWords;
    for (int value = 1; value < 100; ++value)
      minorWords.emplace_back(padded(value, 2), numberWords(forms.numbers, value, group.front()->minorAgreement));
    const Fst minor = field("fractional_part", stringMap(minorWords));
    const Fst& whole = numbers.wholeNumber(group.front()->agreement);
    const Fst rangeEnd =
        seq({optional(seq({gap(), signs.after})), rangeDash(), optional(signs.after), field("range_end", whole)});
    const Fst minorAmount = seq({separator, unionOf({remove("00"), remove("-"), minor})});
    amounts.push_back(
        betweenSigns(signs, unionOf({seq({field("integer_part", whole), optional(unionOf({minorAmount, rangeEnd}))}),
                                     seq({remove("0"), separator, minor})})));
  }
  // Not two digits after the separator, so no minor amount: "2,5 €".
  const Fst notMinor = unionOf({asciiDigit(), seq({digits(3), star(asciiDigit())})});
  const Fst decimal =
      field("integer_part", seq({numbers.counting, cross(forms.decimalSeparator, " " + forms.decimalWord + " "),
                                 compose(notMinor, numbers.fractional)}));
  const Fst scaled = scaledNumber(forms, numbers, "integer_part", numbers.decimalWords());
  amounts.push_back(betweenSigns(signsOf(every), unionOf({decimal, scaled})));
  return tokenClass("money", seq({unionOf(amounts), preserveOrder()}));
}

// A number and its unit: 1 in the singular, agreeing with the unit; any other number
// or a decimal in the plural (in French, a decimal below 2 in the singular).
Fst measureClass(const LanguageForms& forms, const Numbers& numbers) {
  std::vector<Fst> alternatives;
  Rewrites allMany;
  for (const Agreement agreement : kAgreements) {
    Rewrites one, many;
    for (const Unit& unit : forms.units) {
      if (unit.agreement != agreement) continue;
      one.emplace_back(unit.written, unit.one);
      many.emplace_back(unit.written, unit.many);
      allMany.emplace_back(unit.written, unit.many);
    }
    if (one.empty()) continue;
    alternatives.push_back(seq({optional(negative()), field("integer", cross("1", numbers.one(agreement))), gap(),
                                field("units", stringMap(one))}));
    const Fst integer = compose(notOne(), numbers.wholeNumber(agreement));
    alternatives.push_back(
        seq({optional(negative()), field("integer", integer), gap(), field("units", stringMap(many))}));
    // "un millón de metros": cheaper than the plain plural, which any number may take.
    // The percent's words are no noun ("un millón por ciento").
    Rewrites afterScale;
    for (const Unit& unit : forms.units) {
      if (!forms.scaleNouns.empty() && unit.agreement == agreement && unit.written != "%")
        afterScale.emplace_back(unit.written, joinedToScaleNoun(forms, unit.many));
    }
    if (!afterScale.empty()) {
      alternatives.push_back(
          weighted(seq({optional(negative()), field("integer", compose(integer, endingInScaleNoun(forms))), gap(),
                        field("units", stringMap(afterScale))}),
                   kScaleNounBonus));
    }
  }
  if (forms.singularBelowTwo) {
    // "1,5 kilogramme": the whole part 0 or 1 takes the singular.
    Rewrites allOne;
    for (const Unit& unit : forms.units) allOne.emplace_back(unit.written, unit.one);
    const auto decimal = [&](const Fst& wholePart, const Rewrites& units) {
      return seq({optional(negative()), field("integer_part", compose(wholePart, numbers.counting)),
                  remove(forms.decimalSeparator), field("fractional_part", numbers.fractional), gap(),
                  field("units", stringMap(units))});
    };
    alternatives.push_back(decimal(anyOf("01"), allOne));
    alternatives.push_back(
        decimal(unionOf({anyOf("23456789"), seq({byteRange('1', '9'), plus(byteRange(1, 244))})}), allMany));
  } else {
    alternatives.push_back(
        seq({optional(negative()), numbers.decimalFields(), gap(), field("units", stringMap(allMany))}));
  }
  return tokenClass("measure", seq({unionOf(alternatives), preserveOrder()}));
}

Fst timeClass(const LanguageForms& forms) {
  const auto fieldsOf = [](const SpokenTime& spoken) {
    return "hours: \"" + spoken.hours + "\" " + (spoken.minutes.empty() ? "" : "minutes: \"" + spoken.minutes + "\" ");
  };
  Rewrites times;
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; ++m) {
      const std::string fields = fieldsOf(forms.spokenTime(h, m));
      for (const auto& written : forms.writtenTimes(h, m)) times.emplace_back(written, fields);
      if (!forms.otherTimes) continue;
      for (const auto& [written, spoken] : forms.otherTimes(h, m)) times.emplace_back(written, fieldsOf(spoken));
    }
  }
  return tokenClass("time", seq({stringMap(times), preserveOrder()}));
}

// `year: "…" `: a year from 1000 to 2099.
Fst yearField(const LanguageForms& forms) {
  Rewrites years;
  for (int year = 1000; year < 2100; ++year) years.emplace_back(std::to_string(year), forms.year(year));
  return field("year", stringMap(years));
}

// The fields of a date whose day `sayDay` says.
Fst dateFields(const LanguageForms& forms, const std::function<std::string(int)>& sayDay) {
  const Fst year = yearField(forms);
  Rewrites monthsOnly;
  for (const MonthName& monthName : forms.months) {
    for (const auto& written : monthName.written)
      monthsOnly.emplace_back(written, "month: \"" + monthName.spoken + "\" ");
  }
  std::vector<Fst> ordered{seq({stringMap(monthsOnly), remove(forms.monthYearWritten), year})}, yearFirst;
  // The days of every month, then the 29th of February, whose year must be a leap year.
  for (const bool february29 : {false, true}) {
    const Fst withYear = february29 ? compose(leapYearDigits(), year) : year;
    Rewrites named, iso;
    std::vector<Rewrites> numeric(forms.numericDateSeparators.size());
    for (int month = 1; month <= 12; ++month) {
      const MonthName& monthName = forms.months[static_cast<std::size_t>(month - 1)];
      for (int day = 1; day <= daysIn(month); ++day) {
        if ((month == 2 && day == 29) != february29) continue;
        const std::string fields = "day: \"" + sayDay(day) + "\" month: \"" + monthName.spoken + "\" ";
        std::vector<std::string> days{std::to_string(day)};
        for (const auto& written : forms.writtenDays(day)) days.push_back(written);
        for (const auto& writtenDay : days) {
          for (const auto& writtenMonth : monthName.written)
            named.emplace_back(writtenDay + forms.dayMonthWritten + writtenMonth, fields);
        }
        for (const auto& dayDigits : {std::to_string(day), padded(day, 2)}) {
          for (const auto& monthDigits : {std::to_string(month), padded(month, 2)}) {
            for (std::size_t i = 0; i < numeric.size(); ++i)
              numeric[i].emplace_back(dayDigits + forms.numericDateSeparators[i] + monthDigits, fields);
          }
        }
        iso.emplace_back(padded(month, 2) + "-" + padded(day, 2),
                         "month: \"" + monthName.spoken + "\" day: \"" + sayDay(day) + "\" ");
      }
    }
    ordered.push_back(seq({stringMap(named), optional(seq({remove(forms.monthYearWritten), withYear}))}));
    for (std::size_t i = 0; i < numeric.size(); ++i) {
      const std::string& separator = forms.numericDateSeparators[i];
      ordered.push_back(seq({stringMap(numeric[i]), remove(separator), withYear}));
      // "3.10.": a day and month closed by a full stop, without a year.
      if (separator == ".") ordered.push_back(seq({stringMap(numeric[i]), remove(separator)}));
    }
    // Year first, as ISO 8601 writes it: the verbalizer reads day, month and year, so
    // the driver finds that order among the field orders.
    yearFirst.push_back(seq({withYear, remove("-"), stringMap(iso)}));
  }
  return unionOf({seq({unionOf(ordered), preserveOrder()}), unionOf(yearFirst)});
}

Fst telephoneClass(const LanguageForms& forms, const Numbers& numbers) {
  Rewrites pairs;
  for (int value = 0; value < 100; ++value) {
    pairs.emplace_back(padded(value, 2), value < 10 ? forms.numbers.digits[0] + " " +
                                                          forms.numbers.digits[static_cast<std::size_t>(value)]
                                                    : numberWords(forms.numbers, value, Agreement::counting));
  }
  const auto group = [&](int size) {
    return forms.pairsAsNumbers && size == 2 ? stringMap(pairs) : compose(digits(size), numbers.oneByOne);
  };
  const std::vector<std::string> separators = {" ", "-", ".", "/"};
  const auto separatorOf = [](const std::vector<std::string>& written) {
    return seq({erase(anyString(written)), insert(", ")});
  };
  const Fst separator = separatorOf(separators);
  // A form whose groups are those of a number (threes after up to three digits) is no
  // telephone number where the language's own marks part them: Spanish "972.302.938"
  // is a count, whatever its first digits.
  std::vector<std::string> notGroupingNumbers;
  for (const auto& written : separators) {
    const auto& marks = forms.numbers.separators;
    if (std::find(marks.begin(), marks.end(), written) == marks.end()) notGroupingNumbers.push_back(written);
  }
  std::vector<Fst> national, unseparated;
  std::vector<int> unseparatedLengths;
  for (const auto& sizes : forms.nationalGroups) {
    const bool numberShaped = sizes.size() > 1 && sizes[0] <= 3 &&
                              std::all_of(sizes.begin() + 1, sizes.end(), [](int size) { return size == 3; });
    const Fst between = numberShaped ? separatorOf(notGroupingNumbers) : separator;
    std::vector<Fst> parts{compose(seq({anyOf(forms.nationalFirstDigits), digits(sizes[0] - 1)}), group(sizes[0]))};
    for (std::size_t i = 1; i < sizes.size(); ++i) {
      parts.push_back(between);
      parts.push_back(group(sizes[i]));
    }
    national.push_back(seq(parts));
    // After a country code, the national digits may stand without separators, said in
    // the first national form of their length ("+91-9876543210" as "+91 98765 43210").
    int length = 0;
    std::vector<Fst> groups;
    for (const int size : sizes) {
      length += size;
      if (!groups.empty()) groups.push_back(insert(", "));
      groups.push_back(group(size));
    }
    if (std::find(unseparatedLengths.begin(), unseparatedLengths.end(), length) != unseparatedLengths.end()) continue;
    unseparatedLengths.push_back(length);
    unseparated.push_back(seq(groups));
  }
  std::vector<Fst> anyGroup;
  for (int size = 1; size <= 8; ++size) anyGroup.push_back(group(size));
  const Fst countryDigits = unionOf({digits(1), digits(2), digits(3)});
  const Fst countryCode =
      field("country_code",
            seq({cross("+", forms.plus + " "),
                 compose(countryDigits, forms.countryCodeAsNumber ? numbers.positive[0] : numbers.oneByOne)}));
  const Fst international =
      seq({countryCode, erase(anyString({" ", "-"})),
           field("number_part", unionOf({separated(unionOf(anyGroup), separator), unionOf(unseparated)}))});
  return tokenClass("telephone",
                    seq({unionOf({field("number_part", unionOf(national)), international}), preserveOrder()}));
}

// Dates, and years after the words that introduce them ("im Jahr 1999", "seit 1990",
// "en 2021"), never a count of the word after them. Where ordinals take endings, a
// date's day takes the ending of its month, a masculine noun, after the words that ask
// for one ("am 3. Oktober" am dritten Oktober, "der 1. Mai" der erste Mai) and after any
// other word ("1. Mai" erster Mai): the `day_ending` field, written before the date's
// own, which one reader of dates serves after every word. An ordinal joined to the day
// by one of `wordsJoiningOrdinals` takes the same ending, and so the day its ending
// after the ordinal's word ("vom 1. bis 3. Mai" vom ersten bis dritten Mai).
Fst dates(const LanguageForms& forms, const Numbers& numbers, const Fst& ordinals) {
  const auto after = [&](const std::vector<std::string>& words, const Fst& date, float bonus) {
    return seq({wordsRead(words), someSpace(), weighted(tagged(date), kWordCost + kClassCost + bonus)});
  };
  std::vector<Fst> alternatives;
  if (forms.ordinalEndings.empty()) {
    alternatives.push_back(token(tokenClass("date", dateFields(forms, forms.day)), kClassCost));
  } else {
    const auto ending = [](const std::string& value) { return field("day_ending", insert(value)); };
    const Fst open = insert("tokens { date { ");
    // The date's start, or an ordinal and its joining word before it, the ordinal taking
    // the day's ending, at an ordinal's cost with the word after it ("1. bis").
    constexpr float kJoinedCost = kClassCost + kWordCost + kMarkCost + kContextBonus + kContextBonus;
    const auto openOrJoined = [&](const std::string& masculine) {
      if (forms.wordsJoiningOrdinals.empty()) return open;
      return unionOf(
          {open, seq({insert("tokens { ordinal { integer: \""), ordinals, insert(masculine + "\" } } "), someSpace(),
                      wordsRead(forms.wordsJoiningOrdinals), someSpace(), weighted(open, kJoinedCost)})});
    };
    const std::string otherMasculine = endingsAfterOtherWords(forms).masculine;
    std::vector<Fst> heads{seq({openOrJoined(otherMasculine), weighted(ending(otherMasculine), kClassCost)})};
    for (const OrdinalEndings& endings : endingsAfterTheirWords(forms)) {
      std::vector<std::string> words;
      for (const auto& word : endings.words) {
        const auto& dateWords = forms.wordsBeforeDates;
        if (std::find(dateWords.begin(), dateWords.end(), word) != dateWords.end()) words.push_back(word);
      }
      if (words.empty()) continue;
      heads.push_back(seq({wordsRead(words), someSpace(), openOrJoined(endings.masculine),
                           weighted(ending(endings.masculine), kWordCost + kClassCost + kContextBonus)}));
    }
    alternatives.push_back(seq({unionOf(heads), dateFields(forms, forms.dayBeforeEnding), insert("} } ")}));
  }
  if (!forms.yearWords.empty()) {
    // A year said as the number it is ("dos mil veintiuno") is read by the reader of
    // numbers.
    bool saidAsNumbers = true;
    for (int year = 1000; year < 2100; ++year)
      saidAsNumbers = saidAsNumbers && forms.year(year) == numberWords(forms.numbers, year, Agreement::counting);
    const Fst years = unionOf({seq({accept("1"), digits(3)}), seq({accept("20"), digits(2)})});
    alternatives.push_back(after(forms.yearWords,
                                 saidAsNumbers
                                     ? tokenClass("cardinal", field("integer", compose(years, numbers.counting)))
                                     : tokenClass("date", yearField(forms)),
                                 kAfterNounBonus));
  }
  return unionOf(alternatives);
}

// The first number of a range and the range word said after it: "5-" of "5-10".
Fst rangeStart(const Fst& fromTagged, const LanguageForms& forms) {
  return seq({fromTagged, rangeDash(), tagged(name(insert(forms.rangeWord)))});
}

// Reads a money token's fields, the currency's before or after the amount's, and
// says the amount, then the currency in the singular after the word for 1 and in the
// plural after any other amount.
Fst moneyVerbalizer(const LanguageForms& forms) {
  constexpr float kSingular = -1.0f;
  const std::string minorJoin = forms.minorJoin.empty() ? " " : " " + forms.minorJoin + " ";
  std::vector<Fst> currencies;
  for (const Currency& currency : forms.currencies) {
    const Fst one = accept(numberWords(forms.numbers, 1, currency.agreement));
    const Fst minorOne = accept(numberWords(forms.numbers, 1, currency.minorAgreement));
    const std::string afterScale = currency.afterScale.empty() ? currency.many : currency.afterScale;
    std::vector<Fst> majors{
        weighted(seq({textField("integer_part", one), insert(" " + currency.one)}), kSingular),
        seq({textField("integer_part"), insert(" " + currency.many)}),
        seq({textField("integer_part"), then(" ", textField("quantity")), insert(" " + afterScale)})};
    // "mil millones de euros", as after a scale word written apart.
    if (!forms.scaleNouns.empty()) {
      majors.push_back(
          weighted(seq({textField("integer_part", endingInScaleNoun(forms)), insert(" " + afterScale)}), kSingular));
    }
    const Fst major = unionOf(majors);
    const Fst minor =
        unionOf({weighted(seq({textField("fractional_part", minorOne), insert(" " + currency.minorOne)}), kSingular),
                 seq({textField("fractional_part"), insert(" " + currency.minorMany)})});
    const Fst amount = unionOf({seq({major, optional(then(minorJoin, minor))}), minor});
    const Fst name = textField("currency", erase(accept(currency.signs[0])));
    // A range, its sign written once or at both numbers, the same sign each time.
    const Fst range = seq({textField("integer_part"), optional(name), insert(" " + forms.rangeWord + " "),
                           optional(name), textField("range_end"), insert(" " + currency.many)});
    currencies.push_back(unionOf({seq({name, unionOf({amount, range})}), seq({unionOf({amount, range}), name})}));
  }
  return unionOf(currencies);
}

// Copies text, and may read each Devanagari digit as its ASCII digit at a small cost:
// a class that reads digits takes that path, a word keeps the text as written. Small,
// but not so small that it is lost in the cost of a long text whose digits part at
// many spaces (`chunkedText`).
Fst devanagariDigitsAsAscii() {
  constexpr float kFoldCost = 0.1f;
  Rewrites digits;
  for (int d = 0; d < 10; ++d)
    digits.emplace_back(std::string("\xE0\xA5") + static_cast<char>(0xA6 + d), std::to_string(d));
  return star(unionOf({byteRange(1, 244), weighted(stringMap(digits), kFoldCost)}));
}

// A number and the noun it counts, the number's words after its last scale noun said
// as before a noun of the gender the noun's shape tells.
Fst numberAndItsNoun(const LanguageForms& forms, Gender gender) {
  const Rewrites& agreeing = gender == Gender::feminine ? forms.beforeFeminineNoun
                             : gender == Gender::neuter ? forms.beforeNeuterNoun
                                                        : forms.beforeMasculineNoun;
  const Fst word = difference(plus(byteRange(1, 244, " \"")), anyString(forms.scaleNouns));
  std::vector<std::string> said;
  for (const auto& [counting, before] : agreeing) said.push_back(counting);
  const Fst agreeingWord = agreeing.empty() ? word : unionOf({stringMap(agreeing), difference(word, anyString(said))});
  const Fst afterScaleNoun = separated(agreeingWord, accept(" "));
  const Fst number =
      forms.scaleNouns.empty()
          ? afterScaleNoun
          : unionOf({afterScaleNoun, seq({endingInScaleNoun(forms), optional(seq({accept(" "), afterScaleNoun}))})});
  // The noun, after the "de" or "d'" that joins it to a scale noun.
  std::vector<std::string> joins;
  for (const auto& join : {forms.scaleNounJoin, forms.scaleNounJoinElided}) {
    if (!join.empty()) joins.push_back(join);
  }
  const Fst noun = seq({optional(anyString(joins)), nounsOf(forms, gender, plus(letter()))});
  return seq({textField("integer", number), then(" ", textField("counted", noun))});
}

}  // namespace

Fst formsClassify(const LanguageForms& forms) {
  const Numbers numbers(forms);
  const Fst unsignedNumber = unionOf({tagged(tokenClass("cardinal", field("integer", numbers.counting))),
                                      tagged(tokenClass("decimal", seq({numbers.decimalFields(), preserveOrder()})))});
  const Fst measure = measureClass(forms, numbers);
  const Fst money = moneyClass(forms, numbers);
  // "der 3. Platz": an ordinal, and the word after it; cheaper than the number with
  // its full stop split off and the word. After a word that asks for an ending, that
  // word too ("zum 7. Mal", "mein 1. Auto").
  std::vector<Fst> ordinals;
  const Fst words = ordinalWords(forms);
  if (forms.ordinalOnlyBeforeWord) {
    constexpr float kOrdinalCost = kClassCost + kWordCost + kMarkCost + kContextBonus;
    ordinals.push_back(weighted(ordinalBeforeWord(forms, words, endingsAfterOtherWords(forms)), kOrdinalCost));
    for (const OrdinalEndings& endings : endingsAfterTheirWords(forms)) {
      ordinals.push_back(
          seq({wordsRead(endings.words), someSpace(),
               weighted(ordinalBeforeWord(forms, words, endings), kWordCost + kContextBonus + kOrdinalCost)}));
    }
  } else {
    ordinals.push_back(token(tokenClass("ordinal", field("integer", words)), kClassCost));
  }
  // "3 Mio. Einwohner": a count whose scale word's full stop is the abbreviation's, read
  // with the word after it; at a sentence end ("Es sind 3 Mio.") the stop ends it.
  std::vector<Fst> abbreviatedCounts;
  const Rewrites abbreviated = withFullStop(forms.scaleWords),
                 abbreviatedAfterOne = withFullStop(forms.scaleWordsAfterOne);
  if (!abbreviated.empty() || !abbreviatedAfterOne.empty()) {
    // Up to three digits before the scale word, with decimals or not ("2,1 Mrd."), as
    // counts are written with one.
    const Fst upToThousand = seq({asciiDigit(), optional(asciiDigit()), optional(asciiDigit()),
                                  optional(seq({accept(forms.decimalSeparator), plus(asciiDigit())})),
                                  star(byteRange(1, 244, "0123456789"))});
    const Fst count = tokenClass(
        "cardinal",
        seq({optional(negative()), compose(upToThousand, scaledNumber(forms, numbers, "integer", numbers.decimalWords(),
                                                                      abbreviated, abbreviatedAfterOne))}));
    abbreviatedCounts.push_back(tokens({tagged(count), someSpace(), tagged(name(aWordAfter()))},
                                       kClassCost + kWordCost + kMarkCost + kContextBonus));
  }
  // Numbers read with the word before them: "mit 1 Kind", 1 and its noun in the case
  // the word asks for, and "mit 1 Million"; "Kapitel 1 Abschnitt", 1 between two nouns,
  // counting neither; "página 21", a number after its noun in its own form; "a la 1",
  // said as before a feminine noun.
  std::vector<Fst> numbersAfterWords;
  if (forms.capitalizedNouns) {
    std::vector<std::string> beforeCounts = forms.wordsBeforeCounts;
    Rewrites scaleWordsAfterOne;
    for (const auto& [written, spoken] : forms.scaleWordsAfterOne) {
      if (written.back() != '.') scaleWordsAfterOne.emplace_back(written, spoken);
    }
    // A word between the case's word and 1 ("nur"), read at a word's cost.
    const Fst between =
        forms.wordsBetweenCaseAndOne.empty()
            ? accept("")
            : optional(seq({weighted(tagged(name(anyString(forms.wordsBetweenCaseAndOne))), kWordCost), someSpace()}));
    for (const auto& caseOfOne : forms.casesOfOne) {
      beforeCounts.insert(beforeCounts.end(), caseOfOne.words.begin(), caseOfOne.words.end());
      const std::string scaleOne = forms.scaleAgreement == Agreement::feminine
                                       ? rewritten(forms.beforeFeminineNoun, caseOfOne.one)
                                       : caseOfOne.one;
      const Fst readings = unionOf(
          {oneAndItsNoun(forms, caseOfOne.one),
           seq({field("integer", cross("1", scaleOne)), gap(), field("quantity", stringMap(scaleWordsAfterOne))})});
      numbersAfterWords.push_back(tokens(
          {tagged(name(anyString(caseOfOne.words))), someSpace(), between, tagged(tokenClass("cardinal", readings))},
          kWordCost + kClassCost + kContextBonus));
    }
    const Fst noun = seq({capitalized(), star(anyString(forms.trailingMarks))});
    numbersAfterWords.push_back(
        tokens({tagged(name(difference(capitalized(), anyString(beforeCounts)))), someSpace(),
                tagged(tokenClass("cardinal", field("integer", cross("1", numbers.one(Agreement::counting))))),
                someSpace(), tagged(name(noun))},
               2 * kWordCost + kClassCost + kAfterNounBonus));
  }
  // Up to four digits, as labels and hours are written: never a telephone number ("al
  // 612 345 678"), and a reader of numbers of its own kept small.
  const Fst short_ = seq({asciiDigit(), optional(asciiDigit()), optional(asciiDigit()), optional(asciiDigit())});
  if (!forms.wordsBeforeOwnForm.empty()) {
    numbersAfterWords.push_back(seq({wordsRead(forms.wordsBeforeOwnForm), someSpace(),
                                     token(tokenClass("cardinal", field("integer", compose(short_, numbers.counting))),
                                           kWordCost + kClassCost + kAfterNounBonus)}));
  }
  if (!forms.wordsBeforeFeminine.empty()) {
    numbersAfterWords.push_back(
        seq({wordsRead(forms.wordsBeforeFeminine), someSpace(),
             token(tokenClass("cardinal", field("integer", compose(short_, numbers.wholeNumber(Agreement::feminine)))),
                   kWordCost + kClassCost + kContextBonus)}));
  }
  std::vector<std::string> saidSigns;
  for (const Currency& currency : forms.currencies)
    saidSigns.insert(saidSigns.end(), currency.signs.begin(), currency.signs.end());
  // A measure, alone or ending a range ("5-10 km"): one reader of measures for both.
  const Fst measures = weighted(seq({optional(rangeStart(unsignedNumber, forms)), tagged(measure)}), kClassCost);
  std::vector<Fst> classes{token(cardinalClass(forms, numbers), kClassCost),
                           token(name(amountAsWritten(currencySignsBut(saidSigns))), kClassCost),
                           token(decimalClass(numbers), kClassCost),
                           unionOf(ordinals),
                           token(fractionClass(forms, numbers), kClassCost),
                           token(money, kClassCost),
                           measures,
                           token(timeClass(forms), kClassCost),
                           dates(forms, numbers, words),
                           token(telephoneClass(forms, numbers), kTelephoneCost),
                           tokens({rangeStart(unsignedNumber, forms), unsignedNumber}, kClassCost)};
  classes.insert(classes.end(), abbreviatedCounts.begin(), abbreviatedCounts.end());
  classes.insert(classes.end(), numbersAfterWords.begin(), numbersAfterWords.end());
  const Fst text = chunkedText(unionOf(classes), forms.leadingMarks, forms.trailingMarks, kWordCost, kMarkCost,
                               forms.numbers.plainSpaceGroups);
  return forms.devanagariDigits ? finish(compose(devanagariDigitsAsAscii(), text)) : text;
}

Fst formsVerbalize(const LanguageForms& forms) {
  const Fst negative = textField("negative", cross("true", forms.minus + " "));
  const Fst integer = seq({optional(negative), textField("integer")});
  // Where nouns are capitalized the classify grammar has said 1 as its noun asks.
  std::vector<Fst> counts{seq({textField("integer"), then(" ", textField("counted"))})};
  if (!forms.capitalizedNouns) {
    counts = {numberAndItsNoun(forms, Gender::masculine), numberAndItsNoun(forms, Gender::feminine)};
    if (hasNeuter(forms)) counts.push_back(numberAndItsNoun(forms, Gender::neuter));
  }
  const Fst cardinal =
      unionOf({seq({integer, optional(then(" ", textField("quantity")))}), seq({optional(negative), unionOf(counts)})});
  const Fst decimal = seq({optional(negative), textField("integer_part"), insert(" " + forms.decimalWord + " "),
                           textField("fractional_part")});
  const Fst fraction = seq({optional(seq({textField("integer_part"), insert(" ")})), textField("fractional_part")});
  const Fst money = seq({optional(negative), moneyVerbalizer(forms)});
  const Fst dayMonthYear =
      seq({then(forms.dayMonthSpoken, textField("month")), optional(then(forms.monthYearSpoken, textField("year")))});
  // A day said with the ending its `day_ending` field gives.
  std::vector<std::string> dayEndings{endingsAfterOtherWords(forms).masculine};
  for (const OrdinalEndings& endings : endingsAfterTheirWords(forms)) dayEndings.push_back(endings.masculine);
  std::sort(dayEndings.begin(), dayEndings.end());
  dayEndings.erase(std::unique(dayEndings.begin(), dayEndings.end()), dayEndings.end());
  std::vector<Fst> days;
  for (const auto& ending : dayEndings) {
    if (ending.empty()) continue;
    days.push_back(
        seq({textField("day_ending", erase(accept(ending))), textField("day"), insert(ending), dayMonthYear}));
  }
  const Fst date = unionOf({forms.ordinalEndings.empty() ? seq({textField("day"), dayMonthYear}) : unionOf(days),
                            // A month and a year, whose token may name a day's ending all the same.
                            seq({optional(textField("day_ending", erase(classValue()))), textField("month"),
                                 then(forms.monthYearSpoken, textField("year"))}),
                            textField("year")});
  const Fst body = unionOf(
      {textField("name", wordValue()), spoken("cardinal", cardinal), spoken("ordinal", textField("integer")),
       spoken("decimal", decimal), spoken("fraction", fraction),
       spoken("measure", seq({unionOf({integer, decimal}), then(" ", textField("units"))})), spoken("money", money),
       spoken("time", seq({textField("hours"), optional(then(" ", textField("minutes")))})), spoken("date", date),
       spoken("telephone", seq({optional(seq({textField("country_code"), insert(", ")})), textField("number_part")}))});
  // Made deterministic, the readings of one token share their path as far as they read
  // and write the same ("veintiuno" said as before a noun, masculine or feminine, or
  // alone), so the search follows one path through a token's words, not one per reading.
  return finish(optimize(seq({open("tokens"), body, close()})));
}

}  // namespace text_processing::grammars
