// Numbers grouped in threes, by spaces (plain, no-break, narrow no-break and thin) and
// by each language's own marks, in every language: read whole where the language reads
// a number of their size with what follows them, else kept as written; never a part
// read and the rest left as digits or said digit by digit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using text_processing::testing::expectSpoken;
using text_processing::testing::spokenIn;
using Case = text_processing::testing::SpokenCase;

using text_processing::testing::kNarrow;
using text_processing::testing::kNoBreak;
using text_processing::testing::kThin;

// The number read whole with what follows it, whichever space groups its digits, up
// to the largest number the language reads.
TEST(GroupedNumbers, ReadWholeWithTheirSuffixesWhereTheLanguageReadsThem) {
  expectSpoken({
      {"en", "10 000 people", "ten thousand people"},
      {"en", "10" + kNoBreak + "000 people", "ten thousand people"},
      {"en", "10" + kNarrow + "000 people", "ten thousand people"},
      {"en", "10" + kThin + "000 people", "ten thousand people"},
      {"en", "the 1 000th day", "the one thousandth day"},
      {"en", "the 10 000th day", "the ten thousandth day"},
      {"en", "the 21 001st and the 1 000 002nd", "the twenty one thousand and first and the one million and second"},
      {"en", "$1 000 000, 10 000 km and 10 000%.",
       "one million dollars, ten thousand kilometers and ten thousand percent."},
      {"en", "1 000.5 and 10 000-20 000", "one thousand point five and ten thousand to twenty thousand"},
      {"en", "10 000.5 and 10 000-20 000", "ten thousand point five and ten thousand to twenty thousand"},
      {"en", "10-20 000 km and 1.5-10 000", "ten to twenty thousand kilometers and one point five to ten thousand"},
      {"en", "999 999 999 999 999",
       "nine hundred and ninety nine trillion nine hundred and ninety nine billion nine hundred and ninety nine "
       "million nine hundred and ninety nine thousand nine hundred and ninety nine"},
      {"de", "10 000 Menschen", "zehntausend Menschen"},
      {"de", "10" + kThin + "000 Menschen", "zehntausend Menschen"},
      {"de", "1 000 000 € und 10 000,5 km", "eine Million Euro und zehntausend Komma fünf Kilometer"},
      {"es", "10 000 personas", "diez mil personas"},
      {"es", "250 000 euros", "doscientos cincuenta mil euros"},
      {"es", "10" + kNarrow + "000 €", "diez mil euros"},
      {"es", "999 999 999 999 999",
       "novecientos noventa y nueve billones novecientos noventa y nueve mil novecientos noventa y nueve millones "
       "novecientos noventa y nueve mil novecientos noventa y nueve"},
      {"fr", "1 000 personnes", "mille personnes"},
      {"fr", "1" + kThin + "000 €", "mille euros"},
      {"fr", "10 000,5 kg", "dix mille virgule cinq kilogrammes"},
      {"fr", "10-20 000 km", "dix à vingt mille kilomètres"},
      {"zh", "10 000人", "一万人"},
      {"zh", "10" + kThin + "000人，¥1 000 000", "一万人，一百万元"},
      {"zh", "第10 000名", "第一万名"},
      {"ja", "10 000人", "一万人"},
      {"ja", "10" + kNoBreak + "000円、第1 000位", "一万円、第千位"},
      // Past sixteen digits, at the end of a range or a fraction too, digit by digit.
      {"zh", "5-123 456 789 012 345 678人", "五到一二三四五六七八九零一二三四五六七八人"},
      {"zh", "1/981,926,687,098,289,801", "九八一九二六六八七零九八二八九八零一分之一"},
      {"ja", "5〜123 456 789 012 345 678人", "五から一二三四五六七八九ゼロ一二三四五六七八人"},
  });
}

