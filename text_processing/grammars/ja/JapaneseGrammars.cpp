// Japanese: numbers in kanji in groups of four digits (万, 億, 兆), skipped digits
// unsaid, 十, 百 and 千 without 一 (一千 only before 万 and above), years read as
// numbers, telephone numbers digit by digit with の between their groups.
#include "text_processing/grammars/ja/JapaneseGrammars.hpp"

#include <string>
#include <utility>
#include <vector>

#include "text_processing/grammars/shared/CurrencySigns.hpp"
#include "text_processing/grammars/shared/MyriadNumbers.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"
#include "text_processing/grammars/shared/UnspacedText.hpp"

namespace text_processing::grammars::japanese {

namespace {

Fst groupWords(std::size_t place, bool first, bool afterZeros);

const MyriadNumbers& numbers() {
  static const MyriadNumbers japanese{
      groupWords, {"", "万", "億", "兆"}, {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"}};
  return japanese;
}

// Digits read one by one as a telephone number says them, 0 as ゼロ.
const MyriadNumbers& spokenDigits() {
  static const MyriadNumbers digits = [] {
    MyriadNumbers spoken = numbers();
    spoken.digits[0] = "ゼロ";
    return spoken;
  }();
  return digits;
}

Fst groupWords(std::size_t place, bool first, bool /*afterZeros*/) {
  const auto digit = [place](int position, unsigned /*pattern*/) {
    static const char* const kUnits[] = {"", "十", "百", "千"};
    // 千 for 1000, but 一千万.
    if (position == 0 || (position == 3 && place > 0)) return digitWithUnit(numbers(), kUnits[position]);
    return unionOf({cross("1", kUnits[position]), digitWithUnit(numbers(), kUnits[position], 2)});
  };
  return groupByPattern(
      first, [](int, unsigned) { return std::string(); }, digit);
}

const Fst& numberWords() {
  static const Fst number = optimize(myriadNumber(numbers()));
  return number;
}

Fst valueWords(int low, int high, bool twoDigits = false) { return valuesRead(numberWords(), low, high, twoDigits); }

Fst anyOfTexts(const std::vector<std::string>& texts) {
  std::vector<Fst> forms;
  for (const auto& text : texts) forms.push_back(remove(text));
  return unionOf(forms);
}

struct Readings {
  Fst number;
  Fst pastTheUnits;  // more digits than the units name, one by one
  Fst amount;        // a whole number or a decimal
  Fst decimal;
  Fst unit;  // after an amount, a space before it or not
  Fst measure;
  Fst clock;
};

const Rewrites kCurrencies = {{"¥", "円"},     {"￥", "円"},    {"$", "ドル"},  {"US$", "米ドル"},
                              {"€", "ユーロ"}, {"£", "ポンド"}, {"₹", "ルピー"}};

Readings readings() {
  Readings r;
  r.number = numberWords();
  r.pastTheUnits = digitsPastTheUnits(spokenDigits());
  const Fst fraction = seq({cross(".", "点"), myriadDigits(numbers())});
  r.decimal = optimize(unionOf(
      {seq({withoutPoints(r.number), fraction}), decimalAfterPointGroups(myriadDigits(spokenDigits()), fraction)}));
  r.amount = unionOf({r.number, r.decimal});
  const Rewrites units = {
      {"%", "パーセント"},
      {"％", "パーセント"},
      {"km", "キロメートル"},
      {"m", "メートル"},
      {"cm", "センチメートル"},
      {"mm", "ミリメートル"},
      {"kg", "キログラム"},
      {"g", "グラム"},
      {"mg", "ミリグラム"},
      {"L", "リットル"},
      {"l", "リットル"},
      {"ml", "ミリリットル"},
      {"mL", "ミリリットル"},
      {"km/h", "キロメートル毎時"},
      {"m/s", "メートル毎秒"},
      {"℃", "度"},
      {"°C", "度"},
      {"°", "度"},
      {"m²", "平方メートル"},
      {"km²", "平方キロメートル"},
      {"kW", "キロワット"},
      {"kWh", "キロワット時"},
      {"W", "ワット"},
      {"Hz", "ヘルツ"},
      {"MB", "メガバイト"},
      {"GB", "ギガバイト"},
  };
  // A currency's sign after the amount, as Europe writes it ("214€"), is its unit.
  Rewrites unitsAndSigns = units;
  unitsAndSigns.insert(unitsAndSigns.end(), kCurrencies.begin(), kCurrencies.end());
  r.unit = seq({optional(remove(" ")), stringMap(unitsAndSigns)});
  r.measure = seq({r.amount, r.unit});
  const Fst colon = anyOfTexts({":", "："});
  const Fst minutes = valueWords(1, 59, true);
  const Fst seconds = seq({colon, valueWords(0, 59, true), insert("秒")});
  // 8:00 is 八時; 8:00:30 八時零分三十秒.
  r.clock = seq({valueWords(0, 24), insert("時"),
                 unionOf({seq({colon, minutes, insert("分"), optional(seconds)}), seq({colon, remove("00")}),
                          seq({colon, cross("00", "零"), insert("分"), seconds})})});
  return r;
}

Fst rangeSeparator() {
  return seq(
      {optional(remove(" ")), anyOfTexts({"-", "~", "～", "〜", "–", "—"}), optional(remove(" ")), insert("から")});
}

// The scale words written after a number ("5万").
Fst scaleWord() {
  return unionOf({accept("万"), accept("億"), accept("兆"), accept("千万"), accept("百万"), accept("千")});
}

// An amount's number, with a scale word after it or not ("$2.5亿"): read with the
// amount rather than left to the text after it.
Fst amountWithScale(const Readings& r) {
  constexpr float kScaleRead = -0.05f;
  return seq({r.amount, optional(weighted(scaleWord(), kScaleRead))});
}

// A number beside a currency sign the language does not say (₩500), kept as written.
Fst amountsAsWritten() {
  std::vector<std::string> said;
  for (const auto& [sign, words] : kCurrencies) said.push_back(sign);
  return token(field("name", amountAsWritten(currencySignsBut(said))), unspacedCost::kClass);
}

Fst dateClass(const Readings& r) {
  const Fst year =
      compose(seq({byteRange('1', '9'), byteRange('0', '9'), byteRange('0', '9'), byteRange('0', '9')}), r.number);
  return numericDates(year, valueWords(1, 12), valueWords(1, 31));
}

Fst timeClass(const Readings& r) {
  const Fst colon = anyOfTexts({":", "："});
  const Fst clock12 =
      seq({valueWords(1, 12), insert("時"), optional(seq({colon, valueWords(1, 59, true), insert("分")}))});
  const auto meridiem = [&](const char* spoken, const std::vector<std::string>& written) {
    return seq({insert(spoken), clock12, optional(remove(" ")), anyOfTexts(written)});
  };
  return spokenToken("time",
                     unionOf({r.clock, meridiem("午前", {"am", "AM", "a.m."}), meridiem("午後", {"pm", "PM", "p.m."})}),
                     unspacedCost::kClass);
}

Fst telephoneClass() {
  const auto digits = [](int low, int high) {
    std::vector<Fst> lengths;
    for (int count = low; count <= high; ++count) lengths.push_back(myriadDigits(spokenDigits(), count));
    return unionOf(lengths);
  };
  const Fst zero = cross("0", "ゼロ");
  const Fst group = cross("-", "の");
  // Mobile (090-1234-5678), landline (03-1234-5678, 045-123-4567) and free-dial
  // (0120-123-456) numbers.
  const Fst number = unionOf({seq({zero, digits(1, 4), group, digits(1, 4), group, digits(3, 4)}),
                              seq({zero, digits(2, 2), group, digits(4, 4), group, digits(4, 4)})});
  return spokenToken("telephone", number, unspacedCost::kClass);
}

// A number past the units at either end is read digit by digit, as on its own, rather
// than the range taking part of its groups. An amount before the dash is read once,
// with its unit or without, whatever follows it; a range ending in a measure is cheaper.
Fst rangeClass(const Readings& r) {
  using unspacedCost::kClass, unspacedCost::kRangeWithUnit;
  const Fst end = unionOf({r.amount, r.pastTheUnits});
  const Fst afterAmount =
      unionOf({seq({rangeSeparator(), unionOf({weighted(end, kClass), weighted(r.measure, kRangeWithUnit)})}),
               // "5万-10万人": both ends with their scale word, no minus before the second.
               weighted(seq({scaleWord(), rangeSeparator(), r.number, scaleWord()}), kClass),
               weighted(seq({r.unit, rangeSeparator(), r.measure}), kRangeWithUnit)});
  return spokenToken(
      "range",
      unionOf({seq({r.amount, afterAmount}), weighted(seq({r.pastTheUnits, rangeSeparator(), end}), kClass),
               weighted(seq({r.clock, rangeSeparator(), r.clock}), kClass)}),
      0.0f);
}

// Digits that name rather than count: with a leading zero (007), or more of them than
// the units reach, also when written in groups.
Fst digitNames(const Readings& r) {
  return unionOf({seq({cross("0", "ゼロ"), myriadDigits(spokenDigits())}), r.pastTheUnits});
}

}  // namespace

Fst classify() {
  const Readings r = readings();
  const Fst classes = unionOf({
      spokenToken("cardinal", unionOf({r.number, digitNames(r)}), unspacedCost::kCardinal),
      spokenToken("ordinal", seq({accept("第"), r.number}), unspacedCost::kClass),
      spokenToken("decimal", r.decimal, unspacedCost::kClass),
      spokenToken("measure", r.measure, unspacedCost::kMeasure),
      fractionToken(unionOf({r.number, r.pastTheUnits})),
      moneyToken(kCurrencies, seq({optional(seq({r.amount, rangeSeparator()})), amountWithScale(r)}), "",
                 unspacedCost::kMoney),
      amountsAsWritten(),
      dateClass(r),
      numbersLikeDatesAsWritten(),
      timeClass(r),
      telephoneClass(),
      rangeClass(r),
  });
  const Fst minus = unionOf({cross("-", "マイナス"), cross("−", "マイナス")});
  const Fst signedClasses =
      unionOf({spokenToken("cardinal", seq({minus, r.number}), unspacedCost::kSignedCardinal),
               spokenToken("decimal", seq({minus, r.decimal}), unspacedCost::kSignedClass),
               spokenToken("measure", seq({minus, r.measure}), unspacedCost::kSignedClass),
               moneyToken(kCurrencies, amountWithScale(r), "マイナス", unspacedCost::kSignedMoney)});
  return unspacedText(classes, signedClasses, unspacedCost::kName);
}

Fst verbalize() {
  return spokenTokens({"cardinal", "ordinal", "decimal", "measure", "date", "time", "telephone", "range"}, "分の",
                      kCurrencies);
}

}  // namespace text_processing::grammars::japanese
