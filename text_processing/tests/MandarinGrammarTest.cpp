// The Mandarin grammars through the C interface, against how the written forms are
// said in Mandarin.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using Table = std::vector<std::pair<std::string, std::string>>;

// Runs a table under the code "zh". The written form is printed on failure because several rows
// can share one expected reading.
void expectMandarin(const Table& table) {
  for (const auto& [written, expected] : table)
    EXPECT_EQ(text_processing::testing::spokenIn("zh", written), expected) << written;
}

// A gap of empty places is said as one 零: 1005 is 一千零五, and 100001000, split 1|0000|1000, is
// 一亿零一千. In 10001000 the lower group fills all four places, so no 零 is said.
TEST(MandarinGrammars, CardinalsInGroupsOfFourWithTheirZeros) {
  // Ten is 十 at the start of a number but 一十 after a higher place, as in 110, 一百一十. An empty text
  // gives an empty text.
  expectMandarin({
      {"我有3个苹果", "我有三个苹果"},
      {"0", "零"},
      {"10", "十"},
      {"15", "十五"},
      {"20", "二十"},
      {"110", "一百一十"},
      {"1005", "一千零五"},
      {"1050", "一千零五十"},
      {"2024", "二千零二十四"},
      {"10000", "一万"},
      {"10010", "一万零一十"},
      {"100010", "十万零一十"},
      {"12345", "一万二千三百四十五"},
      {"1,234,567", "一百二十三万四千五百六十七"},
      {"100000000", "一亿"},
      {"100001000", "一亿零一千"},
      {"100010000", "一亿零一万"},
      {"10001000", "一千万一千"},
      {"300000000000", "三千亿"},
      {"1000000000000", "一兆"},
      {"007", "零零七"},
      {"-5", "负五"},
      {"气温-5度", "气温负五度"},
      {"A-5", "A-五"},
      {"", ""},
      {"没有数字。", "没有数字。"},
  });
}

// Denominator and percent come before the number, and a minus comes before both: -3% is 负百分之三.
// Trailing zeros after the point are dropped, so 3.50 reads as 3.5, but the inner zero of 3.05 is
// said.
TEST(MandarinGrammars, OrdinalsDecimalsFractionsAndPercentages) {
  expectMandarin({
      {"第1名", "第一名"},
      {"第21届", "第二十一届"},
      {"3.14", "三点一四"},
      {"0.5", "零点五"},
      {"3.05", "三点零五"},
      {"3.50", "三点五"},
      {"-0.25", "负零点二五"},
      {"1/2", "二分之一"},
      {"3/4", "四分之三"},
      {"2/100", "一百分之二"},
      {"50%", "百分之五十"},
      {"12.5%", "百分之十二点五"},
      {"100％", "百分之一百"},
      {"下降-3%", "下降负百分之三"},
  });
}

// The currency follows the amount together with its scale word: $2.5亿 is 二点五亿美元, not dollars
// followed by a loose 亿.
TEST(MandarinGrammars, MoneyWithItsCurrencyAfterTheAmount) {
  expectMandarin({
      {"¥100", "一百元"},
      {"￥12.5", "十二点五元"},
      {"$5", "五美元"},
      {"$2.5亿", "二点五亿美元"},
      {"€1,000", "一千欧元"},
      {"£30万", "三十万英镑"},
      {"HK$8", "八港元"},
      {"价格是100元", "价格是一百元"},
  });
}

// Years are read digit by digit, zeros included, while month and day are ordinary numbers. 号 is
// said as 日. In 2020-2024年 the one 年 makes both numbers years.
TEST(MandarinGrammars, DatesWithTheirYearsDigitByDigit) {
  expectMandarin({
      {"2021年5月3日", "二零二一年五月三日"},
      {"2024年3月5号", "二零二四年三月五日"},
      {"2024年12月", "二零二四年十二月"},
      {"1998年", "一九九八年"},
      {"2024-03-05", "二零二四年三月五日"},
      {"2024/3/5", "二零二四年三月五日"},
      {"5月1日", "五月一日"},
      {"2020-2024年", "二零二零到二零二四年"},
  });
}