// Where the language reads no number of its size, or not with what follows it, the
// number stays as it is written, whole.
TEST(GroupedNumbers, KeptAsWrittenWhereNothingReadsThemWhole) {
  expectSpoken({
      {"fr", "Le 1 000e jour", "Le 1 000e jour"},
      {"fr", "le 10 000e visiteur", "le 10 000e visiteur"},
      {"fr", "le 10" + kNoBreak + "000e visiteur", "le 10" + kNoBreak + "000e visiteur"},
      {"fr", "à 1 000h", "à 1 000h"},
      {"fr", "le 1 000/2", "le 1 000/2"},
      {"fr", "Le 1 000 000e jour", "Le 1 000 000e jour"},
      {"fr", "Le 1 000 000 000 000e jour", "Le 1 000 000 000 000e jour"},
      // The second number of a range or a fraction, and the first.
      {"fr", "le 10-20 000e jour", "le 10-20 000e jour"},
      {"fr", "le 10 000-20 000e jour", "le 10 000-20 000e jour"},
      {"fr", "1,5-10 000h et 10-20 000/2", "1,5-10 000h et 10-20 000/2"},
      {"en", "the 10-20 000th and 1.5-10 000th", "the 10-20 000th and 1.5-10 000th"},
      {"en", "1/10 000 and 3/4 000", "1/10 000 and 3/4 000"},
      {"en", "1/10 000 and 3/40 000", "1/10 000 and 3/40 000"},
      {"en", "1-2 000 000 000 000 000 people", "1-2 000 000 000 000 000 people"},
      {"es", "el 10-20 000.º visitante", "el 10-20 000.º visitante"},
      {"de", "10-20 000x", "10-20 000x"},
      {"es", "el 10 000.º visitante", "el 10 000.º visitante"},
      {"en", "1 000 000 000 000 000 people", "1 000 000 000 000 000 people"},
      {"en", "the 1 000 000 000 000 000th", "the 1 000 000 000 000 000th"},
      {"es", "1 000 000 000 000 000 personas", "1 000 000 000 000 000 personas"},
      // Not two amounts, each with its sign.
      {"de", "€ 1 000 000 000 000 000 €", "€ 1 000 000 000 000 000 €"},
      {"de", "1 000 000 000 000 000 Menschen", "1 000 000 000 000 000 Menschen"},
      // Hindi groups digits the Indian way: in threes they are kept, in any script.
      {"hi", "10 000 लोग और 10,00,000 लोग", "10 000 लोग और दस लाख लोग"},
      {"hi", "₹10 000", "₹10 000"},
      {"hi", "१० ०००e", "१० ०००e"},
      {"hi", "10-20 000 लोग और १०-२० ०००", "10-20 000 लोग और १०-२० ०००"},
  });
}

// English and Spanish part the groups of a number by a plain space only from five
// digits ("10 000"); four digits after such a space are two numbers, whatever stands
// around them, unless the three begin with a zero, which are never a number of their
// own ("3 000", "8 069"). Their own marks and the spaces that only join group four
// digits too, and French, German, Mandarin and Japanese group "1 000" as before.
TEST(GroupedNumbers, APlainSpaceGroupsFourDigitsOnlyWhereTheLanguageWritesThemSo) {
  expectSpoken({
      {"en", "3 000 people came", "three thousand people came"},
      {"en", "It costs $2 000", "It costs two thousand dollars"},
      {"en", "the 3 000th visitor", "the three thousandth visitor"},
      {"en", "1 000 years, -5 000 and 10-8 069 km",
       "one thousand years, minus five thousand and ten to eight thousand and sixty nine kilometers"},
      {"es", "cuesta 3 000 €", "cuesta tres mil euros"},
      {"es", "unos 8 069 km", "unos ocho mil sesenta y nueve kilómetros"},
      {"en", "On page 5 100 people were listed.", "On page five one hundred people were listed."},
      {"en", "The top 3 100 metre runners", "The top three one hundred metre runners"},
      {"en", "-5 100 people, 5 100th and 5 100%",
       "minus five one hundred people, five one hundredth and five one "
       "hundred percent"},
      {"en", "$5 100 and 10-5 100 km (5 100)",
       "five dollars one hundred and ten to five one hundred kilometers (five one hundred)"},
      {"es", "5 100 personas", "cinco cien personas"},
      {"es", "el 5 100% y 5 100 €", "el cinco cien por ciento y cinco cien euros"},
      // Five digits and more, and the other marks.
      {"en", "5 100 200 people and 12 300 years",
       "five million one hundred thousand two hundred people and twelve thousand three hundred years"},
      {"en", "5,100 and 5" + kNoBreak + "100 and 5" + kNarrow + "100 and 5" + kThin + "100",
       "five thousand one hundred and five thousand one hundred and five thousand one hundred and five thousand one "
       "hundred"},
      {"es", "5.100 personas y 5" + kNarrow + "100 €", "cinco mil cien personas y cinco mil cien euros"},
      {"de", "5 100 Menschen", "fünftausendeinhundert Menschen"},
      {"fr", "5 100 personnes", "cinq mille cent personnes"},
      {"zh", "5 100人", "五千一百人"},
      {"ja", "5 100人", "五千百人"},
  });
}

