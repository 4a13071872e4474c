// The French grammars through the C interface, against how the written forms are said
// in French.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using Table = std::vector<std::pair<std::string, std::string>>;

// Fixes the language code to "fr", so the rows hold just the written and the spoken form. A failed
// row is reported with its written form and the rest still run.
void expectFrench(const Table& table) {
  for (const auto& [written, expected] : table)
    EXPECT_EQ(text_processing::testing::spokenIn("fr", written), expected) << written;
}

TEST(FrenchGrammars, CardinalsCountInTwentiesFromSeventy) {
  // "Quatre-vingts" and "cents" lose their s before another number, as in 81, 201 and 80 000. The
  // literal with \xC2\xA0, the no-break space in UTF-8, is cut into pieces because a hex escape
  // takes in all the hex digits after it: joined up, \xA0 would swallow the 500.
  expectFrench({
      {"0", "zéro"},
      {"17", "dix-sept"},
      {"21", "vingt et un"},
      {"71", "soixante et onze"},
      {"77", "soixante-dix-sept"},
      {"80", "quatre-vingts"},
      {"81", "quatre-vingt-un"},
      {"99", "quatre-vingt-dix-neuf"},
      {"200", "deux cents"},
      {"201", "deux cent un"},
      {"1 000", "mille"},
      {"80 000", "quatre-vingt mille"},
      {"1 000 000", "un million"},
      {"2\xC2\xA0"
       "500\xC2\xA0"
       "000",
       "deux millions cinq cent mille"},
      {"-4", "moins quatre"},
      {"Il a 3 chats et 2 chiens.", "Il a trois chats et deux chiens."},
  });
}

TEST(FrenchGrammars, OrdinalsDecimalsAndFractions) {
  // The decimals are read as one number, so 3,14 ends in "quatorze", but a zero in front of them
  // is said by itself: 0,05 ends in "zéro cinq".
  expectFrench({
      {"1er", "premier"},
      {"1re", "première"},
      {"3e", "troisième"},
      {"5e", "cinquième"},
      {"9e", "neuvième"},
      {"21e", "vingt et unième"},
      {"80e", "quatre-vingtième"},
      {"3,14", "trois virgule quatorze"},
      {"0,05", "zéro virgule zéro cinq"},
      {"1/2", "un demi"},
      {"2/3", "deux tiers"},
      {"3/4", "trois quarts"},
      {"1 1/2", "un et demi"},
  });
}

TEST(FrenchGrammars, MoneyAndMeasures) {
  // The plural starts at two, so 1,5 kg keeps "kilogramme" and 2,5 kg takes the s. After
  // "millions" the currency needs "d'", and "livre" is feminine, hence "une".
  expectFrench({
      {"12,50 €", "douze euros et cinquante centimes"},
      {"1 €", "un euro"},
      {"21 €", "vingt et un euros"},
      {"1 £", "une livre"},
      {"2,5 millions €", "deux virgule cinq millions d'euros"},
      {"1 kg", "un kilogramme"},
      {"5 kg", "cinq kilogrammes"},
      {"1,5 kg", "un virgule cinq kilogramme"},
      {"2,5 kg", "deux virgule cinq kilogrammes"},
      {"-5 °C", "moins cinq degrés Celsius"},
      {"50 %", "cinquante pour cent"},
  });
}

TEST(FrenchGrammars, DatesTimesTelephoneNumbersAndRanges) {
  // Dates put the day first, so 03/10/2021 is 3 October and must match the 2021-10-03 form.
  // "Heure" is feminine, which turns 1 and 21 into "une" and "vingt et une". Telephone digits are
  // read in pairs, with a leading zero said: 01 is "zéro un".
  expectFrench({
      {"3 octobre 2021", "trois octobre deux mille vingt et un"},
      {"1er janvier", "premier janvier"},
      {"03/10/2021", "trois octobre deux mille vingt et un"},
      {"2021-10-03", "trois octobre deux mille vingt et un"},
      {"14h30", "quatorze heures trente"},
      {"14 h 30", "quatorze heures trente"},
      {"1h", "une heure"},
      {"21h05", "vingt et une heures cinq"},
      {"01 23 45 67 89", "zéro un, vingt-trois, quarante-cinq, soixante-sept, quatre-vingt-neuf"},
      {"+33 1 23 45 67 89", "plus trente-trois, un, vingt-trois, quarante-cinq, soixante-sept, quatre-vingt-neuf"},
      {"10-20 km", "dix à vingt kilomètres"},
      {"« Bonjour », dit-il.", "« Bonjour », dit-il."},
  });
}

}  // namespace