// Each month has its length and February its 29th in leap years only; a date that does
// not exist is kept as written.
TEST(MandarinGrammars, OnlyDatesThatExistAreReadAsDates) {
  // 1900 is no leap year but 2000 is. 13/01/2023 stays because the first field is the month. A
  // refused date is kept whole in every layout, so none of its parts may be read as a fraction or
  // a decimal.
  expectMandarin({
      {"2/30/2023", "2/30/2023"},
      {"4/31/2023", "4/31/2023"},
      {"2/29/2023", "2/29/2023"},
      {"2/29/2024", "二零二四年二月二十九日"},
      {"2/29/1900", "2/29/1900"},
      {"2/29/2000", "二零零零年二月二十九日"},
      {"4/30/2023", "二零二三年四月三十日"},
      {"13/01/2023", "13/01/2023"},
      {"2023-02-29", "2023-02-29"},
      {"2023.4.31", "2023.4.31"},
      {"2023-13-01", "2023-13-01"},
      {"2024-02-29", "二零二四年二月二十九日"},
      {"2024年2月29号", "二零二四年二月二十九日"},
  });
}

// A full hour keeps its minutes as 零分, unlike in Japanese. The zeros in front of 8 and 5 in 08：00
// and 8:05 are not said, and the full-width colon works as the ASCII one does.
TEST(MandarinGrammars, TimesInTwelveAndTwentyFourHours) {
  expectMandarin({
      {"8:05", "八点五分"},
      {"14:30", "十四点三十分"},
      {"12:30:45", "十二点三十分四十五秒"},
      {"08：00", "八点零分"},
      {"3pm", "下午三点"},
      {"9:30 am", "上午九点三十分"},
  });
}

// Telephone numbers are read digit by digit with their hyphens and spaces dropped, so both
// spellings of the mobile number give the same reading. A unit written once is said once after the
// range, but a percent sign on both ends is said with each.
TEST(MandarinGrammars, MeasuresTelephoneNumbersAndRanges) {
  expectMandarin({
      {"5kg", "五千克"},
      {"3.5km", "三点五公里"},
      {"120km/h", "一百二十公里每小时"},
      {"37℃", "三十七摄氏度"},
      {"-10°C", "负十摄氏度"},
      {"13800138000", "一三八零零一三八零零零"},
      {"138-0013-8000", "一三八零零一三八零零零"},
      {"+86 13800138000", "加八六一三八零零一三八零零零"},
      {"010-12345678", "零一零一二三四五六七八"},
      {"400-123-4567", "四零零一二三四五六七"},
      {"3-5天", "三到五天"},
      {"10~20", "十到二十"},
      {"10%-20%", "百分之十到百分之二十"},
      {"5-10kg", "五到十千克"},
      {"5~10km 3", "五到十公里 三"},
      {"9:00-17:30", "九点零分到十七点三十分"},
  });
}

// A run of digits is read by one token, whole or digit by digit, never in pieces that
// drop digits or read a date as two fractions.
TEST(MandarinGrammars, NumbersAreReadWholeNeverInPieces) {
  // In 1.00.0 the decimal 1.00 loses its trailing zeros and reads 一, then the point and the last 0
  // follow. Repeated groups of three are thousands instead, so 1.000.000.000.000.000 is 一千兆. With
  // 19 digits the number is read digit by digit.
  expectMandarin({
      {"12/25/2023", "二零二三年十二月二十五日"},
      {"在12/25/2023见", "在二零二三年十二月二十五日见"},
      {"12/25", "二十五分之十二"},
      {"25/12/2023", "25/12/2023"},
      {"5/6/7", "5/6/7"},
      {"1.000.000", "一百万"},
      {"1.000.000.000.000.000", "一千兆"},
      {"¥1.000.000", "一百万元"},
      {"-1.000.000", "负一百万"},
      {"1,000,000,000,000,000,000", "一零零零零零零零零零零零零零零零零零零"},
      {"1.00.0", "一.零"},
      {"3.4.5", "三点四.五"},
      {"5kg10m", "五千克十米"},
      {"2024年3月5日8:00", "二零二四年三月五日八点零分"},
  });
}

// Spaces, quotation marks and Latin words around a number must come through unchanged. A digit
// directly after a Bopomofo letter is not read as a number.
TEST(MandarinGrammars, TextAroundNumbersIsKeptAsWritten) {
  expectMandarin({
      {"他说：“第3次了！”", "他说：“第三次了！”"},
      {"共 3 人", "共 三 人"},
      {"iPhone 15 Pro", "iPhone 十五 Pro"},
      {"\"3\"", "\"三\""},
      {"ㄋㄧ2ㄏㄠ3", "ㄋㄧ2ㄏㄠ3"},  // tone numbers of a pronunciation
  });
}

}  // namespace
