// The English grammars through the C interface, against how the written forms are
// said in ordinary English.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using text_processing::testing::spokenEnglish;

// Each pair holds the written text and the whole of the spoken text expected for it, so spacing
// and capitals count as well as words: runs of spaces shrink to one and outer ones go, and month
// names come out in lower case even inside a sentence. A form that has no reading is paired with
// itself, as "2th" is, since its suffix does not fit the number.
const std::vector<std::pair<std::string, std::string>> kWrittenToSpoken = {
    // Cardinals, with and without thousands separators.
    {"0", "zero"},
    {"7", "seven"},
    {"13", "thirteen"},
    {"40", "forty"},
    {"99", "ninety nine"},
    {"100", "one hundred"},
    {"101", "one hundred and one"},
    {"123", "one hundred and twenty three"},
    {"1000", "one thousand"},
    {"1,005", "one thousand and five"},
    {"2,500", "two thousand five hundred"},
    {"65,536", "sixty five thousand five hundred and thirty six"},
    {"7,000,001", "seven million and one"},
    {"1,234,567", "one million two hundred and thirty four thousand five hundred and sixty seven"},
    {"3,000,000,000", "three billion"},
    {"1234567890",
     "one billion two hundred and thirty four million five hundred and sixty seven thousand eight hundred and ninety"},
    {"999,999,999,999",
     "nine hundred and ninety nine billion nine hundred and ninety nine million nine hundred and ninety nine "
     "thousand nine hundred and ninety nine"},
    {"007", "zero zero seven"},
    // Negative numbers.
    {"-5", "minus five"},
    {"-1,200", "minus one thousand two hundred"},
    {"The temperature fell to -12 overnight.", "The temperature fell to minus twelve overnight."},
    // Ordinals: the suffix must agree with the number.
    {"1st", "first"},
    {"2nd", "second"},
    {"3rd", "third"},
    {"4th", "fourth"},
    {"11th", "eleventh"},
    {"12th", "twelfth"},
    {"21st", "twenty first"},
    {"42nd", "forty second"},
    {"100th", "one hundredth"},
    {"103rd", "one hundred and third"},
    {"1,000,000th", "one millionth"},
    {"She finished 2nd in the race.", "She finished second in the race."},
    {"2th", "2th"},
    // Decimals.
    {"3.14", "three point one four"},
    {"0.5", "zero point five"},
    {".75", "point seven five"},
    {"-2.5", "minus two point five"},
    {"1,234.56", "one thousand two hundred and thirty four point five six"},
    // Money.
    {"$1", "one dollar"},
    {"$5", "five dollars"},
    {"$5.50", "five dollars fifty cents"},
    {"$0.99", "ninety nine cents"},
    {"$0.01", "one cent"},
    {"$1.01", "one dollar one cent"},
    {"$20.00", "twenty dollars"},
    {"$1,500,000", "one million five hundred thousand dollars"},
    {"£3.20", "three pounds twenty pence"},
    {"€12", "twelve euros"},
    {"A coffee costs $4.75.", "A coffee costs four dollars seventy five cents."},
    // Times of day.
    {"10:30", "ten thirty"},
    {"9:05", "nine oh five"},
    {"3:00", "three o'clock"},
    {"14:00", "two p m"},
    {"10:30 pm", "ten thirty p m"},
    {"10:30pm", "ten thirty p m"},
    {"7am", "seven a m"},
    {"12:00 PM", "twelve p m"},
    {"9:05 A.M.", "nine oh five a m"},
    {"The meeting starts at 3:45 p.m. sharp.", "The meeting starts at three forty five p m sharp."},
    // Dates with month names and in numbers.
    {"Jan 3, 2021", "january third, twenty twenty one"},
    {"January 1, 2000", "january first, two thousand"},
    {"July 4th", "july fourth"},
    {"Dec. 25", "december twenty fifth"},
    {"3 March 2019", "the third of march twenty nineteen"},
    {"21st September", "the twenty first of september"},
    {"March 2021", "march twenty twenty one"},
    {"June 30, 1905", "june thirtieth, nineteen oh five"},
    {"Sept 11, 2001", "september eleventh, two thousand and one"},
    {"12/25/2023", "december twenty fifth, twenty twenty three"},
    {"1/2/2021", "january second, twenty twenty one"},
    {"2024-02-29", "february twenty ninth, twenty twenty four"},
    // Sentences: punctuation keeps the source's spacing.
    {"It costs $5.50 on Jan 3, 2021.", "It costs five dollars fifty cents on january third, twenty twenty one."},
    {"I have 3 cats (and 2 dogs).", "I have three cats (and two dogs)."},
    {"Chapter 11: The End", "Chapter eleven: The End"},
    {"\"42\" is the answer", "\"forty two\" is the answer"},
    {"Hello, world.", "Hello, world."},
    {"Wait… 5 more", "Wait… five more"},
    {"  spaces   around  ", "spaces around"},
};