// Spanish groups thousands with points: nine digits in threes after them are a count,
// whatever their first digits, while spaces and hyphens still part a telephone number.
TEST(GroupedNumbers, SpanishNumbersGroupedByPointsAreNoTelephoneNumbers) {
  expectSpoken({
      {"es", "972.302.938 personas",
       "novecientos setenta y dos millones trescientas dos mil novecientas treinta y ocho personas"},
      {"es", "(612.345.678), -972.302.938 y 972.302.938,5 km",
       "(seiscientos doce millones trescientos cuarenta y cinco mil seiscientos setenta y ocho), menos novecientos "
       "setenta y dos millones trescientos dos mil novecientos treinta y ocho y novecientos setenta y dos millones "
       "trescientos dos mil novecientos treinta y ocho coma cinco kilómetros"},
      // Past fifteen digits, kept as written.
      {"es", "9.723.029.380.000.000 personas", "9.723.029.380.000.000 personas"},
      {"es", "612-345-678 y +34 612.345.678",
       "seis uno dos, tres cuatro cinco, seis siete ocho y más treinta y cuatro, seis uno dos, tres cuatro cinco, "
       "seis siete ocho"},
  });
}

// Mandarin and Japanese read a number grouped by points past sixteen digits digit by
// digit, as one grouped by commas or spaces, never its first groups as a number and
// the rest as a decimal after a point left in the text.
TEST(GroupedNumbers, PointsPastSixteenDigitsAreReadDigitByDigitInMandarinAndJapanese) {
  expectSpoken({
      {"zh", "¥998.521.290.467.891.604", "¥九九八五二一二九零四六七八九一六零四"},
      {"ja", "77.958.541.331.178.544%", "七七九五八五四一三三一一七八五四四%"},
      {"zh", "第99.985.212.904.678.916名和99.985.212.904.678.916.000kg",
       "第九九九八五二一二九零四六七八九一六名和九九九八五二一二九零四六七八九一六零零零kg"},
      {"ja", "¥99.985.212.904.678.916、第99.985.212.904.678.916.000位",
       "¥九九九八五二一二九ゼロ四六七八九一六、第九九九八五二一二九ゼロ四六七八九一六ゼロゼロゼロ位"},
      // With a decimal after them, read whole.
      {"zh", "998.521.290.467.891.604.5", "九九八五二一二九零四六七八九一六零四点五"},
      {"ja", "998.521.290.467.891.604.5と1.000.000.5",
       "九九八五二一二九ゼロ四六七八九一六ゼロ四点五と一ゼロゼロゼロゼロゼロゼロ点五"},
      // Sixteen digits are a number.
      {"zh", "¥9.998.521.290.467.891", "九千九百九十八兆五千二百一十二亿九千零四十六万七千八百九十一元"},
      {"ja", "9.998.521.290.467.891円", "九千九百九十八兆五千二百十二億九千四十六万七千八百九十一円"},
  });
}

