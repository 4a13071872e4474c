#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinNumberNormalizer.hpp"

namespace {

namespace numbers = corvane::MandarinNumberNormalizer;

TEST(MandarinNumberNormalizer, ReadsDatesTimesMoneyAndNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024年3月5日", "二零二四年三月五日"},
      {"2024年3月5号", "二零二四年三月五日"},
      {"2024年12月", "二零二四年十二月"},
      {"2024-03-05", "二零二四年三月五日"},
      {"2024/3/5", "二零二四年三月五日"},
      {"2024年", "二零二四年"},
      {"1900年", "一九零零年"},
      {"2024", "二千零二十四"},
      {"12:30:45", "十二点三十分四十五秒"},
      {"8:05", "八点五分"},
      {"8:00", "八点零分"},
      {"¥12.50", "十二点五元"},
      {"￥3", "三元"},
      {"$5", "五美元"},
      {"€0.5", "零点五欧元"},
      {"£100", "一百英镑"},
      {"50%", "百分之五十"},
      {"12.5%", "百分之十二点五"},
      {"3/4", "四分之三"},
      {"3.14", "三点一四"},
      {"3.0", "三"},
      {"3.05", "三点零五"},
      {"10", "十"},
      {"15", "十五"},
      {"110", "一百一十"},
      {"1005", "一千零五"},
      {"1010", "一千零一十"},
      {"10010", "一万零一十"},
      {"100010", "十万零一十"},
      {"1010000", "一百零一万"},
      {"100000001", "一亿零一"},
      {"100001000", "一亿零一千"},
      {"1000010000", "十亿零一万"},
      {"1000000000000", "一兆"},
      {"007", "零零七"},
      {"13800138000", "一三八零零一三八零零零"},
      {"1380013800", "十三亿八千零一万三千八百"},
      {"第3名", "第三名"},
      {"-5", "负五"},
      {"气温-5度", "气温负五度"},
      {"-3.5", "负三点五"},
      {"-5%", "负百分之五"},
      {"3-5", "三-五"},
      {"A-5", "A-五"},
      {"10000000000000000", "一零零零零零零零零零零零零零零零零"},
      {"99999999999999999999", "99999999999999999999"},
      {"没有数字", "没有数字"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(numbers::normalize(input), expected) << input;
  EXPECT_EQ(numbers::decimal("3."), "三");
  EXPECT_EQ(numbers::decimal(".5"), "点五");
  EXPECT_EQ(numbers::decimal("0.000"), "零");
  EXPECT_EQ(numbers::decimal("-2.5"), "负二点五");
  EXPECT_EQ(numbers::digitString("a1-2.3"), "一负二点三");
  EXPECT_EQ(numbers::digitString("１３８"), "一三八");
  EXPECT_EQ(numbers::cardinal(-1200), "负一千二百");
}

// The reading of a whole number as a schoolbook states it, written independently of the
// library: the digits fall into levels of four (个, 万, 亿, 兆); each non-zero digit is said
// with its place (千, 百, 十) and each level that holds one with its unit; zeros at the end
// of a level are silent; any other run of zeros followed by a spoken digit, inside a level
// or across levels, is said once as 零; 一十 at the very head of the number is said 十.
std::string schoolbookReading(std::uint64_t value) {
  static const char* kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  static const char* kPlaces[] = {"", "十", "百", "千"};
  static const char* kLevels[] = {"", "万", "亿", "兆"};
  if (value == 0) return "零";
  const std::string digits = std::to_string(value);
  const std::size_t n = digits.size();
  const auto levelStartsAt = [&](std::size_t i) { return (n - i) % 4 == 0; };
  std::string out;
  for (std::size_t i = 0; i < n;) {
    if (digits[i] == '0') {
      std::size_t end = i;
      while (end < n && digits[end] == '0') ++end;
      const bool endOfLevel = !levelStartsAt(i) && levelStartsAt(end) && end - i < 4;
      // Units of levels the run passes whose own digits were spoken before it.
      for (std::size_t k = i; k < end; ++k) {
        const std::size_t position = n - 1 - k;
        if (position % 4 == 0 && position > 0) {
          const std::size_t levelStart = k >= 3 ? k - 3 : 0;
          if (digits.substr(levelStart, k - levelStart + 1).find_first_not_of('0') != std::string::npos) {
            out += kLevels[position / 4];
          }
        }
      }
      if (end < n && !endOfLevel) out += "零";
      i = end;
      continue;
    }
    const std::size_t position = n - 1 - i;
    const int digit = digits[i] - '0';
    if (!(out.empty() && digit == 1 && position % 4 == 1)) out += kDigits[digit];
    out += kPlaces[position % 4];
    if (position % 4 == 0 && position > 0) out += kLevels[position / 4];
    ++i;
  }
  return out;
}

// A run of digits that names (a code, a telephone number) is read digit by digit, one that
// counts (a day, an ordinal, an amount) as a number, whatever its shape.
TEST(MandarinNumberNormalizer, CountingDigitsReadAsNumbersByWhatSurroundsThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3月05日", "三月五日"},
      {"12月01号", "十二月一号"},
      {"09时05分", "九时五分"},
      {"第01名", "第一名"},
      {"第007号", "第七号"},
      {"共10000000000元", "共一百亿元"},
      {"15000000000人", "一百五十亿人"},
      {"13800138000美元", "一百三十八亿零一十三万八千美元"},
      {"0100个", "一百个"},
      {"10000000000000000元", "一零零零零零零零零零零零零零零零零元"},
      // Still digit by digit: codes and telephone numbers, and runs whose unit does not
      // follow them directly.
      {"007", "零零七"},
      {"拨打13800138000", "拨打一三八零零一三八零零零"},
      {"13800138000号码", "一三八零零一三八零零零号码"},
      {"05年", "零五年"},
      {"123日", "一百二十三日"},
      {"0123日", "零一二三日"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(numbers::normalize(input), expected) << input;
}

TEST(MandarinNumberNormalizer, FullWidthDigitsReadAsTheirAsciiDigits) {
  // The same text with its digits written full-width (U+FF10 to U+FF19).
  const auto fullWidth = [](std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
      if (c < '0' || c > '9') {
        out += c;
        continue;
      }
      out += "\xEF\xBC";
      out += static_cast<char>(0x90 + (c - '0'));
    }
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> cases{
      {"共3个", "共三个"},
      {"2024年3月5号", "二零二四年三月五日"},
      {"12:30", "十二点三十分"},
      {"¥12.50", "十二点五元"},
      {"12.5%", "百分之十二点五"},
      {"3/4", "四分之三"},
      {"3.0", "三"},
      {"007", "零零七"},
      {"-5度", "负五度"},
  };
  for (const auto& [ascii, expected] : cases) {
    EXPECT_EQ(numbers::normalize(ascii), expected) << ascii;
    EXPECT_EQ(numbers::normalize(fullWidth(ascii)), expected) << fullWidth(ascii);
  }
}

TEST(MandarinNumberNormalizer, CardinalAgreesWithTheSchoolbookReading) {
  std::vector<std::uint64_t> values = {1,
                                       10,
                                       11,
                                       19,
                                       20,
                                       101,
                                       1000,
                                       1001,
                                       10000,
                                       10001,
                                       100000,
                                       110000,
                                       1000001,
                                       20000000,
                                       20000002,
                                       100001000,
                                       100000001,
                                       1000010000,
                                       1200340056,
                                       999999999999,
                                       10000000000000,
                                       1000000000000001,
                                       9999999999999999};
  std::mt19937_64 random(2024);
  for (int i = 0; i < 2000; ++i) {
    const int digitCount = 1 + static_cast<int>(random() % 16);
    std::uint64_t value = 0;
    // Mostly zeros, so runs of zeros inside and across groups are common.
    for (int d = 0; d < digitCount; ++d) value = value * 10 + (random() % 3 == 0 ? random() % 10 : 0);
    if (value > 0) values.push_back(value);
  }
  for (const std::uint64_t value : values) {
    EXPECT_EQ(numbers::cardinal(static_cast<std::int64_t>(value)), schoolbookReading(value)) << value;
  }
}

}  // namespace
