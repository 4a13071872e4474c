// Sentences of every kind of number a language writes, made at random from a seed:
// every number must be said whole, its digits read back from its words as they were
// written, with no sign left beside the words and no group said digit by digit; or be
// kept as written where nothing reads it. VESK_READ_BACK_SEED and
// VESK_READ_BACK_SENTENCES run other seeds and more sentences by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/ReadBack.hpp"
#include "text_processing/tests/Spoken.hpp"

namespace {

using text_processing::testing::canonicalNumber;
using text_processing::testing::numbersReadBack;
using text_processing::testing::spokenIn;

using text_processing::testing::kNarrow;
using text_processing::testing::kNoBreak;

// A number the words must say: its digits, which may be said in several numbers one
// after the other where `inParts` (digits one by one, a year in pairs); a 0 may go
// unsaid ("ten o'clock").
struct Said {
  std::string digits;
  bool inParts = false;
};

// One item of a sentence: as written, the numbers its words say in any order (or those
// of `orSaid`), and whether it must be kept as written instead.
struct Item {
  std::string written;
  std::vector<Said> said;
  bool keptAsWritten = false;
  std::vector<Said> orSaid{};
};

class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  long long between(long long low, long long high) {
    return std::uniform_int_distribution<long long>(low, high)(engine_);
  }
  template <typename T>
  const T& pick(const std::vector<T>& options) {
    return options[static_cast<std::size_t>(between(0, static_cast<long long>(options.size()) - 1))];
  }
  bool chance(int percent) { return between(1, 100) <= percent; }

 private:
  std::mt19937 engine_;
};

