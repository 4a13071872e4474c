// Mandarin: numbers in groups of four digits (万, 亿, 兆) with 零 where digits are
// skipped, read as the synthesis front end reads them: two is always 二, years and
// telephone numbers digit by digit, a decimal without its trailing zeros.
#include "text_processing/grammars/zh/MandarinGrammars.hpp"

#include <string>
#include <utility>
#include <vector>

#include "text_processing/grammars/shared/Calendar.hpp"
#include "text_processing/grammars/shared/CurrencySigns.hpp"
#include "text_processing/grammars/shared/MyriadNumbers.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"
#include "text_processing/grammars/shared/UnspacedText.hpp"

namespace text_processing::grammars::mandarin {

namespace {

const std::vector<std::string> kDigitWords = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// One group of four digits: 零 wherever digits are skipped inside it, and before it
// where digits were skipped before it; 十 alone for 10 to 19 at the head of a number.
Fst groupWords(std::size_t /*place*/, bool first, bool afterZeros);

const MyriadNumbers& numbers() {
  static const MyriadNumbers mandarin{groupWords, {"", "万", "亿", "兆"}, kDigitWords};
  return mandarin;
}

Fst groupWords(std::size_t /*place*/, bool first, bool afterZeros) {
  const auto has = [](unsigned pattern, int position) { return ((pattern >> position) & 1U) != 0; };
  const auto before = [&](int position, unsigned pattern) -> std::string {
    if (position == 3 && !first && (!has(pattern, 3) || afterZeros)) return "零";
    if (position == 1 && has(pattern, 1) && has(pattern, 3) && !has(pattern, 2)) return "零";
    if (position == 0 && has(pattern, 0) && !has(pattern, 1) && (pattern >> 2) != 0) return "零";
    return "";
  };
  const Fst tenAtHead = unionOf({cross("1", "十"), digitWithUnit(numbers(), "十", 2)});
  const auto digit = [&](int position, unsigned pattern) {
    static const char* const kUnits[] = {"", "十", "百", "千"};
    if (first && position == 1 && (pattern >> 2) == 0) return tenAtHead;
    return digitWithUnit(numbers(), kUnits[position]);
  };
  return groupByPattern(first, before, digit);
}

Fst digitWords() { return myriadDigits(numbers()); }

// `count` digits read one by one.
Fst digitsOneByOne(int count) { return myriadDigits(numbers(), count); }

const Fst& numberWords() {
  static const Fst number = optimize(myriadNumber(numbers()));
  return number;
}

Fst valueWords(int low, int high, bool twoDigits = false) { return valuesRead(numberWords(), low, high, twoDigits); }

struct Readings {
  Fst number;        // a whole number
  Fst pastTheUnits;  // more digits than the units name, one by one
  Fst amount;        // a whole number or a decimal
  Fst decimal;       // digits after a point, trailing zeros unsaid
  Fst percentSign;   // read, not said
  Fst percent;
  Fst measure;
  Fst clock;  // 24-hour 14:30 and 14:30:05
};

const Rewrites kCurrencies = {{"¥", "元"},     {"￥", "元"},  {"$", "美元"}, {"US$", "美元"},
                              {"HK$", "港元"}, {"€", "欧元"}, {"£", "英镑"}, {"₹", "卢比"}};

Readings readings() {
  Readings r;
  r.number = numberWords();
  r.pastTheUnits = digitsPastTheUnits(numbers());
  const Fst fraction =
      unionOf({seq({cross(".", "点"), star(digitsOneByOne(1)), digitWithUnit(numbers(), ""), star(remove("0"))}),
               seq({remove("."), plus(remove("0"))})});
  r.decimal =
      optimize(unionOf({seq({withoutPoints(r.number), fraction}), decimalAfterPointGroups(digitWords(), fraction)}));
  r.amount = unionOf({r.number, r.decimal});
  r.percentSign = unionOf({remove("%"), remove("％")});
  r.percent = seq({insert("百分之"), r.amount, r.percentSign});
  const Rewrites units = {
      {"km", "公里"},      {"m", "米"},     {"cm", "厘米"},    {"mm", "毫米"},   {"kg", "千克"}, {"g", "克"},
      {"mg", "毫克"},      {"L", "升"},     {"l", "升"},       {"ml", "毫升"},   {"mL", "毫升"}, {"km/h", "公里每小时"},
      {"m/s", "米每秒"},   {"℃", "摄氏度"}, {"°C", "摄氏度"},  {"°F", "华氏度"}, {"°", "度"},    {"m²", "平方米"},
      {"km²", "平方公里"}, {"kW", "千瓦"},  {"kWh", "千瓦时"}, {"W", "瓦"},      {"Hz", "赫兹"}, {"MB", "兆字节"},
      {"GB", "吉字节"},
  };
  // A currency's sign after the amount, as Europe writes it ("214€"), is its unit.
  Rewrites unitsAndSigns = units;
  unitsAndSigns.insert(unitsAndSigns.end(), kCurrencies.begin(), kCurrencies.end());
  r.measure = seq({r.amount, optional(remove(" ")), stringMap(unitsAndSigns)});
  const Fst colon = unionOf({remove(":"), remove("：")});
  const Fst minutes = seq({colon, insert("点"), valueWords(0, 59, true), insert("分")});
  const Fst seconds = seq({colon, valueWords(0, 59, true), insert("秒")});
  r.clock = seq({valueWords(0, 24), minutes, optional(seconds)});
  return r;
}

Fst rangeSeparator() {
  return seq({optional(remove(" ")), unionOf({remove("-"), remove("~"), remove("～"), remove("–"), remove("—")}),
              optional(remove(" ")), insert("到")});
}

// The scale words written after a number ("5万").
Fst scaleWord() {
  return unionOf({accept("十"), accept("百"), accept("千"), accept("万"), accept("十万"), accept("百万"),
                  accept("千万"), accept("亿"), accept("万亿")});
}

// An amount's number, with a scale word after it or not ("$2.5亿"): read with the
// amount rather than left to the text after it.
Fst amountWithScale(const Readings& r) {
  constexpr float kScaleRead = -0.05f;
  return seq({r.amount, optional(weighted(scaleWord(), kScaleRead))});
}

Fst dateClass() {
  const Fst year = digitsOneByOne(4);
  const Fst month = valueWords(1, 12);
  const Fst day = valueWords(1, 31);
  const Fst dayWord = unionOf({accept("日"), cross("号", "日")});
  // A day that does not exist (2023年2月30日) leaves its numbers to be read on their own.
  const auto withDayWord = [](const Fst& y, const Fst& monthAndDay) {
    return seq({y, accept("年"), monthAndDay, unionOf({accept("日"), accept("号")})});
  };
  const std::vector<Fst> dates = {
      compose(existingDates(withDayWord, accept("月")), seq({year, accept("年"), month, accept("月"), day, dayWord})),
      seq({year, accept("年"), month, accept("月")}),
      seq({year, accept("年")}),
      seq({year, rangeSeparator(), year, accept("年")}),
  };
  return unionOf({spokenToken("date", unionOf(dates), unspacedCost::kClass), numericDates(year, month, day)});
}

Fst timeClass(const Readings& r) {
  const Fst hour12 = valueWords(1, 12);
  const Fst colon = unionOf({remove(":"), remove("：")});
  const Fst clock12 =
      unionOf({seq({hour12, colon, insert("点"), valueWords(0, 59, true), insert("分")}), seq({hour12, insert("点")})});
  const auto meridiem = [&](const char* spoken, std::vector<std::string> written) {
    std::vector<Fst> forms;
    for (const auto& form : written) forms.push_back(remove(form));
    return seq({insert(spoken), clock12, optional(remove(" ")), unionOf(forms)});
  };
  return spokenToken("time",
                     unionOf({r.clock, meridiem("上午", {"am", "AM", "a.m."}), meridiem("下午", {"pm", "PM", "p.m."})}),
                     unspacedCost::kClass);
}

Fst telephoneClass() {
  const Fst groupSeparator = optional(unionOf({remove("-"), remove(" ")}));
  // Mobile numbers begin 13 to 19; other eleven digits are a number ("人口12606684285人").
  const Fst mobileStart = seq({cross("1", "一"), compose(byteRange('3', '9'), digitsOneByOne(1)), digitsOneByOne(1)});
  const Fst mobile =
      unionOf({seq({mobileStart, digitsOneByOne(8)}),
               seq({mobileStart, groupSeparator, digitsOneByOne(4), groupSeparator, digitsOneByOne(4)})});
  const Fst countryCode = seq({cross("+", "加"), unionOf({digitsOneByOne(1), digitsOneByOne(2), digitsOneByOne(3)}),
                               unionOf({remove("-"), remove(" ")})});
  const Fst areaCode = seq({cross("0", "零"), unionOf({digitsOneByOne(2), digitsOneByOne(3)})});
  const Fst landline = seq({areaCode, remove("-"), unionOf({digitsOneByOne(7), digitsOneByOne(8)})});
  const Fst service = seq({unionOf({cross("400", "四零零"), cross("800", "八零零")}), remove("-"), digitsOneByOne(3),
                           remove("-"), digitsOneByOne(4)});
  return spokenToken("telephone", unionOf({seq({optional(countryCode), mobile}), landline, service}),
                     unspacedCost::kClass);
}

// A number past the units at either end is read digit by digit, as on its own, rather
// than the range taking part of its groups. An amount before the dash is read once,
// whether a number or a measure follows it (the latter cheaper). A range of percentages
// says both ends as percentages, whether the first is written with its sign (5%-10%)
// or without (5-10%, cheaper than a range of numbers there).
Fst rangeClass(const Readings& r) {
  using unspacedCost::kClass, unspacedCost::kRangeWithUnit;
  const Fst end = unionOf({r.amount, r.pastTheUnits});
  const Fst percents =
      seq({insert("百分之"), r.amount, unionOf({weighted(r.percentSign, kClass), weighted(accept(""), kRangeWithUnit)}),
           rangeSeparator(), r.percent});
  return spokenToken(
      "range",
      unionOf(
          {seq({r.amount,
                unionOf({seq({rangeSeparator(), unionOf({weighted(end, kClass), weighted(r.measure, kRangeWithUnit)})}),
                         // "5万-10万人": both ends with their scale word, no minus before the second.
                         weighted(seq({scaleWord(), rangeSeparator(), r.number, scaleWord()}), kClass)})}),
           weighted(seq({r.pastTheUnits, rangeSeparator(), end}), kClass),
           weighted(seq({r.clock, rangeSeparator(), r.clock}), kClass), percents}),
      0.0f);
}

// A number beside a currency sign the language does not say (₩500), kept as written.
Fst amountsAsWritten() {
  std::vector<std::string> said;
  for (const auto& [sign, words] : kCurrencies) said.push_back(sign);
  return token(field("name", amountAsWritten(currencySignsBut(said))), unspacedCost::kClass);
}

// Digits that name rather than count: with a leading zero (007), or more of them than
// the units reach, also when written in groups.
Fst digitNames(const Readings& r) { return unionOf({seq({cross("0", "零"), digitWords()}), r.pastTheUnits}); }

}  // namespace

Fst classify() {
  const Readings r = readings();
  const Fst classes = unionOf({
      spokenToken("cardinal", unionOf({r.number, digitNames(r)}), unspacedCost::kCardinal),
      spokenToken("ordinal", seq({accept("第"), r.number}), unspacedCost::kClass),
      spokenToken("decimal", r.decimal, unspacedCost::kClass),
      spokenToken("measure", unionOf({r.percent, r.measure}), unspacedCost::kMeasure),
      fractionToken(unionOf({r.number, r.pastTheUnits})),
      moneyToken(kCurrencies, seq({optional(seq({r.amount, rangeSeparator()})), amountWithScale(r)}), "",
                 unspacedCost::kMoney),
      amountsAsWritten(),
      dateClass(),
      numbersLikeDatesAsWritten(),
      timeClass(r),
      telephoneClass(),
      rangeClass(r),
  });
  const Fst minus = unionOf({cross("-", "负"), cross("−", "负")});
  const Fst signedClasses =
      unionOf({spokenToken("cardinal", seq({minus, r.number}), unspacedCost::kSignedCardinal),
               spokenToken("decimal", seq({minus, r.decimal}), unspacedCost::kSignedClass),
               spokenToken("measure", seq({minus, unionOf({r.percent, r.measure})}), unspacedCost::kSignedClass),
               moneyToken(kCurrencies, amountWithScale(r), "负", unspacedCost::kSignedMoney)});
  // Bopomofo with tone numbers (ㄋㄧ2ㄏㄠ3) is a pronunciation: its digits are no numbers.
  const Fst bopomofo =
      unionOf({seq({accept("\xE3\x84"), byteRange(0x85, 0xAF)}), seq({accept("\xE3\x86"), byteRange(0xA0, 0xBF)})});
  const Fst toneNumber = seq({bopomofo, byteRange('1', '5')});
  return unspacedText(classes, signedClasses, unspacedCost::kName, toneNumber);
}

Fst verbalize() {
  return spokenTokens({"cardinal", "ordinal", "decimal", "measure", "date", "time", "telephone", "range"}, "分之",
                      kCurrencies);
}

}  // namespace text_processing::grammars::mandarin
