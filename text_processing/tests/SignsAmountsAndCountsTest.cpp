// Signs, amounts and counts in running text, in every language that writes them so: a
// minus or a currency sign is read with its number wherever the number stands, a count
// is said with what it counts, and a sign no language here says keeps its number as
// written.
#include <gtest/gtest.h>

#include "text_processing/tests/Spoken.hpp"

namespace {

using text_processing::testing::expectSpoken;

// An amount after other text keeps its currency, its decimals and its scale word.
TEST(SignsAmountsAndCounts, MandarinAndJapaneseAmountsAfterTextSayTheirCurrency) {
  expectSpoken({
      {"zh", "花了$5.50", "花了五点五美元"},
      {"zh", "价格是$2.5亿。", "价格是二点五亿美元。"},
      {"zh", "余额-$5和-¥1.5万", "余额负五美元和负一点五万元"},
      {"ja", "値段は¥1.5万です", "値段は一点五万円です"},
      {"ja", "注意してください€698.24", "注意してください六百九十八点二四ユーロ"},
      {"ja", "残高-¥500", "残高マイナス五百円"},
  });
}

// A minus after a word is said before its number, whose compound stays whole.
TEST(SignsAmountsAndCounts, FrenchNegativeNumbersAfterAWordKeepTheirCompounds) {
  expectSpoken({
      {"fr", "il fait -25 degrés", "il fait moins vingt-cinq degrés"},
      {"fr", "x -1 234", "x moins mille deux cent trente-quatre"},
      {"fr", "il fait -80 degrés", "il fait moins quatre-vingts degrés"},
  });
}

// A minus before an amount, before or after its sign, is said before the amount.
TEST(SignsAmountsAndCounts, NegativeAmountsAreMoney) {
  expectSpoken({
      {"de", "Saldo -12,50 €", "Saldo minus zwölf Euro und fünfzig Cent"},
      {"de", "Saldo -€5 und € -3", "Saldo minus fünf Euro und minus drei Euro"},
      {"es", "saldo -5 €", "saldo menos cinco euros"},
      {"fr", "le solde est de -41 613 €", "le solde est de moins quarante et un mille six cent treize euros"},
      {"en", "balance -$5 and $-3.50", "balance minus five dollars and minus three dollars fifty cents"},
      {"hi", "शेष -₹5", "शेष ऋण पाँच रुपये"},
  });
}

// A number ending in a million or more before a noun it counts takes "de" in Spanish
// and French; other words after it, and a "de" written, take none. A count before a
// noun is no telephone number.
TEST(SignsAmountsAndCounts, SpanishAndFrenchMillionsBeforeANounTakeDe) {
  expectSpoken({
      {"es", "5.000.000 personas", "cinco millones de personas"},
      {"fr", "3 000 000 personnes", "trois millions de personnes"},
      {"fr", "2 000 000 000 euros", "deux milliards d'euros"},
      {"es", "966 300 440 personas",
       "novecientos sesenta y seis millones trescientos mil cuatrocientos cuarenta personas"},
      // Guards, read so before too: no noun after them, or a telephone number before a
      // word.
      {"es", "5.000.000 de personas, 5.000.000 más y 5.000.000 votaron",
       "cinco millones de personas, cinco millones más y cinco millones votaron"},
      {"fr", "3 000 000 sont venus et 3 000 000 des votants",
       "trois millions sont venus et trois millions des votants"},
      {"es", "Llama al 612 345 678 ahora", "Llama al seis uno dos, tres cuatro cinco, seis siete ocho ahora"},
  });
}

// A count written with a scale word is said with it, 1 and the numbers ending in one
// as the scale word asks.
TEST(SignsAmountsAndCounts, CountsWithAScaleWordAreRead) {
  expectSpoken({
      {"de", "2,5 Millionen Menschen", "zwei Komma fünf Millionen Menschen"},
      {"de", "1 Million Menschen", "eine Million Menschen"},
      {"es", "3 millones de personas", "tres millones de personas"},
      {"es", "21 millones de votos y 1 millón de personas", "veintiún millones de votos y un millón de personas"},
      {"fr", "4 millions de personnes", "quatre millions de personnes"},
      {"hi", "2.5 करोड़ लोग", "दो दशमलव पाँच करोड़ लोग"},
  });
}

TEST(SignsAmountsAndCounts, HindiTimesOrdinalsAndTelephoneNumbers) {
  expectSpoken({
      {"hi", "6:45 बजे", "छह बजकर पैंतालीस मिनट"},
      {"hi", "6:00 बजे", "छह बजे"},
      {"hi", "15वीं बार और 5वें दिन", "पंद्रहवीं बार और पाँचवें दिन"},
      {"hi", "2री बार", "दूसरी बार"},
      {"hi", "+91-9876543210", "प्लस नौ एक, नौ आठ सात छह पाँच, चार तीन दो एक शून्य"},
  });
}

// Yen and rupees are said in every language; a sign that none says here keeps its
// number as written, never the number said beside it.
TEST(SignsAmountsAndCounts, CurrencySignsAreSaidOrKeptWithTheirNumber) {
  expectSpoken({
      {"de", "1 ¥", "ein Yen"},
      {"en", "It costs ₹500 or ¥500", "It costs five hundred rupees or five hundred yen"},
      {"es", "5 ¥", "cinco yenes"},
      {"zh", "花了₹500", "花了五百卢比"},
      {"ja", "₹500です", "五百ルピーです"},
      {"de", "Es kostet 5 ₩ oder ₩ 5.", "Es kostet 5 ₩ oder ₩ 5."},
      {"en", "It costs 5 ₩.", "It costs 5 ₩."},
      {"zh", "花了₩500", "花了₩500"},
  });
}

}  // namespace
