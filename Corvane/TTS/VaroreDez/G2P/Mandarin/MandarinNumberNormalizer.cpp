#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane::MandarinNumberNormalizer {

namespace {

constexpr std::array<std::string_view, 10> kHanziDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<std::string_view, 4> kGroupUnits = {"", "万", "亿", "兆"};

// The value of a decimal digit of any script (ASCII, full-width, ...), or -1.
int32_t decimalDigitValue(UChar32 c) {
  return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(c) : -1;
}

// The text with every decimal digit of another script as the ASCII digit of its value
// (１２３ → 123). The rules' \d matches digits of any script, so each must read as its
// value wherever it stands: as part of a whole number, a time or an amount too, not only
// digit by digit.
std::string asciiDigits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    const int32_t digit = decimalDigitValue(c);
    if (c >= 0x80 && digit >= 0 && digit <= 9) {
      out += static_cast<char>('0' + digit);
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
  }
  return out;
}

std::string fourDigitChunk(int n, bool isHighest) {
  if (n == 0) return {};
  const int thousands = n / 1000, hundreds = n / 100 % 10, tens = n / 10 % 10, ones = n % 10;
  std::string out;
  if (thousands > 0) out.append(kHanziDigits[thousands]).append("千");
  if (hundreds > 0) out.append(kHanziDigits[hundreds]).append("百");
  if (tens > 0) {
    if (thousands > 0 && hundreds == 0) out += "零";
    if (n < 100 && tens == 1 && isHighest) {
      out += "十";
    } else {
      out.append(kHanziDigits[tens]).append("十");
    }
  }
  if (ones > 0) {
    if (tens == 0 && (thousands > 0 || hundreds > 0)) out += "零";
    out += kHanziDigits[ones];
  }
  return out;
}

// Digit runs that name rather than count by their shape: with a leading zero (007, 010)
// or eleven digits starting with 1 (a mobile number). Runs that count by where they stand
// were read before.
bool isDigitByDigit(std::string_view digits) {
  return (digits.size() >= 2 && digits.front() == '0') || (digits.size() == 11 && digits.front() == '1');
}

// Measure words and currencies after which a number is an amount. Longer words first,
// where one starts with another.
constexpr std::string_view kMeasureWords[] = {
    "美元", "欧元", "英镑", "日元", "港元", "韩元", "人民币", "元",   "块",   "角", "毛",   "个",   "位",
    "名",   "人",   "口",   "只",   "头",   "条",   "张",     "本",   "册",   "件", "台",   "辆",   "架",
    "艘",   "部",   "棵",   "朵",   "片",   "颗",   "粒",     "座",   "栋",   "间", "套",   "家",   "份",
    "篇",   "首",   "封",   "项",   "次",   "回",   "遍",     "场",   "届",   "岁", "天",   "周",   "小时",
    "分钟", "秒钟", "倍",   "万",   "亿",   "公里", "千米",   "厘米", "毫米", "米", "千克", "公斤", "克",
    "斤",   "吨",   "毫升", "升",   "度",   "亩",   "公顷",   "平方", "立方", "字", "页",   "层",   "票"};

// A run of digits that counts by where it stands: after 第, one or two digits before a
// date or time unit, or any number of them before a measure word.
std::string countingNumberPattern() {
  std::string measureWords;
  for (const std::string_view word : kMeasureWords)
    measureWords += (measureWords.empty() ? "" : "|") + std::string(word);
  return "(?<=第)\\d+|(?<!\\d)\\d{1,2}(?=[月日号时点分秒])|(?<!\\d)\\d+(?=" + measureWords + ")";
}

std::string intToHanzi(std::string_view text) {
  const auto value = StringUtils::parseDecimalInteger(text);
  return value ? cardinal(*value) : std::string(text);
}

using MatchGroups = std::vector<std::string>;  // element 0 the whole match, i the group i
using GroupTransform = std::function<std::string(const MatchGroups&)>;

struct NumberRule {
  const icu::RegexPattern& pattern;
  GroupTransform transform;
};

std::string applyRule(const NumberRule& rule, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString unicode = IcuStrings::fromUtf8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern.matcher(unicode, status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out;
  int32_t copiedUpTo = 0;
  bool matched = false;
  while (matcher->find(status) && U_SUCCESS(status)) {
    matched = true;
    const int32_t start = matcher->start(status), end = matcher->end(status);
    out.append(unicode, copiedUpTo, start - copiedUpTo);
    MatchGroups groups(static_cast<std::size_t>(matcher->groupCount()) + 1);
    for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
      groups[static_cast<std::size_t>(g)] = IcuStrings::toUtf8(matcher->group(g, status));
    }
    out.append(IcuStrings::fromUtf8(rule.transform(groups)));
    copiedUpTo = end;
  }
  if (!matched) return text;
  out.append(unicode, copiedUpTo, unicode.length() - copiedUpTo);
  return IcuStrings::toUtf8(out);
}

