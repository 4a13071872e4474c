// The Japanese grammars through the C interface, against how the written forms are
// said in Japanese.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using Table = std::vector<std::pair<std::string, std::string>>;

// The comparison is exact, so a row with the same text on both sides checks that the input comes
// back unchanged.
void expectJapanese(const Table& table) {
  for (const auto& [written, expected] : table)
    EXPECT_EQ(text_processing::testing::spokenIn("ja", written), expected) << written;
}

// Digits are grouped by four, so 12,345 is 1 万 and 2345. A leading one is silent before 十, 百 and 千
// (110 is 百十) but said before 万 and in 一千万. Empty places are skipped without a zero: 1005 is 千五.
TEST(JapaneseGrammars, CardinalsInGroupsOfFourWithoutZeros) {
  // Leading zeros turn 007 into single digits with ゼロ. A hyphen is a minus at the start or after
  // 気温は, but after the letter in A-5 it stays a hyphen.
  expectJapanese({
      {"りんごが3個あります", "りんごが三個あります"},
      {"0", "零"},
      {"10", "十"},
      {"15", "十五"},
      {"100", "百"},
      {"110", "百十"},
      {"300", "三百"},
      {"1000", "千"},
      {"1005", "千五"},
      {"2024", "二千二十四"},
      {"10000", "一万"},
      {"10010", "一万十"},
      {"12,345", "一万二千三百四十五"},
      {"10000000", "一千万"},
      {"100000000", "一億"},
      {"100001000", "一億千"},
      {"1000000000000", "一兆"},
      {"007", "ゼロゼロ七"},
      {"-5", "マイナス五"},
      {"気温は-5度", "気温はマイナス五度"},
      {"A-5", "A-五"},
      {"数字なし。", "数字なし。"},
  });
}

// The denominator comes first, so 3/4 is said as 四分の三. Decimals are read digit by digit, and the
// zero before the point is 零, not ゼロ.
TEST(JapaneseGrammars, OrdinalsDecimalsFractionsAndPercentages) {
  expectJapanese({
      {"第1位", "第一位"},
      {"3番目", "三番目"},
      {"3.14", "三点一四"},
      {"0.5", "零点五"},
      {"-2.5", "マイナス二点五"},
      {"1/2", "二分の一"},
      {"3/4", "四分の三"},
      {"50%", "五十パーセント"},
      {"12.5％", "十二点五パーセント"},
  });
}

// A currency sign before the amount is said after it, and a scale word stays between them: ¥5万
// becomes 五万円. Years are read as whole numbers, so 2024 is 二千二十四.
TEST(JapaneseGrammars, MoneyDatesAndTimes) {
  // Zero minutes are dropped (8:00 is 八時), 8:05 gets no zero before its five, and am or pm moves
  // in front of the hour.
  expectJapanese({
      {"¥1,000", "千円"},
      {"￥500", "五百円"},
      {"1000円", "千円"},
      {"$5", "五ドル"},
      {"€20", "二十ユーロ"},
      {"¥5万", "五万円"},
      {"2024年3月5日", "二千二十四年三月五日"},
      {"2024/3/5", "二千二十四年三月五日"},
      {"2024-03-05", "二千二十四年三月五日"},
      {"令和6年", "令和六年"},
      {"14:30", "十四時三十分"},
      {"8:05", "八時五分"},
      {"8:00", "八時"},
      {"12:30:45", "十二時三十分四十五秒"},
      {"3pm", "午後三時"},
      {"9:30 am", "午前九時三十分"},
  });
}

TEST(JapaneseGrammars, NumbersAreReadWholeNeverInPieces) {
  // A slashed date starts with the month, so 25/12/2023 has no reading and stays, while 12/25
  // without a year is a fraction. Points group thousands only when repeated: 1.000.000 is a
  // million, 1.000 a decimal. The 19 digits of the last row are read singly.
  expectJapanese({
      {"12/25/2023", "二千二十三年十二月二十五日"},
      {"12/25", "二十五分の十二"},
      {"25/12/2023", "25/12/2023"},
      {"1.000.000", "百万"},
      {"1.000", "一点零零零"},
      {"1,000,000,000,000,000,000", "一ゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロ"},
  });
}

// Each month has its length and February its 29th in leap years only; a date that does
// not exist is kept as written.
TEST(JapaneseGrammars, OnlyDatesThatExistAreReadAsDates) {
  // 2100 divides by 100 but not by 400, so it has no 29 February, while 2000 has one. A refused
  // date must stay whole: 2/30/2023 may not fall back to the fraction 2/30 with a year behind it.
  expectJapanese({
      {"2/30/2023", "2/30/2023"},
      {"4/31/2023", "4/31/2023"},
      {"2/29/2100", "2/29/2100"},
      {"2/29/2000", "二千年二月二十九日"},
      {"2023-02-29", "2023-02-29"},
      {"2024.2.29", "二千二十四年二月二十九日"},
  });
}

// Telephone digits are read singly, with の in place of each hyphen and ゼロ for zero. In a range the
// unit or percent sign is said once, after the second number.
TEST(JapaneseGrammars, MeasuresTelephoneNumbersAndRanges) {
  expectJapanese({
      {"5kg", "五キログラム"},
      {"3.5km", "三点五キロメートル"},
      {"25℃", "二十五度"},
      {"-3°C", "マイナス三度"},
      {"090-1234-5678", "ゼロ九ゼロの一二三四の五六七八"},
      {"03-1234-5678", "ゼロ三の一二三四の五六七八"},
      {"0120-123-456", "ゼロ一二ゼロの一二三の四五六"},
      {"3〜5人", "三から五人"},
      {"10-20%", "十から二十パーセント"},
      // The unit read with the range, also where other text follows it.
      {"5〜10km 3", "五から十キロメートル 三"},
      {"9:00~17:30", "九時から十七時三十分"},
  });
}

}  // namespace
