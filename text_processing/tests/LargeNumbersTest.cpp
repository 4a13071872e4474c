// Whole numbers up to 999,999,999,999,999 in every language, alone and in the amounts
// and measures built on them. The English, German, French and Spanish readings agree
// with num2words, but for Spanish "un" before a noun ("mil un millones", "veintiún mil
// millones") and German "eintausend" inside a number, where num2words keeps "uno" and
// writes "einstausend".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using text_processing::testing::expectSpoken;
using Case = text_processing::testing::SpokenCase;

TEST(LargeNumbers, IntegersBelowTenToTheFifteenInEveryLanguage) {
  const std::vector<Case> cases = {
      {"en", "1234567890123",
       "one trillion two hundred and thirty four billion five hundred and sixty seven million eight hundred and "
       "ninety thousand one hundred and twenty three"},
      {"en", "999,999,999,999,999",
       "nine hundred and ninety nine trillion nine hundred and ninety nine billion nine hundred and ninety nine "
       "million nine hundred and ninety nine thousand nine hundred and ninety nine"},
      {"en", "It cost $1000000000000.", "It cost one trillion dollars."},
      {"en", "5000000000001 km", "five trillion and one kilometers"},
      {"en", "the 1,000,000,000,000th", "the one trillionth"},
      {"de", "1234567890123",
       "eine Billion zweihundertvierunddreißig Milliarden fünfhundertsiebenundsechzig Millionen "
       "achthundertneunzigtausendeinhundertdreiundzwanzig"},
      {"de", "2.000.001.000.000 €", "zwei Billionen eine Million Euro"},
      {"de", "1000000000000 km", "eine Billion Kilometer"},
      {"es", "Son 1234567890 personas",
       "Son mil doscientos treinta y cuatro millones quinientas sesenta y siete mil ochocientas noventa personas"},
      {"es", "2.000.000.000", "dos mil millones"},
      {"es", "1001000000", "mil un millones"},
      {"es", "21000000000", "veintiún mil millones"},
      {"es", "1000001000000", "un billón un millón"},
      {"es", "999999999999999",
       "novecientos noventa y nueve billones novecientos noventa y nueve mil novecientos noventa y nueve millones "
       "novecientos noventa y nueve mil novecientos noventa y nueve"},
      // A noun after a number that ends in a million or a billion is joined with "de".
      {"es", "1.000.000.000 €", "mil millones de euros"},
      {"es", "1000000 m", "un millón de metros"},
      {"es", "1500000 €", "un millón quinientos mil euros"},
      {"es", "2000000 %", "dos millones por ciento"},
      {"fr", "1234567890123",
       "un billion deux cent trente-quatre milliards cinq cent soixante-sept millions huit cent quatre-vingt-dix "
       "mille cent vingt-trois"},
      {"fr", "1 000 000 €", "un million d'euros"},
      {"fr", "2 000 000 000 $", "deux milliards de dollars"},
      {"fr", "3000000 ha", "trois millions d'hectares"},
      {"fr", "1000000 %", "un million pour cent"},
      {"hi", "12,34,56,78,90,123", "बारह खरब चौंतीस अरब छप्पन करोड़ अठहत्तर लाख नब्बे हज़ार एक सौ तेईस"},
      {"hi", "999999999999999",
       "निन्यानबे नील निन्यानबे खरब निन्यानबे अरब निन्यानबे करोड़ निन्यानबे लाख निन्यानबे हज़ार नौ सौ निन्यानबे"},
      {"hi", "₹1000000000000", "दस खरब रुपये"},
      {"zh", "123456789012345", "一百二十三兆四千五百六十七亿八千九百零一万二千三百四十五"},
      {"zh", "¥1234567890123", "一兆二千三百四十五亿六千七百八十九万零一百二十三元"},
      {"ja", "123456789012345", "百二十三兆四千五百六十七億八千九百一万二千三百四十五"},
      {"ja", "¥1234567890123", "一兆二千三百四十五億六千七百八十九万百二十三円"},
  };
  expectSpoken(cases);
}

// A number no grammar reads whole is left as written, never read in part: in French
// the spaces that group its digits also part words.
TEST(LargeNumbers, NumbersBeyondTheRangeAreNeverReadInPart) {
  const std::vector<Case> cases = {
      {"en", "1,000,000,000,000,000", "1,000,000,000,000,000"},
      {"de", "-1.000.000.000.000.000,25", "-1.000.000.000.000.000,25"},
      {"fr", "1 000 000 000 000 000", "1 000 000 000 000 000"},
      {"fr", "-1 000 000 000 000 000,25", "-1 000 000 000 000 000,25"},
      {"fr", "Il y a 12 345 678 901 234 567 étoiles.", "Il y a 12 345 678 901 234 567 étoiles."},
      {"fr", "12 345 678 901 234 567 €", "12 345 678 901 234 567 €"},
      {"fr", "1 000 000 000 000 000 km", "1 000 000 000 000 000 km"},
      {"fr", "1 000 000 €", "un million d'euros"},
  };
  expectSpoken(cases);
}

}  // namespace
