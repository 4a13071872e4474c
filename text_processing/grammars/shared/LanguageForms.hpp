#pragma once
// How a language writes and says numbers, amounts, measures, dates, times and
// telephone numbers: each language whose grammars are built from such a description
// (grammars/<language>/) fills one in, and `formsClassify` and `formsVerbalize`
// (FormGrammars.cpp) turn it into its classify and verbalize grammars.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "text_processing/grammars/shared/GrammarBuilder.hpp"
#include "text_processing/grammars/shared/NumberSystem.hpp"

namespace text_processing::grammars {

struct Unit {
  std::string written;  // "km"
  std::string one;      // said after 1: "Kilometer"
  std::string many;     // said after other numbers
  Agreement agreement = Agreement::masculine;
};

struct Currency {
  std::vector<std::string> signs;   // "€", "EUR": written before or after the amount
  std::string one, many;            // "Euro", "Euro"
  std::string minorOne, minorMany;  // "Cent", "Cent"
  // After a scale word: "millones de euros"; `many` where empty.
  std::string afterScale{};
  Agreement agreement = Agreement::masculine;
  Agreement minorAgreement = Agreement::masculine;
};

struct MonthName {
  std::vector<std::string> written;  // "Oktober", "Okt.", "Okt"
  std::string spoken;                // "Oktober"
};

// A time of day: what is said for the hours, and for the minutes (possibly nothing).
struct SpokenTime {
  std::string hours, minutes;
};

struct LanguageForms {
  NumberSystem numbers;
  std::string minus;  // before a negative number
  std::string plus;   // before a telephone number's country code

  // Decimals: "3,14" is "drei Komma eins vier", or "tres coma catorce" where the
  // fractional part of up to three digits is read as a number.
  std::string decimalSeparator, decimalWord;
  bool fractionalPartAsNumber = false;

  // Ordinals from 1 to 999: every way n is written as one ("3.", "3e", "3ª") with what
  // is said (its stem, "dritt", where `ordinalEndings` give it its endings); none for a
  // number with no reading.
  std::function<Rewrites(int n)> ordinals;
  // "3." reads as an ordinal only before a word: at a sentence end it is a number.
  bool ordinalOnlyBeforeWord = false;
  // Words before an ordinal that ask for an ending, by the gender of the noun after it
  // ("zum 7. Mal" zum siebten Mal, "mein 1. Auto" mein erstes Auto); an entry without
  // words gives the endings after any other word ("1. Platz" erster Platz). A word may be
  // two ("in der": in der ersten Runde). A date's day takes its month's ending (a
  // masculine noun's), said by `dayBeforeEnding` (the stem) and the ending.
  struct OrdinalEndings {
    std::vector<std::string> words;
    std::string masculine, feminine, neuter;
  };
  std::vector<OrdinalEndings> ordinalEndings;
  std::function<std::string(int day)> dayBeforeEnding;
  // The words of `ordinalEndings` that may stand before a date ("am", "der"), after
  // which its day takes their ending.
  std::vector<std::string> wordsBeforeDates;
  // Words that join an ordinal to a date's day ("vom 1. bis 3. Mai", "am 1. und 2. Mai"):
  // the ordinal takes the ending the day takes, and the day the ending the word before
  // the ordinal asks, as where it stood after that word (vom ersten bis dritten Mai).
  std::vector<std::string> wordsJoiningOrdinals;
  // Words that begin a sentence, never a noun an ordinal qualifies: "Er wurde 3. Das
  // war gut." is three and a full stop.
  std::vector<std::string> wordsBeginningSentences;

  // "3/4": the fraction's words; after a whole number ("2 3/4") the words that follow
  // the whole number's, their joining word included ("und drei Viertel").
  std::function<std::string(int numerator, int denominator, bool afterWhole)> fraction;

  std::vector<Currency> currencies;
  // Between the major and the minor amount: "zwölf Euro und fünfzig Cent".
  std::string minorJoin;
  // Scale words after an amount, as written ("Mio.") and said ("Millionen"); after 1
  // ("Million"), and the gender 1 takes before them ("eine Million").
  Rewrites scaleWords, scaleWordsAfterOne;
  Agreement scaleAgreement = Agreement::masculine;