std::string twoDigits(long long n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// `n` in groups of three parted by `mark`; in the Indian way (12,34,567) with `indian`.
std::string grouped(long long n, const std::string& mark, bool indian = false) {
  std::string digits = std::to_string(n), out;
  int count = 0, size = 3;
  for (std::size_t i = digits.size(); i-- > 0;) {
    out.insert(0, 1, digits[i]);
    if (++count == size && i > 0) {
      out.insert(0, mark);
      count = 0;
      if (indian) size = 2;
    }
  }
  return out;
}

// How a language writes each kind of number in the sentences.
struct NumberWriting {
  const char* code;
  std::string noun;                     // counted by a number: "people"
  std::vector<std::string> groupMarks;  // the marks a count may be grouped with
  bool plainSpaceFromFiveDigits;        // "5 100" is two numbers
  bool indian;                          // commas group 12,34,567
  std::string decimalMark;
  std::vector<std::string> signs;  // currency signs said, before the amount
  std::string separator;           // between the items of a sentence
  long long largest;               // the largest number said in words
  bool minorUnitsSaid;             // "$5.50" as five dollars fifty cents
  // An ordinal made from `n`: as written, and the number it says.
  std::function<std::pair<std::string, long long>(long long n)> ordinal;
  std::function<std::string(long long day, long long month, long long year)> date;
  std::function<std::string(long long h, long long m)> time;
  std::function<std::pair<std::string, std::string>(Random&)> telephone;  // written, its digits
  std::vector<std::pair<std::string, long long>> scaleWords;              // "million", 10^6
  std::vector<std::string> units;
  bool unitSpaced;
  bool yearInParts;
  std::vector<std::string> wordsBefore;  // words that say no number, before an item
};

const std::vector<NumberWriting>& languages() {
  static const std::vector<NumberWriting> kLanguages = [] {
    std::vector<NumberWriting> all;
    all.push_back({"en",
                   "people",
                   {",", " ", kNarrow},
                   true,
                   false,
                   ".",
                   {"$", "£", "€", "¥", "₹"},
                   " ; ",
                   999999999999999,
                   true,
                   [](long long n) {
                     const long long rest = n % 100;
                     const char* suffix = rest >= 11 && rest <= 13 ? "th"
                                          : n % 10 == 1            ? "st"
                                          : n % 10 == 2            ? "nd"
                                          : n % 10 == 3            ? "rd"
                                                                   : "th";
                     return std::pair{"the " + std::to_string(n) + suffix, n};
                   },
                   [](long long d, long long m, long long y) {
                     static const std::vector<std::string> kMonths = {"January",   "February", "March",    "April",
                                                                      "May",       "June",     "July",     "August",
                                                                      "September", "October",  "November", "December"};
                     return kMonths[m - 1] + " " + std::to_string(d) + ", " + std::to_string(y);
                   },
                   [](long long h, long long m) { return std::to_string(h) + ":" + twoDigits(m); },
                   [](Random& random) {
                     const std::string a = std::to_string(random.between(200, 999)),
                                       b = std::to_string(random.between(100, 999)),
                                       c = std::to_string(random.between(1000, 9999));
                     return random.chance(50) ? std::pair{b + "-" + c, b + c}
                                              : std::pair{"+1-" + a + "-" + b + "-" + c, "1" + a + b + c};
                   },
                   {{"million", 1000000}, {"billion", 1000000000}},
                   {"km", "kg", "%", "GB"},
                   true,
                   true,
                   {"about", "balance", "costs", "was"}});
    all.push_back({"de",
                   "Menschen",
                   {".", " ", kNarrow},
                   false,
                   false,
                   ",",
                   {"$", "£", "€", "¥", "₹"},
                   " ; ",
                   999999999999999,
                   true,
                   [](long long n) {
                     return std::pair{std::to_string(n) + ". Platz", n};
                   },
                   [](long long d, long long m, long long y) {
                     return twoDigits(d) + "." + twoDigits(m) + "." + std::to_string(y);
                   },
                   [](long long h, long long m) { return std::to_string(h) + ":" + twoDigits(m) + " Uhr"; },
                   [](Random& random) {
                     const std::string area = std::to_string(random.between(10, 99)),
                                       number = std::to_string(random.between(1000000, 9999999));
                     return random.chance(50) ? std::pair{"0" + area + " " + number, "0" + area + number}
                                              : std::pair{"+49 " + area + " " + number, "49" + area + number};
                   },
                   {{"Millionen", 1000000}, {"Milliarden", 1000000000}},
                   {"km", "kg", "%", "GB"},
                   true,
                   false,
                   {"etwa", "Saldo", "kostet", "war"}});
    all.push_back({"es",
                   "personas",
                   {".", " ", kNarrow},
                   true,
                   false,
                   ",",
                   {"$", "£", "€", "¥", "₹"},
                   " ; ",
                   999999999999999,
                   true,
                   [](long long n) {
                     return std::pair{std::to_string(n % 100 + 1) + ".º", n % 100 + 1};
                   },
                   [](long long d, long long m, long long y) {
                     return std::to_string(d) + "/" + std::to_string(m) + "/" + std::to_string(y);
                   },
                   [](long long h, long long m) { return std::to_string(h) + ":" + twoDigits(m); },
                   [](Random& random) {
                     const std::string a = std::to_string(random.between(600, 999)),
                                       b = std::to_string(random.between(100, 999)),
                                       c = std::to_string(random.between(100, 999));
                     return random.chance(50) ? std::pair{a + " " + b + " " + c, a + b + c}
                                              : std::pair{"+34 " + a + " " + b + " " + c, "34" + a + b + c};
                   },
                   {{"millones", 1000000}},
                   {"km", "kg", "%", "GB"},
                   true,
                   false,
                   {"unos", "saldo", "cuesta", "fue"}});
    // A dollar's cents are "cents", as are hundreds: French amounts are in the others.
    all.push_back({"fr",
                   "personnes",
                   {" ", kNarrow, kNoBreak},
                   false,
                   false,
                   ",",
                   {"£", "€", "¥", "₹"},
                   " ; ",
                   999999999999999,
                   true,
                   [](long long n) {
                     return std::pair{std::to_string(n % 999 + 1) + "e", n % 999 + 1};
                   },
                   [](long long d, long long m, long long y) {
                     return twoDigits(d) + "/" + twoDigits(m) + "/" + std::to_string(y);
                   },
                   [](long long h, long long m) { return std::to_string(h) + "h" + twoDigits(m); },
                   [](Random& random) {
                     std::string written = "0" + std::to_string(random.between(1, 9)), digits = written;
                     for (int i = 0; i < 4; ++i) {
                       const std::string pair = twoDigits(random.between(0, 99));
                       written += " " + pair;
                       digits += pair;
                     }
                     return std::pair{written, digits};
                   },
                   {{"millions", 1000000}, {"milliards", 1000000000}},
                   {"km", "kg", "%", "Go"},
                   true,
                   false,
                   {"environ", "solde", "coûte", "fait"}});
    all.push_back({"hi",
                   "लोग",
                   {","},
                   false,
                   true,
                   ".",
                   {"$", "£", "€", "¥", "₹"},
                   " ; ",
                   999999999999999,
                   true,
                   [](long long n) {
                     static const std::vector<std::string> kEndings = {"वाँ", "वीं", "वें"};
                     const long long said = n % 99 + 7;
                     return std::pair{std::to_string(said) + kEndings[static_cast<std::size_t>(n % 3)], said};
                   },
                   [](long long d, long long m, long long y) {
                     return std::to_string(d) + "/" + std::to_string(m) + "/" + std::to_string(y);
                   },
                   [](long long h, long long m) { return std::to_string(h) + ":" + twoDigits(m); },
                   [](Random& random) {
                     const std::string a = std::to_string(random.between(60000, 99999)),
                                       b = std::to_string(random.between(10000, 99999));
                     return random.chance(50) ? std::pair{a + " " + b, a + b} : std::pair{"+91-" + a + b, "91" + a + b};
                   },
                   {{"लाख", 100000}, {"करोड़", 10000000}},
                   {"km", "kg", "%", "GB"},
                   true,
                   false,
                   {"लगभग", "शेष", "कीमत", "था"}});
    all.push_back({"zh",
                   "人",
                   {","},
                   false,
                   false,
                   ".",
                   {"$", "£", "€", "¥", "₹"},
                   "；",
                   9999999999999999,
                   false,
                   [](long long n) {
                     return std::pair{"第" + std::to_string(n) + "名", n};
                   },
                   [](long long d, long long m, long long y) {
                     return std::to_string(y) + "年" + std::to_string(m) + "月" + std::to_string(d) + "日";
                   },
                   [](long long h, long long m) { return std::to_string(h) + ":" + twoDigits(m); },
                   [](Random& random) {
                     const std::string number = "13" + std::to_string(random.between(100000000, 999999999));
                     return std::pair{number, number};
                   },
                   {{"万", 10000}, {"亿", 100000000}},
                   {"km", "kg", "%", "GB"},
                   false,
                   true,
                   {"花了", "价格是", "余额", "共"}});
    all.push_back({"ja",
                   "人",
                   {","},
                   false,
                   false,
                   ".",
                   {"$", "£", "€", "¥", "₹"},
                   "；",
                   9999999999999999,
                   false,
                   [](long long n) {
                     return std::pair{"第" + std::to_string(n) + "位", n};
                   },
                   [](long long d, long long m, long long y) {
                     return std::to_string(y) + "/" + std::to_string(m) + "/" + std::to_string(d);
                   },
                   [](long long h, long long m) { return std::to_string(h) + ":" + twoDigits(m); },
                   [](Random& random) {
                     const std::string a = std::to_string(random.between(1000, 9999)),
                                       b = std::to_string(random.between(1000, 9999));
                     return std::pair{"090-" + a + "-" + b, "090" + a + b};
                   },
                   {{"万", 10000}, {"億", 100000000}},
                   {"km", "kg", "%", "GB"},
                   false,
                   false,
                   {"値段は", "注意してください", "残高", "合計"}});
    return all;
  }();
  return kLanguages;
}

// Whether the language parts its words by spaces, as all here but Mandarin and Japanese do.
bool spacedLanguage(const NumberWriting& language) {
  const std::string code = language.code;
  return code != "zh" && code != "ja";
}

// Whether an amount may have its sign after it ("5 €"): in the spaced languages but
// English and Hindi.
bool signMayFollow(const NumberWriting& language) {
  const std::string code = language.code;
  return spacedLanguage(language) && code != "en" && code != "hi";
}

// A count of up to the largest number the language says, its digits often grouped. A
// group of three after a single digit and a plain space is a number of its own in
// English and Spanish ("5 100" is two), unless it begins with a zero ("5 000"); eleven
// digits from a 1 are a Mandarin mobile number, said digit by digit.
Item count(const NumberWriting& language, Random& random) {
  const int digits =
      static_cast<int>(random.between(1, static_cast<long long>(std::to_string(language.largest).size())));
  long long n = random.between(1, 9);
  for (int i = 1; i < digits; ++i) n = n * 10 + random.between(0, 9);
  n = std::min(n, language.largest);
  const std::string mark = random.pick(language.groupMarks);
  const bool plain = random.chance(25);
  const std::string written = plain ? std::to_string(n) : grouped(n, mark, language.indian);
  const std::string code = language.code;
  std::vector<Said> said = {{std::to_string(n)}};
  if (!plain && mark == " " && language.plainSpaceFromFiveDigits && n >= 1000 && n < 10000 && n % 1000 >= 100)
    said = {{std::to_string(n / 1000)}, {std::to_string(n % 1000)}};
  if (plain && code == "zh" && digits == 11 && written[0] == '1') said = {{written, true}};
  return {written + (spacedLanguage(language) ? " " : "") + language.noun, said};
}

// `n` grouped by plain spaces, or by commas in the Indian way where the language groups
// digits so.
std::string spacedGroups(const NumberWriting& language, long long n) {
  return language.indian ? grouped(n, ",", true) : grouped(n, " ");
}

std::string decimal(const NumberWriting& language, Random& random, long long& whole, std::string& fraction) {
  whole = random.between(0, 999);
  fraction = std::to_string(random.between(1, 99));
  return std::to_string(whole) + language.decimalMark + fraction;
}

Item bareItem(const NumberWriting& language, Random& random);

// Two amounts joined by a minus with spaces around it, a subtraction or a dash ("100 € -
// 20 €"), or a range of amounts with the sign once ("5-10 €", "₹5-10", "€18-75").
Item amountsJoined(const NumberWriting& language, Random& random) {
  const std::string sign = random.pick(language.signs);
  const bool signAfter = signMayFollow(language) || language.code == std::string("hi");
  const long long a = random.between(1, 999), b = random.between(1, 999);
  const auto amount = [&](const std::string& number) { return signAfter ? number + " " + sign : sign + number; };
  const std::vector<Said> said = {{std::to_string(a)}, {std::to_string(b)}};
  if (spacedLanguage(language) && random.chance(50))
    return {amount(std::to_string(a)) + " - " + amount(std::to_string(b)), said};
  return {amount(std::to_string(a) + "-" + std::to_string(b)), said};
}

// A number before a noun it counts, in the form the noun asks ("21 años", "201 mujeres",
// "21 personnes", "mit 1 Kind"), or after its noun ("página 21").
Item countedNoun(const NumberWriting& language, Random& random) {
  const std::string code = language.code;
  std::vector<std::string> nouns, before;
  if (code == "es") {
    nouns = {"años", "personas", "mujeres", "días", "libras", "casas"};
    before = {"página", "el número"};
  } else if (code == "fr") {
    nouns = {"personnes", "jours", "femmes", "ans", "maisons"};
    before = {"page", "le numéro"};
  } else if (code == "de") {
    const std::string noun = random.pick(std::vector<std::string>{"Tag", "Woche", "Jahr", "Kind", "Frau"});
    const std::string context = random.pick(std::vector<std::string>{"", "mit ", "vor ", "nur ", "Kapitel "});
    return {context + "1 " + noun, {{"1"}}};
  } else {
    return count(language, random);
  }
  const long long n = random.pick(std::vector<long long>{1, 21, 31, 101, 201, 521, random.between(2, 999)});
  if (random.chance(30)) return {random.pick(before) + " " + std::to_string(n), {{std::to_string(n)}}};
  return {std::to_string(n) + " " + random.pick(nouns), {{std::to_string(n)}}};
}

// A percentage inside Mandarin or Japanese text, alone or as the end of a range
// ("利率为3.5%左右", "增长了5-10%").
Item percentageInText(const NumberWriting& language, Random& random) {
  const std::string code = language.code;
  if (code != "zh" && code != "ja") return count(language, random);
  const std::string after = code == "zh" ? random.pick(std::vector<std::string>{"左右", "。", "的人"})
                                         : random.pick(std::vector<std::string>{"程度", "。", "の人"});
  const long long a = random.between(1, 99), b = random.between(a + 1, 100);
  if (random.chance(50))
    return {std::to_string(a) + "-" + std::to_string(b) + "%" + after, {{std::to_string(a)}, {std::to_string(b)}}};
  long long whole = 0;
  std::string fraction;
  const std::string written = decimal(language, random, whole, fraction);
  return {written + "%" + after, {{std::to_string(whole) + "." + fraction}}};
}

// An item, often after a word that says no number ("花了$5.50", "il fait -25").
Item item(const NumberWriting& language, Random& random) {
  Item made = bareItem(language, random);
  if (!made.keptAsWritten && random.chance(30)) {
    made.written = random.pick(language.wordsBefore) + (spacedLanguage(language) ? " " : "") + made.written;
  }
  return made;
}

Item bareItem(const NumberWriting& language, Random& random) {
  const bool spaced = spacedLanguage(language);
  const std::string space = spaced ? " " : "";
  long long whole = 0;
  std::string fraction;
  const std::string code = language.code;
  switch (random.between(0, 21)) {
    case 0:
      return count(language, random);
    case 1: {
      const std::string written = decimal(language, random, whole, fraction);
      return {written, {{std::to_string(whole) + "." + fraction}}};
    }
    case 2: {
      const long long n = random.between(0, 100);
      return {std::to_string(n) + "%", {{std::to_string(n)}}};
    }
    case 3:
    case 4: {
      // An amount, often negative; with minor units or a decimal.
      const std::string sign = random.pick(language.signs);
      const bool negative = random.chance(40);
      const long long major = random.between(1, 9999);
      const long long minor = random.between(1, 99);
      const bool withMinor = random.chance(50);
      std::string amount = std::to_string(major) + (withMinor ? language.decimalMark + twoDigits(minor) : "");
      const std::string minus = negative ? "-" : "";
      std::vector<Said> said = {{minus + std::to_string(major)}};
      if (withMinor && language.minorUnitsSaid) {
        said.push_back({std::to_string(minor)});
      } else if (withMinor) {
        said = {{minus + std::to_string(major) + "." + twoDigits(minor)}};
      }
      const bool signAfter = signMayFollow(language) && random.chance(70);
      return {signAfter ? minus + amount + " " + sign : minus + sign + amount, said};
    }
    case 5: {
      const long long n = random.between(1, 999);
      const std::string unit = random.pick(language.units);
      return {std::to_string(n) + (language.unitSpaced && unit != "%" ? " " : "") + unit, {{std::to_string(n)}}};
    }
    case 6: {
      const auto [written, n] = language.ordinal(random.between(1, 99));
      return {written, {{std::to_string(n)}}};
    }
    case 7: {
      const long long d = random.between(1, 28), m = random.between(1, 12), y = random.between(1950, 2030);
      return {language.date(d, m, y),
              {{std::to_string(d)}, {std::to_string(m)}, {std::to_string(y), language.yearInParts}}};
    }
    case 8: {
      const long long h = random.between(1, 23), m = random.between(0, 59);
      // "20:00" may be "eight p m".
      std::vector<Said> twelveHourClock;
      if (h > 12 && m == 0) twelveHourClock = {{std::to_string(h - 12)}};
      return {language.time(h, m), {{std::to_string(h)}, {twoDigits(m), true}}, false, twelveHourClock};
    }
    case 9: {
      const long long a = random.between(1, 400), b = random.between(a + 1, 999);
      return {std::to_string(a) + "-" + std::to_string(b), {{std::to_string(a)}, {std::to_string(b)}}};
    }
    case 10: {
      const long long denominator = random.pick(std::vector<long long>{2, 3, 4, 5, 8, 10});
      const long long numerator = random.between(1, denominator - 1);
      const std::string fractionText = std::to_string(numerator) + "/" + std::to_string(denominator);
      if (random.chance(50) || !spaced)
        return {fractionText, {{std::to_string(numerator)}, {std::to_string(denominator)}}};
      const long long w = random.between(1, 9);
      return {std::to_string(w) + " " + fractionText,
              {{std::to_string(w)}, {std::to_string(numerator)}, {std::to_string(denominator)}}};
    }
    case 11: {
      const auto [written, digits] = language.telephone(random);
      return {written, {{digits, true}}};
    }
    case 12: {
      const auto& [word, scale] = random.pick(language.scaleWords);
      const std::string written = decimal(language, random, whole, fraction);
      const std::string digits =
          std::to_string(whole) + fraction + std::string(std::to_string(scale).size() - 1 - fraction.size(), '0');
      return {written + space + word + space + language.noun, {{digits}}};
    }
    case 13: {
      // A negative number, often after a word ("il fait -25 degrés").
      const long long n = random.between(1, 99999);
      const bool twoNumbers = language.plainSpaceFromFiveDigits && n >= 1000 && n < 10000 && n % 1000 >= 100;
      return {"-" + (spaced && !twoNumbers ? spacedGroups(language, n) : std::to_string(n)),
              {{"-" + std::to_string(n)}}};
    }
    case 14: {
      // An amount or a measure whose groups a plain space parts, its last group often
      // beginning with a zero ("$2 000", "3 000 €", "8 069 km").
      const long long n = random.between(1, 99) * 1000 + (random.chance(50) ? random.between(0, 99) : 0);
      const std::string number = spaced ? spacedGroups(language, n) : std::to_string(n);
      if (random.chance(50)) return {number + space + random.pick(language.units), {{std::to_string(n)}}};
      const std::string sign = random.pick(language.signs);
      const bool signAfter = signMayFollow(language);
      return {signAfter ? number + " " + sign : sign + number, {{std::to_string(n)}}};
    }
    case 15: {
      // An amount with a scale word: "$2.5 million", "2,5 Millionen €", "¥1.5万".
      const auto& [word, scale] = random.pick(language.scaleWords);
      const std::string sign = random.pick(language.signs);
      const std::string written = decimal(language, random, whole, fraction);
      const std::string digits =
          std::to_string(whole) + fraction + std::string(std::to_string(scale).size() - 1 - fraction.size(), '0');
      const bool signAfter = signMayFollow(language);
      return {signAfter ? written + " " + word + " " + sign : sign + written + space + word, {{digits}}};
    }
    case 16: {
      // A count whose groups mix a mark and a space: two numbers ("1,234 567"). (Said in
      // English, two numbers one after the other read back as one: "… thirty four five
      // hundred …".)
      if (code == "en" || code == "fr" || code == "hi") return count(language, random);
      const long long head = random.between(1, 999), group = random.between(100, 999), last = random.between(100, 999);
      const std::string mark = language.groupMarks[0];
      return {std::to_string(head) + mark + std::to_string(group) + " " + std::to_string(last) + space + language.noun,
              {{std::to_string(head * 1000 + group)}, {std::to_string(last)}}};
    }
    case 18:
      return amountsJoined(language, random);
    case 19:
      return countedNoun(language, random);
    case 20:
      return percentageInText(language, random);
    case 17:
      if (code == "zh" || code == "ja") {
        // Digits grouped by points with a decimal after them, read whole, digit by digit.
        const long long head = random.between(1, 999);
        std::string written = std::to_string(head), digits = written;
        for (long long groups = random.between(2, 5); groups > 0; --groups) {
          const std::string group = std::to_string(random.between(100, 999));
          written += "." + group;
          digits += group;
        }
        const std::string tail = std::to_string(random.between(1, 9));
        return {written + "." + tail, {{digits + "." + tail, true}}};
      }
      if (code == "hi") {
        const long long h = random.between(1, 12), m = random.between(0, 59);
        return {std::to_string(h) + ":" + twoDigits(m) + " बजे", {{std::to_string(h)}, {twoDigits(m), true}}};
      }
      return count(language, random);
    default: {
      // A sign that no language here says, or four digits after a plain space: "5 100".
      if (language.plainSpaceFromFiveDigits && random.chance(50)) {
        const long long head = random.between(1, 9), rest = random.between(100, 999);
        return {std::to_string(head) + " " + std::to_string(rest) + " " + language.noun,
                {{std::to_string(head)}, {std::to_string(rest)}}};
      }
      return {std::to_string(random.between(1, 9999)) + space + "₩", {}, true};
    }
  }
}

bool holdsDigitOrSign(const std::string& text) {
  for (const char* sign : {"$", "€", "£", "¥", "₹", "₩", "%", "+", "−"}) {
    if (text.find(sign) != std::string::npos) return true;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') return true;
    // A minus left before a word: after nothing or a space, and before no space (one
    // with spaces around it is a dash or a subtraction between two amounts).
    if (c == '-' && (at == 0 || text[at - 1] == ' ') && (at + 1 == text.size() || text[at + 1] != ' ')) return true;
  }
  return false;
}

// Whether `read`, from `at` on, is the numbers of `said`, each once, in any order.
bool readAs(const std::vector<std::string>& read, std::size_t at, const std::vector<Said>& said,
            std::vector<bool>& used) {
  if (at == read.size()) {
    for (std::size_t i = 0; i < said.size(); ++i) {
      if (!used[i] && canonicalNumber(said[i].digits) != "0") return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < said.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    std::string joined;
    for (std::size_t end = at; end < read.size() && (said[i].inParts || end == at); ++end) {
      joined += read[end];
      if (canonicalNumber(joined) == canonicalNumber(said[i].digits) && readAs(read, end + 1, said, used)) return true;
    }
    used[i] = false;
  }
  return false;
}

// What is wrong with `spoken`, the reading of `item` in `language`, or nothing.
std::string fault(const NumberWriting& language, const Item& item, const std::string& spoken) {
  const bool kept = spoken.find(item.written) != std::string::npos;
  if (item.keptAsWritten) return kept ? "" : "not kept as written";
  if (holdsDigitOrSign(spoken)) return "digits or a sign left";
  const auto read = numbersReadBack(language.code, spoken);
  for (const auto* said : {&item.said, &item.orSaid}) {
    std::vector<bool> used(said->size());
    if (!said->empty() && readAs(read, 0, *said, used)) return "";
  }
  std::string message = "reads back as";
  for (const auto& number : read) message += " " + number;
  return message;
}

unsigned fromEnvironment(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

TEST(NumbersReadBack, EveryNumberIsSaidWholeWithEveryDigitOrKeptAsWritten) {
  const unsigned seed = fromEnvironment("VESK_READ_BACK_SEED", 94);
  const unsigned sentences = fromEnvironment("VESK_READ_BACK_SENTENCES", 3000);
  for (const NumberWriting& language : languages()) {
    Random random(seed);
    int faults = 0;
    for (unsigned i = 0; i < sentences && faults < 20; ++i) {
      std::vector<Item> items;
      std::string sentence;
      for (long long n = random.between(2, 4); n > 0; --n) {
        items.push_back(item(language, random));
        sentence += (sentence.empty() ? "" : language.separator) + items.back().written;
      }
      const std::string spoken = spokenIn(language.code, sentence);
      // Each item's words lie between two separators.
      std::vector<std::string> parts;
      const std::string separator = language.separator == " ; " ? ";" : language.separator;
      for (std::size_t from = 0;;) {
        const std::size_t to = spoken.find(separator, from);
        std::string part = spoken.substr(from, to == std::string::npos ? std::string::npos : to - from);
        while (!part.empty() && part.front() == ' ') part.erase(0, 1);
        while (!part.empty() && part.back() == ' ') part.pop_back();
        parts.push_back(part);
        if (to == std::string::npos) break;
        from = to + separator.size();
      }
      if (parts.size() != items.size()) {
        ADD_FAILURE() << language.code << ": " << sentence << " → " << spoken << ": not " << items.size() << " items";
        ++faults;
        continue;
      }
      for (std::size_t k = 0; k < items.size(); ++k) {
        const std::string problem = fault(language, items[k], parts[k]);
        if (problem.empty()) continue;
        ADD_FAILURE() << language.code << ": " << items[k].written << " → " << parts[k] << ": " << problem << "\n  in "
                      << sentence << " → " << spoken;
        ++faults;
      }
    }
  }
}

}  // namespace