// A space between digits that groups nothing parts two numbers as before; so does one
// after a group of digits that a mark parted ("1,234 567").
TEST(GroupedNumbers, SpacesThatGroupNoDigitsPartNumbers) {
  expectSpoken({
      {"en", "We counted 1,234 567 people",
       "We counted one thousand two hundred and thirty four five hundred and sixty seven people"},
      {"de", "1.234 567 Menschen", "eintausendzweihundertvierunddreißig fünfhundertsiebenundsechzig Menschen"},
      {"es", "1.234 567 personas", "mil doscientos treinta y cuatro quinientas sesenta y siete personas"},
      {"zh", "数了1,234 567人和100,313 303人", "数了一千二百三十四 五百六十七人和十万零三百一十三 三百零三人"},
      {"en", "In 2021 100 people came.", "In twenty twenty one one hundred people came."},
      {"en", "1 2 3, 3.5 100", "one two three, three point five one hundred"},
      {"en", "2027-10-03 933 people and 23:19 115 people",
       "october third, twenty twenty seven nine hundred and thirty three people and twenty three nineteen one "
       "hundred and fifteen people"},
      {"en", "12/25/27 933 people", "12/25/27 nine hundred and thirty three people"},
      {"fr", "à 14h30 115 personnes", "à quatorze heures trente cent quinze personnes"},
      {"en", "Call 555 123 4567.", "Call five five five, one two three, four five six seven."},
      {"es", "612 345 678", "seis uno dos, tres cuatro cinco, seis siete ocho"},
      {"es", "1 612 345 678 personas",
       "mil seiscientos doce millones trescientas cuarenta y cinco mil seiscientas setenta y ocho personas"},
      {"hi", "१ २ ३", "एक दो तीन"},
  });
  // However many digits part at spaces, a word keeps its Devanagari digits.
  std::string digits;
  for (int i = 0; i < 400; ++i) digits += std::to_string(i % 10) + " ";
  const std::string spoken = spokenIn("hi", digits + "क१२");
  EXPECT_EQ(spoken.substr(spoken.size() - std::string(" क१२").size()), " क१२");
}

bool holdsDigits(const std::string& text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] >= '0' && text[at] <= '9') return true;
    // Devanagari digits: E0 A5 A6 to E0 A5 AF.
    if (text.compare(at, 2, "\xE0\xA5") == 0 && at + 2 < text.size() &&
        static_cast<unsigned char>(text[at + 2]) >= 0xA6 && static_cast<unsigned char>(text[at + 2]) <= 0xAF)
      return true;
  }
  return false;
}

// How one language writes the sentences of the random test around a number.
struct Language {
  const char* code;
  std::vector<std::string> marks;  // what groups digits, besides the four spaces
  bool pointsOnlyInTwos;           // a single "." is a decimal point, two or more group
  bool indianCommas;               // commas part hundreds, then pairs: 12,34,567
  bool plainSpaceFromFiveDigits;   // "5 100" is two numbers
  std::vector<std::string> before, after;
  std::string word;  // a word that is said as written, before and after the number
};

const std::vector<Language> kLanguages = {
    {"en",
     {","},
     false,
     false,
     true,
     {"", "$", "(", "-", "#", "€"},
     {"", "th", "st", "nd", "rd", "%", " km", "km", " people", ".", ",", ")", "th.", ".5", "/2", "-", "x"},
     "people"},
    {"de",
     {"."},
     false,
     false,
     false,
     {"", "(", "-", "€ "},
     {"", ".", " €", "€", " km", "%", ",5", ",", " Menschen", ". Platz", ")", "x"},
     "Menschen"},
    {"es",
     {"."},
     false,
     false,
     true,
     {"", "(", "-", "$"},
     {"", ".º", ".ª", "º", "ª", " €", " euros", ",5", "%", " km", ")", ".", "x"},
     "personas"},
    {"fr",
     {},
     false,
     false,
     false,
     {"", "(", "-", "€ "},
     {"", "e", "ème", "er", "h", " h", "/2", " €", "€", ",5", "%", " km", " personnes", ".", ")", "x"},
     "personnes"},
    {"hi", {","}, false, true, false, {"", "₹", "(", "-"}, {"", "वाँ", " लोग", "%", " km", ".5", "।", ")", "x"}, "लोग"},
    {"zh", {","}, true, false, false, {"", "¥", "第", "-", "$"}, {"人", "元", "%", "kg", "个", "。", ",", ""}, "共"},
    {"ja", {","}, true, false, false, {"", "¥", "第", "-"}, {"人", "円", "%", "kg", "個", "。", ""}, "合計"},
};

