// Signs, amounts and counts in running text, in every language that writes them so: a
// minus or a currency sign is read with its number wherever the number stands, a count
// is said with what it counts, and a sign no language here says keeps its number as
// written.
#include <gtest/gtest.h>

#include "text_processing/tests/Spoken.hpp"

namespace {

using text_processing::testing::expectSpoken;
using text_processing::testing::kNoBreak;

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
       "novecientos sesenta y seis millones trescientas mil cuatrocientas cuarenta personas"},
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

// A minus with a space after it, between two amounts, is a subtraction or a dash: both
// amounts are said, and the minus is kept. One that touches its amount is its sign.
TEST(SignsAmountsAndCounts, AMinusWithASpaceAfterItJoinsTwoAmounts) {
  expectSpoken({
      {"de", "100 € - 20 € = 80 €", "einhundert Euro - zwanzig Euro = achtzig Euro"},
      {"de", "5 € - 10 Leute", "fünf Euro - zehn Leute"},
      {"de", "5 € -20 €", "fünf Euro minus zwanzig Euro"},
      {"es", "12,50 € - 3,20 €", "doce euros con cincuenta céntimos - tres euros con veinte céntimos"},
      {"es", "saldo -3,20 €", "saldo menos tres euros con veinte céntimos"},
      {"fr", "100 € - 20 €", "cent euros - vingt euros"},
      {"fr", "solde -20 €", "solde moins vingt euros"},
      {"hi", "689 ₹ - 243 ₹", "छह सौ नवासी रुपये - दो सौ तैंतालीस रुपये"},
      {"hi", "शेष -243 ₹", "शेष ऋण दो सौ तैंतालीस रुपये"},
  });
}

// A range of amounts says its currency once, written once or at both numbers; an amount
// alone as before.
TEST(SignsAmountsAndCounts, MoneyRangesSayTheirCurrencyOnce) {
  expectSpoken({
      {"de", "5-10 €", "fünf bis zehn Euro"},
      {"de", "25 ¥–56 ¥", "fünfundzwanzig bis sechsundfünfzig Yen"},
      {"de", "€5-10 und €5", "fünf bis zehn Euro und fünf Euro"},
      {"es", "21-30 £", "veintiuna a treinta libras"},
      {"fr", "5-10 € ou 5 €", "cinq à dix euros ou cinq euros"},
      {"hi", "₹5-10", "पाँच से दस रुपये"},
      {"hi", "₹5-₹10 या ₹5", "पाँच से दस रुपये या पाँच रुपये"},
      {"zh", "€18-75", "十八到七十五欧元"},
      {"zh", "€18", "十八欧元"},
      // Two currencies are no range of one.
      {"de", "5 €-10 $", "5 €-10 $"},
  });
}

// After a round million, a noun takes "de" and an adjective or a participle, which
// qualifies the noun left out, none.
TEST(SignsAmountsAndCounts, AdjectivesAndParticiplesAfterMillionsTakeNoDe) {
  expectSpoken({
      {"es", "5 000 000 anuales", "cinco millones anuales"},
      {"es", "Los 2 000 000 restantes", "Los dos millones restantes"},
      {"es", "3 000 000 recaudados", "tres millones recaudados"},
      {"es", "5 000 000 habitantes y 2 000 000 animales", "cinco millones de habitantes y dos millones de animales"},
      {"fr", "3 000 000 supplémentaires", "trois millions supplémentaires"},
      {"fr", "5 000 000 annuels", "cinq millions annuels"},
      {"fr", "3 000 000 habitants et 2 000 000 salariés", "trois millions d'habitants et deux millions de salariés"},
  });
}

// A number before a noun it counts takes the noun's form, its gender told by the noun's
// shape; a number after its noun keeps its own.
TEST(SignsAmountsAndCounts, ANumberBeforeItsNounTakesTheNounsForm) {
  expectSpoken({
      {"es", "1 año", "un año"},
      {"es", "tengo 21 años y 1 hija", "tengo veintiún años y una hija"},
      {"es", "201 mujeres y 200 000 personas", "doscientas una mujeres y doscientas mil personas"},
      {"es", "21 días y 21 semanas", "veintiún días y veintiuna semanas"},
      {"es", "página 21 y el número 1", "página veintiuno y el número uno"},
      {"fr", "1 personne et 1 jour", "une personne et un jour"},
      {"fr", "21 personnes et 21 jours", "vingt et une personnes et vingt et un jours"},
      {"fr", "81 personnes et 281 jours", "quatre-vingt-une personnes et deux cent quatre-vingt-un jours"},
      {"fr", "la page 21", "la page vingt et un"},
      {"de", "1 Tag und 1 Woche", "ein Tag und eine Woche"},
      {"de", "vor 1 Jahr mit 1 Kind", "vor einem Jahr mit einem Kind"},
      {"de", "Seit 1 Woche", "Seit einer Woche"},
      {"de", "Kapitel 1 Abschnitt 2", "Kapitel eins Abschnitt zwei"},
      {"de", "Es ist 1 Uhr", "Es ist ein Uhr"},
  });
}

// A percentage in Mandarin text is said as one where text follows it, and a range ending
// in one says both ends as percentages.
TEST(SignsAmountsAndCounts, MandarinPercentagesInsideTextAndInRanges) {
  expectSpoken({
      {"zh", "利率为3.5%左右", "利率为百分之三点五左右"},
      {"zh", "GDP增长6.5%。", "GDP增长百分之六点五。"},
      {"zh", "3.5%", "百分之三点五"},
      {"zh", "增长了5-10%", "增长了百分之五到百分之十"},
      {"zh", "10%-20%", "百分之十到百分之二十"},
      {"ja", "金利は3.5%程度", "金利は三点五パーセント程度"},
  });
}

TEST(SignsAmountsAndCounts, ScaleWordsTimesSignsAndSpacesBesideTheirOrdinaryForms) {
  expectSpoken({
      {"en", "₹5 crore and ₹2.5 lakh", "five crore rupees and two point five lakh rupees"},
      {"en", "$5 million", "five million dollars"},
      {"de", "2,1 Mrd. Euro und 3 Mio. Einwohner", "zwei Komma eins Milliarden Euro und drei Millionen Einwohner"},
      {"de", "Es sind 3 Mio.", "Es sind drei Millionen."},
      {"en", "at 20:00 or 20:30", "at eight p m or twenty thirty"},
      {"zh", "余额€-5和-€5", "余额负五欧元和负五欧元"},
      {"ja", "$-94", "マイナス九十四ドル"},
      {"en", "95" + kNoBreak + "km and 95 km", "ninety five kilometers and ninety five kilometers"},
      {"en", "627" + kNoBreak + "%", "six hundred and twenty seven percent"},
      {"en", "−6 and -6", "minus six and minus six"},
      {"de", "−6", "minus sechs"},
  });
}

}  // namespace