  // Nouns that can end a number said in words ("millón", "millones"), after which a
  // currency or a unit is said as a noun of its own: the currency's `afterScale`, and a
  // unit's plural after `scaleNounJoin` ("de metros"), or after `scaleNounJoinElided`
  // where that elides before a vowel or an h ("d'heures"); the percent's words as they
  // are ("un millón por ciento").
  std::vector<std::string> scaleNouns;
  std::string scaleNounJoin, scaleNounJoinElided;
  // Nouns a number counts: words that end in one of `pluralEndings` ("personas",
  // "euros"), other than `wordsCountingNothing` ("más", "des"). A number before one is
  // a count, never a telephone number, and after a scale noun the noun is joined to
  // it as a unit is ("cinco millones de personas", "deux milliards d'euros").
  std::string pluralEndings;
  std::vector<std::string> wordsCountingNothing;
  // Adjectives and participles, which follow a number as they follow the noun they
  // qualify, left out ("los 2 000 000 restantes", "5 000 000 annuels"): a scale noun
  // takes no "de" before them. They are the words of `adjectiveEndings`, endings that
  // are nearly only an adjective's ("ables"; no participle's, since "helados" and
  // "bébés" are nouns as often), but for the `nounsEndingAsAdjectives` ("tables"), and
  // the `adjectives` listed ("restantes", "recaudados", "annuels").
  std::vector<std::string> adjectiveEndings, adjectives, nounsEndingAsAdjectives;
  // 1 before a word of letters that no list above names counts it ("1 mesa" una mesa,
  // "1 fleur" une fleur), as a number before a plural does. In German, where nouns are
  // capitalized, 1 counts any capitalized word (`capitalizedNouns`), said as `casesOfOne`
  // ask after their words ("mit 1 Kind" mit einem Kind, "habe 1 Hund" einen Hund), and
  // after another capitalized word, a noun that the number follows ("Kapitel 1
  // Abschnitt"), said as counted unless that word is one of `casesOfOne`'s or
  // `wordsBeforeCounts`.
  bool capitalizedNouns = false;
  struct CaseOfOne {
    std::vector<std::string> words;
    std::string one;  // "einem": said before a masculine noun
  };
  std::vector<CaseOfOne> casesOfOne;
  // Words that may stand between a word of `casesOfOne` and 1, which is said in the
  // case that word asks all the same ("mit nur 1 Kind" mit nur einem Kind).
  std::vector<std::string> wordsBetweenCaseAndOne;
  std::vector<std::string> wordsBeforeCounts;
  // Words after which a number keeps its own form, its noun before it ("página 21",
  // "el número 1", and the articles that 1 as a count never follows: "el 1 fue").
  std::vector<std::string> wordsBeforeOwnForm;
  // Words after which a number is said as before a feminine noun, whatever follows it
  // ("a la 1" a la una, "las 21" las veintiuna).
  std::vector<std::string> wordsBeforeFeminine;
  // The gender of a noun a number counts, which its shape tells: feminine where it ends
  // in one of `feminineEndings` or is one of `feminineNouns`, neuter where it ends in one
  // of `neuterEndings` or is one of `neuterNouns`, unless a list of another gender names
  // it; masculine otherwise (a list before an ending, an ending before the default, as
  // small costs rank them). Before such a noun, the number's words after its last scale
  // noun are said as `beforeMasculineNoun`, `beforeFeminineNoun` or `beforeNeuterNoun`
  // rewrite them, word by word ("veintiuno" veintiún, "doscientos" doscientas, "un" une,
  // "einen" ein).
  std::vector<std::string> feminineEndings, feminineNouns, masculineNouns, neuterEndings, neuterNouns;
  Rewrites beforeMasculineNoun, beforeFeminineNoun, beforeNeuterNoun;

  // Units of measure, the percent sign among them.
  std::vector<Unit> units;
  // Whether a decimal below 2 takes the unit's singular ("1,5 kilogramme").
  bool singularBelowTwo = false;

  // Dates, day first: "3. Oktober 2021", "3 de octubre de 2021", "03.10.2021",
  // "2021-10-03". `day` (where ordinals take no endings) and `year` say a day of the
  // month and a year from 1000 to 2099.
  std::vector<MonthName> months;
  std::function<std::string(int day)> day;
  std::function<std::string(int year)> year;
  // Written forms of a day before a month name besides its digits ("1er").
  std::function<std::vector<std::string>(int day)> writtenDays;
  std::string dayMonthWritten, monthYearWritten;   // " de ", " de "
  std::vector<std::string> numericDateSeparators;  // ".", "/"
  std::string dayMonthSpoken, monthYearSpoken;     // " de ", " de "
  // Words after which a number from 1000 to 2099 is a year, never a count of the word
  // after it: "im Jahr 1999", "En 2021 muchas empresas".
  std::vector<std::string> yearWords;

  // Times of day: every way h:m is written (0 <= h < 24, 0 <= m < 60), none where it
  // has no reading, and what is said.
  std::function<std::vector<std::string>(int h, int m)> writtenTimes;
  std::function<SpokenTime(int h, int m)> spokenTime;
  // Written forms of h:m said otherwise than `spokenTime` says ("21:00 horas" veintiuna
  // horas); none where there are none.
  std::function<std::vector<std::pair<std::string, SpokenTime>>(int h, int m)> otherTimes;

  // Telephone numbers: the national forms as digits per group (separated by a space,
  // "-", "." or "/"), the digits such a number may start with, and whether groups of
  // two digits are said as numbers ("01 23" as "zéro un, vingt-trois") and the
  // country code as a number ("plus trente-trois") rather than digit by digit.
  std::vector<std::vector<int>> nationalGroups;
  std::string nationalFirstDigits;
  bool pairsAsNumbers = false;
  bool countryCodeAsNumber = false;

  // "10-20": "zehn bis zwanzig".
  std::string rangeWord;

  // Whether Devanagari digits (०१२…९) are read as the digits they stand for, besides
  // ASCII ones.
  bool devanagariDigits = false;

  // Punctuation split off the start and end of words.
  std::vector<std::string> leadingMarks, trailingMarks;
};

Fst formsClassify(const LanguageForms& forms);
Fst formsVerbalize(const LanguageForms& forms);

}  // namespace text_processing::grammars
