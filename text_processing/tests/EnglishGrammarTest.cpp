// The English grammars through the C interface, against how the written forms are
// said in ordinary English.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using text_processing::testing::spokenEnglish;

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
    {"14:00", "fourteen hundred"},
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
    {"  spaces   around  ", "spaces around"},
};

TEST(EnglishGrammars, WrittenFormsAreSpokenAsInOrdinaryUsage) {
  for (const auto& [written, expected] : kWrittenToSpoken) EXPECT_EQ(spokenEnglish(written), expected) << written;
}

}  // namespace