// Grouped numbers after each language's signs and before its suffixes and marks: every
// reading is free of digits and the same as that of the number written without its
// marks, or keeps the number as it is written; a third of them end a range ("5-10 000").
// Up to eighteen digits: one group past the fifteen that the languages read in words
// (Mandarin and Japanese read sixteen); every fifth number has four ("5 100"), which in
// English and Spanish, after a plain space, reads as the two numbers on either side
// unless its three begin with a zero ("5 012").
TEST(GroupedNumbers, NoLanguageReadsPartOfAGroupedNumber) {
  std::mt19937 random(76);
  const auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  for (const Language& language : kLanguages) {
    std::vector<std::string> marks = {" ", kNoBreak, kNarrow, kThin};
    marks.insert(marks.end(), language.marks.begin(), language.marks.end());
    if (language.pointsOnlyInTwos) marks.push_back(".");
    for (int i = 0; i < 90; ++i) {
      const std::string mark = marks[pick(marks.size())];
      // Indian groups are mostly pairs: fifteen digits are seven groups.
      const bool indian = language.indianCommas && mark == ",";
      const bool points = mark == "." && language.pointsOnlyInTwos;
      const bool fourDigits = i % 5 == 4 && !points;
      const std::size_t groups = fourDigits ? 1 : (points ? 2 : 1) + pick(indian ? 7 : 5);
      const int head = 1 + static_cast<int>(pick(fourDigits ? 9 : 999));
      // Nine digits in threes after spaces that start with 6 to 9 are a Spanish telephone
      // number, and eleven that start with 1 a Mandarin one where nothing groups them.
      if (std::string(language.code) == "es" && mark == " " && groups == 2 && head >= 600) continue;
      if (std::string(language.code) == "zh" && groups == 3 && head >= 10 && head < 20) continue;
      std::string grouped = std::to_string(indian ? head % 99 + 1 : head), plain = grouped;
      for (std::size_t g = 0; g < groups; ++g) {
        std::string digits;
        for (int d = indian && g + 1 < groups ? 1 : 0; d < 3; ++d) digits += static_cast<char>('0' + pick(10));
        grouped += mark + digits;
        plain += digits;
      }
      // Every third number ends a range, which is read whole or kept with it.
      if (i % 3 == 2) {
        const std::string first = std::to_string(1 + pick(99)) + "-";
        grouped = first + grouped;
        plain = first + plain;
      }
      const std::string& before = language.before[pick(language.before.size())];
      const std::string& after = language.after[pick(language.after.size())];
      const bool unspaced = std::string(language.code) == "zh" || std::string(language.code) == "ja";
      const std::string space = unspaced ? "" : " ";
      const auto sentence = [&](const std::string& number) {
        return language.word + space + before + number + after + space + language.word;
      };
      const std::string spoken = spokenIn(language.code, sentence(grouped));
      if (groups == 1 && head < 10 && mark == " " && language.plainSpaceFromFiveDigits &&
          grouped[grouped.rfind(' ') + 1] != '0') {
        const std::size_t at = grouped.rfind(' ');
        const std::string first = language.word + space + before + grouped.substr(0, at);
        const std::string second = grouped.substr(at + 1) + after + space + language.word;
        EXPECT_EQ(spoken, spokenIn(language.code, first) + " " + spokenIn(language.code, second))
            << language.code << ": " << sentence(grouped);
        continue;
      }
      const bool keptWhole = spoken.find(before + grouped) != std::string::npos;
      const bool readWhole = !holdsDigits(spoken) && spoken == spokenIn(language.code, sentence(plain));
      EXPECT_TRUE(keptWhole || readWhole) << language.code << ": " << sentence(grouped) << " → " << spoken;
    }
  }
}

}  // namespace
