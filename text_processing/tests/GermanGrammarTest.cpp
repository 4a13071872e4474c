// The German grammars through the C interface, against how the written forms are said
// in German.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using Table = std::vector<std::pair<std::string, std::string>>;

// Fixes the language code to "de" for all the tables below; a mismatch names the written form and
// does not end the loop.
void expectGerman(const Table& table) {
  for (const auto& [written, expected] : table)
    EXPECT_EQ(text_processing::testing::spokenIn("de", written), expected) << written;
}

TEST(GermanGrammars, CardinalsAreCompoundsBelowAMillion) {
  // Below a million everything is one word with the units before the tens, so 21 is
  // "einundzwanzig". "Million" and "Milliarde" are nouns that stand apart and take a plural. One
  // changes form with its place: "eins" at the end of a number, "ein" inside a compound, "eine"
  // before "Million".
  expectGerman({
      {"0", "null"},
      {"1", "eins"},
      {"16", "sechzehn"},
      {"17", "siebzehn"},
      {"21", "einundzwanzig"},
      {"30", "dreißig"},
      {"99", "neunundneunzig"},
      {"101", "einhunderteins"},
      {"1.000", "eintausend"},
      {"2024", "zweitausendvierundzwanzig"},
      {"321.000", "dreihunderteinundzwanzigtausend"},
      {"1.000.000", "eine Million"},
      {"2.500.000", "zwei Millionen fünfhunderttausend"},
      {"1.234.567", "eine Million zweihundertvierunddreißigtausendfünfhundertsiebenundsechzig"},
      {"3.000.000.000", "drei Milliarden"},
      {"-7", "minus sieben"},
      {"007", "null null sieben"},
      {"Es ist 5 vor 12.", "Es ist fünf vor zwölf."},
  });
}

TEST(GermanGrammars, OrdinalsDecimalsAndFractions) {
  // The point has two roles here, grouping thousands in "1.234,5" and marking an ordinal in "3.
  // Versuch", so what follows it decides. Decimals are said digit by digit: 3,14 ends in "eins
  // vier", unlike the French reading.
  expectGerman({
      // An ordinal before a word; at a sentence end "3." is the number and a full stop.
      {"der 1. Platz", "der erste Platz"},
      {"der 3. Versuch", "der dritte Versuch"},
      {"die 20. Etage", "die zwanzigste Etage"},
      // After a word that asks for another case, the ordinal takes its ending.
      {"zum 7. Mal", "zum siebten Mal"},
      {"im 2. Stock", "im zweiten Stock"},
      {"Er wurde 3.", "Er wurde drei."},
      {"3,14", "drei Komma eins vier"},
      {"0,5", "null Komma fünf"},
      {"1.234,5", "eintausendzweihundertvierunddreißig Komma fünf"},
      {"1/2", "ein halb"},
      {"3/4", "drei Viertel"},
      {"1/3", "ein Drittel"},
      {"2 1/2", "zwei einhalb"},
      {"1/100", "ein Hundertstel"},
  });
}

TEST(GermanGrammars, MoneyMeasuresAndPercentages) {
  // The gender of the noun sets the form of one: "ein Euro" but "eine Rupie" and "eine Stunde".
  // Euro, Pfund and Kilogramm keep one form for larger amounts, while Rupie and Million take a
  // plural. An amount below one euro drops the euro part, so 0,99 € is cents alone. The sign may
  // stand on either side of the number.
  expectGerman({
      {"12,50 €", "zwölf Euro und fünfzig Cent"},
      {"1 €", "ein Euro"},
      {"0,99 €", "neunundneunzig Cent"},
      {"€5", "fünf Euro"},
      {"$1,01", "ein Dollar und ein Cent"},
      {"£20", "zwanzig Pfund"},
      {"1 ₹", "eine Rupie"},
      {"₹500", "fünfhundert Rupien"},
      {"2,5 Mio. €", "zwei Komma fünf Millionen Euro"},
      {"1 Mio. €", "eine Million Euro"},
      {"Das kostet 1.299,99 €.", "Das kostet eintausendzweihundertneunundneunzig Euro und neunundneunzig Cent."},
      {"5 kg", "fünf Kilogramm"},
      {"1 kg", "ein Kilogramm"},
      {"1 h", "eine Stunde"},
      {"2,5 km", "zwei Komma fünf Kilometer"},
      {"100 km/h", "einhundert Kilometer pro Stunde"},
      {"-5 °C", "minus fünf Grad Celsius"},
      {"50 %", "fünfzig Prozent"},
      {"3,5%", "drei Komma fünf Prozent"},
  });
}

TEST(GermanGrammars, DatesTimesTelephoneNumbersAndRanges) {
  // The day's ordinal ends in "-er" when the date stands alone and in "-en" after "am". In "Am
  // 3.10. ist" the second point is part of the date and is not kept as a full stop. Years from the
  // 1900s are counted in hundreds, "neunzehnhundert", those from 2000 in thousands. In times the
  // minutes follow "Uhr", wherever the source puts that word, and 1:00 is "ein Uhr", not "eins".
  expectGerman({
      {"3. Oktober 2021", "dritter Oktober zweitausendeinundzwanzig"},
      {"03.10.2021", "dritter Oktober zweitausendeinundzwanzig"},
      {"2021-10-03", "dritter Oktober zweitausendeinundzwanzig"},
      {"1. Mai 1999", "erster Mai neunzehnhundertneunundneunzig"},
      {"am 24.12.2023", "am vierundzwanzigsten Dezember zweitausenddreiundzwanzig"},
      {"Am 3.10. ist Feiertag.", "Am dritten Oktober ist Feiertag."},
      {"Oktober 2021", "Oktober zweitausendeinundzwanzig"},
      // The 29th of February with a year only in a leap year.
      {"29.02.2024", "neunundzwanzigster Februar zweitausendvierundzwanzig"},
      {"29.02.2023", "29.02.2023"},
      {"2023-02-29", "2023-02-29"},
      // Years after the words that introduce them; a count elsewhere.
      {"im Jahr 1999", "im Jahr neunzehnhundertneunundneunzig"},
      {"seit 1984", "seit neunzehnhundertvierundachtzig"},
      {"1999 Menschen", "eintausendneunhundertneunundneunzig Menschen"},
      // No 31st of April.
      {"31.04.2021", "31.04.2021"},
      {"14:30", "vierzehn Uhr dreißig"},
      {"9:05 Uhr", "neun Uhr fünf"},
      {"14 Uhr", "vierzehn Uhr"},
      {"1:00", "ein Uhr"},
      {"030 1234567", "null drei null, eins zwei drei vier fünf sechs sieben"},
      {"+49 30 1234567", "plus vier neun, drei null, eins zwei drei vier fünf sechs sieben"},
      {"10-20", "zehn bis zwanzig"},
      {"10–20 km", "zehn bis zwanzig Kilometer"},
      {"„Hallo“, sagte er.", "„Hallo“, sagte er."},
  });
}

}  // namespace