const std::vector<NumberRule>& pipeline() {
  using IcuStrings::compiledPattern;
  // Never destroyed, as the patterns its rules point to are not: freed at exit, it would
  // leave them unreachable.
  static const std::vector<NumberRule>& rules = *new std::vector<NumberRule>{
      {compiledPattern("(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]"),
       [](const MatchGroups& g) {
         return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
       }},
      {compiledPattern("(\\d{4})年(\\d{1,2})月"),
       [](const MatchGroups& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; }},
      {compiledPattern("(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b"),
       [](const MatchGroups& g) {
         return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
       }},
      {compiledPattern("(\\d{4})年"), [](const MatchGroups& g) { return digitString(g[1]) + "年"; }},
      {compiledPattern("(\\d{1,2}):(\\d{2}):(\\d{2})"),
       [](const MatchGroups& g) {
         return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒";
       }},
      {compiledPattern("(\\d{1,2}):(\\d{2})"),
       [](const MatchGroups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; }},
      {compiledPattern("[¥￥](\\d+(?:\\.\\d+)?)"), [](const MatchGroups& g) { return decimal(g[1]) + "元"; }},
      {compiledPattern("\\$(\\d+(?:\\.\\d+)?)"), [](const MatchGroups& g) { return decimal(g[1]) + "美元"; }},
      {compiledPattern("€(\\d+(?:\\.\\d+)?)"), [](const MatchGroups& g) { return decimal(g[1]) + "欧元"; }},
      {compiledPattern("£(\\d+(?:\\.\\d+)?)"), [](const MatchGroups& g) { return decimal(g[1]) + "英镑"; }},
      // A minus sign is one where nothing numeric or Latin stands before it (-5%, 气温-5度),
      // never the hyphen of a range or a code (3-5, A-5).
      {compiledPattern("(?<![\\p{N}A-Za-z])-(\\d+(?:\\.\\d+)?)%"),
       [](const MatchGroups& g) { return "负百分之" + decimal(g[1]); }},
      {compiledPattern("(\\d+(?:\\.\\d+)?)%"), [](const MatchGroups& g) { return "百分之" + decimal(g[1]); }},
      {compiledPattern("(\\d+)/(\\d+)"),
       [](const MatchGroups& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); }},
      {compiledPattern("(?<![\\p{N}A-Za-z])-(\\d+(?:\\.\\d+)?)"),
       [](const MatchGroups& g) { return "负" + decimal(g[1]); }},
      {compiledPattern("\\d+\\.\\d+"), [](const MatchGroups& g) { return decimal(g[0]); }},
      // Digits that count, whatever their shape: an ordinal (第01名), a day, month or
      // time of day (3月05日, 09时), an amount before a measure word or a currency
      // (共10000000000元). Only what is left is judged by its shape below.
      {compiledPattern(countingNumberPattern().c_str()), [](const MatchGroups& g) { return intToHanzi(g[0]); }},
      {compiledPattern("\\d+"),
       [](const MatchGroups& g) { return isDigitByDigit(g[0]) ? digitString(g[0]) : intToHanzi(g[0]); }},
  };
  return rules;
}

// Whether the text holds a decimal digit of any script; text without one is left alone.
bool hasDigit(std::string_view text) {
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    if (c >= 0 && u_isdigit(c)) return true;
  }
  return false;
}

}  // namespace

std::string digitString(std::string_view text) {
  std::string out;
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    if (c < 0) continue;
    const int32_t digit = decimalDigitValue(c);
    if (digit >= 0 && digit <= 9) {
      out += kHanziDigits[static_cast<std::size_t>(digit)];
    } else if (c == '-') {
      out += "负";
    } else if (c == '.') {
      out += "点";
    }
  }
  return out;
}

std::string cardinal(std::int64_t value) {
  if (value == 0) return "零";
  if (value < 0) {
    // The smallest value has no negation; its digits are read one by one.
    if (value == INT64_MIN) return "负" + digitString(std::to_string(value).substr(1));
    return "负" + cardinal(-value);
  }
  std::array<int, 5> groups{};
  int groupCount = 0;
  for (std::int64_t rest = value; rest > 0; rest /= 10000)
    groups[static_cast<std::size_t>(groupCount++)] = rest % 10000;
  if (groupCount > 4) return digitString(std::to_string(value));
  std::string out;
  bool skippedZeroGroup = false;
  for (int g = groupCount - 1; g >= 0; --g) {
    const int group = groups[static_cast<std::size_t>(g)];
    if (group == 0) {
      if (!out.empty()) skippedZeroGroup = true;
      continue;
    }
    // A zero stands for the skipped digits: inside this group (below 1000), or a whole
    // group of zeros passed over since the last written group (一亿零一千).
    if (!out.empty() && (group < 1000 || skippedZeroGroup)) out += "零";
    out += fourDigitChunk(group, out.empty());
    out += kGroupUnits[static_cast<std::size_t>(g)];
    skippedZeroGroup = false;
  }
  return out;
}

std::string decimal(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view integerPart = text.substr(0, point);
  const std::string integerReading = StringUtils::parseDecimalInteger(integerPart)
                                         ? cardinal(*StringUtils::parseDecimalInteger(integerPart))
                                         : digitString(integerPart);
  if (point == std::string_view::npos) return integerReading;
  std::string_view fraction = text.substr(point + 1);
  while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
  if (!fraction.empty() && fraction != "0") return integerReading + "点" + digitString(fraction);
  return integerReading;
}

std::string normalize(std::string_view text) {
  if (!hasDigit(text)) return std::string(text);
  std::string current = asciiDigits(text);
  for (const NumberRule& rule : pipeline()) current = applyRule(rule, current);
  return current;
}

}  // namespace corvane::MandarinNumberNormalizer