using Table = std::vector<std::pair<std::string, std::string>>;

// Takes the table by const reference so that a test can pass a braced list, which becomes a
// temporary Table that lives until the call returns.
void expectSpokenEnglish(const Table& table) {
  // EXPECT_EQ does not stop the test, so one wrong reading does not hide those after it. The
  // written form is added to the message because every row fails at this same line.
  for (const auto& [written, expected] : table) EXPECT_EQ(spokenEnglish(written), expected) << written;
}

TEST(EnglishGrammars, WrittenFormsAreSpokenAsInOrdinaryUsage) { expectSpokenEnglish(kWrittenToSpoken); }

// The marks between the digits decide the groups, and the commas in the speech stand for those
// marks: "+44 20 7946 0958" has three spaces, so it gives four groups. The shapes overlap with
// other readings, so these rows also guard the choice between them: "555-1234" must not become a
// range as "10-20" does, nor "800.555.0199" a decimal.
TEST(EnglishGrammars, TelephoneNumbersAreReadDigitByDigitInTheirGroups) {
  expectSpokenEnglish({
      {"call 555-1234", "call five five five, one two three four"},
      {"(555) 123-4567", "five five five, one two three, four five six seven"},
      {"Call (555) 123-4567 now.", "Call five five five, one two three, four five six seven now."},
      {"+1-800-555-0199", "plus one, eight zero zero, five five five, zero one nine nine"},
      {"800.555.0199", "eight zero zero, five five five, zero one nine nine"},
      {"+44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
  });
}

// The unit takes its number from the amount, so "1 kg" is "one kilogram" but "5 kg" is "five
// kilograms", with "6 ft" giving the irregular "feet"; "percent" has one form. The minus sign is
// said before the number, and a unit may touch the number or follow a space.
TEST(EnglishGrammars, MeasuresAndPercentages) {
  expectSpokenEnglish({
      {"5 kg", "five kilograms"},
      {"1 kg", "one kilogram"},
      {"10 km", "ten kilometers"},
      {"12 oz", "twelve ounces"},
      {"98.6°F", "ninety eight point six degrees Fahrenheit"},
      {"-5°C", "minus five degrees Celsius"},
      {"3.5 GB", "three point five gigabytes"},
      {"60 mph", "sixty miles per hour"},
      {"He is 6 ft tall.", "He is six feet tall."},
      {"50%", "fifty percent"},
      {"3.5%", "three point five percent"},
      {"-2%", "minus two percent"},
      {"It's 100% done", "It's one hundred percent done"},
      // "in" after a space is the preposition, not inches.
      {"It is 2 in the morning", "It is two in the morning"},
  });
}

// A numerator above one makes the denominator plural: 2/3 is "two thirds". One half changes with
// its place, "one half" alone but "and a half" after a whole number, and the single character ½
// directly after a digit must read the same as a spaced 1/2.
TEST(EnglishGrammars, FractionsAndMixedNumbers) {
  expectSpokenEnglish({
      {"1/2 cup", "one half cup"},
      {"2/3", "two thirds"},
      {"5/8", "five eighths"},
      {"3 3/4 miles", "three and three quarters miles"},
      {"1 1/2 hours", "one and a half hours"},
      {"3½ miles", "three and a half miles"},
      // Not fractions.
      {"open 24/7", "open 24/7"},
  });
}

// With a scale the currency moves behind it, so "$2.5 billion" ends in "dollars", and the letters
// K and M act as the words do. The count of decimals matters too: "$5.5" is read as a decimal,
// while "$5.50" in the table above is dollars and cents. With no whole part, as in "$.99", just
// the cents are said.
TEST(EnglishGrammars, MoneyWithScaleWordsAndShortDecimals) {
  expectSpokenEnglish({
      {"$1 million", "one million dollars"},
      {"$2.5 billion", "two point five billion dollars"},
      {"$10K", "ten thousand dollars"},
      {"£1.5M", "one point five million pounds"},
      {"$5.5", "five point five dollars"},
      {"$.99", "ninety nine cents"},
      {"99¢", "ninety nine cents"},
  });
}

// The word in front picks the reading of four digits: after "in" or "Since" 1999 and 1984 are
// split into pairs, while "1999 people" is a plain count. A Roman numeral depends on its neighbour
// in the same way: a cardinal after "War" or "Chapter", but an ordinal with "the" after a king's
// name, so XIV is "the fourteenth" and IV is "four".
TEST(EnglishGrammars, YearsDecadesAndRomanNumeralsInContext) {
  expectSpokenEnglish({
      {"in 1999", "in nineteen ninety nine"},
      {"born in 2005", "born in two thousand and five"},
      {"Since 1984, prices rose.", "Since nineteen eighty four, prices rose."},
      {"from 1990 to 1995", "from nineteen ninety to nineteen ninety five"},
      // A count, with no word that introduces a year.
      {"1999 people", "one thousand nine hundred and ninety nine people"},
      {"a total of 1234 votes", "a total of one thousand two hundred and thirty four votes"},
      {"the 1990s", "the nineteen nineties"},
      {"the '80s", "the eighties"},
      {"in the 2000s", "in the two thousands"},
      {"World War II", "World War two"},
      {"Chapter IV", "Chapter four"},
      {"Louis XIV", "Louis the fourteenth"},
      {"Henry VIII was king.", "Henry the eighth was king."},
      // The pronoun, and letters that are more often labels than numerals.
      {"I think, therefore I am", "I think, therefore I am"},
      {"Type C", "Type C"},
  });
}

// A hyphen and an en dash both become "to". A unit or currency sign written once is said once,
// after the second number, even when it stands before the first: "$10-20" is "ten to twenty
// dollars". Where both ends carry their own mark, as in "9am-5pm", both are said. A shortened end
// year stays short, so 95 is not filled out to 1995.
TEST(EnglishGrammars, Ranges) {
  expectSpokenEnglish({
      {"pages 10-20", "pages ten to twenty"},
      {"pages 10–20", "pages ten to twenty"},
      {"1990-2000", "nineteen ninety to two thousand"},
      {"1990-95", "nineteen ninety to ninety five"},
      {"He scored 3-2.", "He scored three to two."},
      {"10-20%", "ten to twenty percent"},
      {"$10-20", "ten to twenty dollars"},
      {"9am-5pm", "nine a m to five p m"},
      {"2.5-3.5 kg", "two point five to three point five kilograms"},
  });
}

// "St." needs its surroundings: before a name it is "saint", after one "street". The point belongs
// to the abbreviation and goes with it, even at the end of the text, so "Main St." gives "Main
// street" with no full stop.
TEST(EnglishGrammars, AbbreviationsAndNumberSigns) {
  expectSpokenEnglish({
      {"Dr. Smith", "doctor Smith"},
      {"Mr. Jones", "mister Jones"},
      {"St. Louis", "saint Louis"},
      {"Main St.", "Main street"},
      {"apples, e.g. red ones", "apples, for example red ones"},
      {"No. 5", "number five"},
      {"#1", "number one"},
      {"the #1 song", "the number one song"},
  });
}

// A mark read into words (the comma of 1,234) is no longer in the text, so the one the
// words of a date bring keeps the space after it.
TEST(EnglishGrammars, PunctuationReadIntoWordsLeavesOtherPunctuationSpaced) {
  // In the first row the source has one comma, inside 1,234, and the speech has one, after "twenty
  // fifth", but they are not the same comma. Matching them by order would give the date's comma
  // the spacing of the number's, which has no space after it. The row with apples adds a comma
  // that does survive from the source, ahead of the one the date brings.
  expectSpokenEnglish({
      {"12/25/2023 1,234", "december twenty fifth, twenty twenty three one thousand two hundred and thirty four"},
      {"12/25/2023 $1,234.50",
       "december twenty fifth, twenty twenty three one thousand two hundred and thirty four dollars fifty cents"},
      {"1,234 apples, 12/25/2023",
       "one thousand two hundred and thirty four apples, december twenty fifth, twenty "
       "twenty three"},
      {"Jan 3, 2021 1,234", "january third, twenty twenty one one thousand two hundred and thirty four"},
      {"Call 555-1234 on 12/25/2023.",
       "Call five five five, one two three four on december twenty fifth, twenty "
       "twenty three."},
  });
}

TEST(EnglishGrammars, MidnightAndDatesThatDoNotExist) {
  // The hour 0 is said as twelve, and "a m" is added though the source has no such mark. For 29
  // February the year decides: 2024 is a leap year and is read, 2021 is not. The impossible dates
  // cover month first, day first, slashes and year first, and each must come back whole, with no
  // day or year in it read as a loose number.
  expectSpokenEnglish({
      {"0:00", "midnight"},
      {"00:30", "twelve thirty a m"},
      {"Feb 29, 2024", "february twenty ninth, twenty twenty four"},
      // Left as written: no such day, in any form.
      {"Feb 30, 2021", "Feb 30, 2021"},
      {"Feb 29, 2021", "Feb 29, 2021"},
      {"31 April 2020", "31 April 2020"},
      {"2/30/2021", "2/30/2021"},
      {"2021-02-30", "2021-02-30"},
  });
}

}  // namespace
