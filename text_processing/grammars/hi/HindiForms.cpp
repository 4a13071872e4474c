// How Hindi writes and says numbers, amounts, measures, dates, times and telephone
// numbers: each number from 1 to 99 is a word of its own, and numbers are grouped in
// hundreds, thousands, lakhs, crores, arabs, kharabs and neels (10,00,000 is दस लाख).
#include "text_processing/grammars/hi/HindiForms.hpp"

#include <array>
#include <string>
#include <vector>

namespace text_processing::grammars::hindi {

namespace {

// Builds the LanguageForms description of Hindi and a small grammar that removes spaces before
// dandas. This table is the base: word looks a number up, groupWords adds the hundreds or a scale
// word, and kNumbers passes that to numberWords, which number wraps for the ordinals, fractions,
// times and days. Years from 1100 to 1999 go to the table directly. forms() gathers these
// functions with the currencies, units and months, while postProcess() shares nothing with them.
constexpr std::array<const char*, 100> kWords = {
    "शून्य",   "एक",      "दो",     "तीन",    "चार",    "पाँच",    "छह",      "सात",    "आठ",      "नौ",
    "दस",    "ग्यारह",   "बारह",   "तेरह",    "चौदह",   "पंद्रह",   "सोलह",    "सत्रह",   "अठारह",   "उन्नीस",
    "बीस",   "इक्कीस",   "बाईस",   "तेईस",    "चौबीस",  "पच्चीस",  "छब्बीस",   "सत्ताईस", "अट्ठाईस",  "उनतीस",
    "तीस",   "इकतीस",   "बत्तीस",  "तैंतीस",   "चौंतीस",  "पैंतीस",   "छत्तीस",   "सैंतीस",   "अड़तीस",   "उनतालीस",
    "चालीस", "इकतालीस", "बयालीस", "तैंतालीस", "चवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास",
    "पचास",  "इक्यावन",  "बावन",   "तिरेपन",  "चौवन",   "पचपन",   "छप्पन",    "सत्तावन", "अट्ठावन",  "उनसठ",
    "साठ",   "इकसठ",    "बासठ",   "तिरेसठ",  "चौंसठ",   "पैंसठ",    "छियासठ",  "सड़सठ",   "अड़सठ",    "उनहत्तर",
    "सत्तर",  "इकहत्तर",  "बहत्तर",  "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर",  "सतहत्तर", "अठहत्तर",  "उनासी",
    "अस्सी",  "इक्यासी",  "बयासी",  "तिरासी", "चौरासी", "पचासी",  "छियासी",  "सत्तासी", "अट्ठासी",  "नवासी",
    "नब्बे",   "इक्यानबे",  "बानबे",   "तिरानबे", "चौरानबे", "पचानबे",  "छियानबे",  "सत्तानबे", "अट्ठानबे",  "निन्यानबे"};

std::string word(int n) { return kWords[static_cast<std::size_t>(n)]; }

std::string groupWords(int value, std::size_t group, Agreement) {
  static const std::array<const char*, 7> kScales = {"", " हज़ार ", " लाख ", " करोड़ ", " अरब ", " खरब ", " नील "};
  // Groups above the lowest have two digits, so value stays under 100 and one lookup is enough.
  // The scale words bring their own spaces: 25 in group 1 is "पच्चीस हज़ार ".
  if (group > 0) return word(value) + kScales[group];
  const int hundreds = value / 100, rest = value % 100;
  // The lowest group alone reaches 999. 105 gives "एक सौ पाँच" and 100 "एक सौ", with the एक said;
  // 0 gives an empty string, not "शून्य".
  std::string words = hundreds ? word(hundreds) + " सौ" : "";
  if (rest) words += (hundreds ? " " : "") + word(rest);
  return words;
}

// Three digits, then twos, matching the seven entries of kScales: 10,00,000 splits into 10, 00 and
// 000, and the 10 in group 2 becomes दस लाख. Both lists have to grow together.
const NumberSystem kNumbers{
    {3, 2, 2, 2, 2, 2, 2}, {","}, groupWords, {"शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ"}};

std::string number(int n) { return numberWords(kNumbers, n, Agreement::counting); }

// पहला, दूसरा, तीसरा, चौथा, छठा; the others add वाँ: पाँचवाँ, बीसवाँ. Each in the
// masculine (-ा), the feminine (-ी: दूसरी, पंद्रहवीं) and the oblique or plural (-े:
// दूसरे, पाँचवें), written with the digits and the ending's last letters ("2री",
// "15वीं").
Rewrites ordinals(int n) {
  const std::string digits = std::to_string(n);
  // stem is the spoken word without its vowel and written the consonant put after the digits; each
  // of the three endings is added to both. For 2, "2री" becomes "दूसरी".
  const auto forms = [&](const std::string& stem, const std::string& written) {
    return Rewrites{
        {digits + written + "ा", stem + "ा"}, {digits + written + "ी", stem + "ी"}, {digits + written + "े", stem + "े"}};
  };
  switch (n) {
    case 1:
      return forms("पहल", "ल");
    case 2:
      return forms("दूसर", "र");
    case 3:
      return forms("तीसर", "र");
    case 4:
      return forms("चौथ", "थ");
    case 6:
      return forms("छठ", "ठ");
    default: {
      const std::string stem = number(n) + "व";
      // Spellings with another nasal sign or none lead to the same spoken form: "15वी" and "15वीं"
      // are both पंद्रहवीं. 5 has no case above because it is regular.
      return {{digits + "वाँ", stem + "ाँ"}, {digits + "वां", stem + "ाँ"}, {digits + "वीं", stem + "ीं"},
              {digits + "वी", stem + "ीं"}, {digits + "वें", stem + "ें"},   {digits + "वे", stem + "ें"}};
    }
  }
}

std::string fraction(int numerator, int denominator, bool afterWhole) {
  std::string words;
  // Only 1/2 is आधा. 3/2 falls to the last branch as "तीन बटा दो", and 3/4 has a name of its own,
  // "तीन चौथाई".
  if (numerator == 1 && denominator == 2) {
    words = "आधा";
  } else if (denominator == 3 || denominator == 4) {
    words = number(numerator) + (denominator == 3 ? " तिहाई" : " चौथाई");
  } else {
    words = number(numerator) + " बटा " + number(denominator);
  }
  return afterWhole ? "सही " + words : words;
}

std::string year(int y) {
  // These years are counted in hundreds: 1998 is 19 and 98, "उन्नीस सौ अट्ठानबे", and 1900 stops
  // after सौ. 2024 is read as a plain number, "दो हज़ार चौबीस".
  if (y >= 1100 && y < 2000) return word(y / 100) + " सौ" + (y % 100 ? " " + word(y % 100) : "");
  return number(y);
}

// "10:30", and "10:30 बजे", whose बजे the time's words say.
std::vector<std::string> writtenTimes(int h, int m) {
  std::vector<std::string> written{std::to_string(h) + ":" + padded(m, 2)};
  if (h < 10) written.push_back(padded(h, 2) + ":" + padded(m, 2));
  // The size is taken before the loop because the loop appends to the same vector; testing
  // written.size() each time would never end. 9:30 has two clock forms and ends with four.
  for (std::size_t i = 0, clocks = written.size(); i < clocks; ++i) written.push_back(written[i] + " बजे");
  return written;
}

// "10:30" is दस बजकर तीस मिनट, "10:00" दस बजे.
SpokenTime spokenTime(int h, int m) {
  if (m == 0) return {number(h) + " बजे", ""};
  return {number(h) + " बजकर", number(m) + " मिनट"};
}

}  // namespace

LanguageForms forms() {
  LanguageForms hindi;
  hindi.numbers = kNumbers;
  hindi.minus = "ऋण";
  hindi.plus = "प्लस";
  hindi.decimalSeparator = ".";
  hindi.decimalWord = "दशमलव";
  hindi.ordinals = ordinals;
  hindi.fraction = fraction;
  // The rupee has several written signs, and it alone changes between singular and plural, रुपया
  // and रुपये, as does its coin.
  hindi.currencies = {{{"₹", "Rs.", "Rs", "INR", "रु."}, "रुपया", "रुपये", "पैसा", "पैसे"},
                      {{"$", "USD"}, "डॉलर", "डॉलर", "सेंट", "सेंट"},
                      {{"€", "EUR"}, "यूरो", "यूरो", "सेंट", "सेंट"},
                      {{"£", "GBP"}, "पाउंड", "पाउंड", "पेंस", "पेंस"},
                      {{"¥", "JPY"}, "येन", "येन", "सेन", "सेन"}};
  hindi.minorJoin = "और";
  hindi.scaleWords = {{"हज़ार", "हज़ार"}, {"हजार", "हज़ार"}, {"लाख", "लाख"}, {"करोड़", "करोड़"}, {"अरब", "अरब"}};
  // The scale words do not change after one, so the same table serves, where French needs a
  // second. The spelling हजार without the dot is spoken as हज़ार in both.
  hindi.scaleWordsAfterOne = hindi.scaleWords;
  hindi.units = {{"mm", "मिलीमीटर", "मिलीमीटर"},
                 {"cm", "सेंटीमीटर", "सेंटीमीटर"},
                 {"m", "मीटर", "मीटर"},
                 {"km", "किलोमीटर", "किलोमीटर"},
                 {"किमी", "किलोमीटर", "किलोमीटर"},
                 {"mg", "मिलीग्राम", "मिलीग्राम"},
                 {"g", "ग्राम", "ग्राम"},
                 {"kg", "किलोग्राम", "किलोग्राम"},
                 {"किग्रा", "किलोग्राम", "किलोग्राम"},
                 {"ml", "मिलीलीटर", "मिलीलीटर"},
                 {"l", "लीटर", "लीटर"},
                 {"km/h", "किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"},
                 {"°C", "डिग्री सेल्सियस", "डिग्री सेल्सियस"},
                 {"°F", "डिग्री फ़ारेनहाइट", "डिग्री फ़ारेनहाइट"},
                 {"°", "डिग्री", "डिग्री"},
                 {"%", "प्रतिशत", "प्रतिशत"},
                 {"h", "घंटा", "घंटे"},
                 {"min", "मिनट", "मिनट"},
                 {"s", "सेकंड", "सेकंड"},
                 {"MB", "मेगाबाइट", "मेगाबाइट"},
                 {"GB", "गीगाबाइट", "गीगाबाइट"},
                 {"TB", "टेराबाइट", "टेराबाइट"}};
  // Variant spellings of a month lead to one spoken form: "सितम्बर" is said as सितंबर.
  hindi.months = {{{"जनवरी"}, "जनवरी"},
                  {{"फ़रवरी", "फरवरी"}, "फ़रवरी"},
                  {{"मार्च"}, "मार्च"},
                  {{"अप्रैल"}, "अप्रैल"},
                  {{"मई"}, "मई"},
                  {{"जून"}, "जून"},
                  {{"जुलाई"}, "जुलाई"},
                  {{"अगस्त"}, "अगस्त"},
                  {{"सितंबर", "सितम्बर"}, "सितंबर"},
                  {{"अक्टूबर", "अक्तूबर"}, "अक्टूबर"},
                  {{"नवंबर", "नवम्बर"}, "नवंबर"},
                  {{"दिसंबर", "दिसम्बर"}, "दिसंबर"}};
  // Days are plain counting numbers, the first included, so writtenDays below has nothing to add.
  hindi.day = number;
  hindi.year = year;
  hindi.writtenDays = [](int) { return std::vector<std::string>{}; };
  hindi.dayMonthWritten = " ";
  hindi.monthYearWritten = " ";
  hindi.numericDateSeparators = {"/", "-", "."};
  hindi.yearWords = {"सन्", "सन", "वर्ष", "साल"};
  hindi.dayMonthSpoken = " ";
  hindi.monthYearSpoken = " ";
  hindi.writtenTimes = writtenTimes;
  hindi.spokenTime = spokenTime;
  // The first pattern has ten digits, the other two eleven.
  hindi.nationalGroups = {{5, 5}, {3, 8}, {4, 7}};
  hindi.nationalFirstDigits = "06789";
  hindi.rangeWord = "से";
  hindi.devanagariDigits = true;
  hindi.leadingMarks = {"(", "[", "{", "\"", "'"};
  // The danda ends a sentence right after its last word; the post-processor takes
  // back the space the split leaves before it.
  hindi.trailingMarks = {".", ",", "!", "?", ";", ":", ")", "]", "}", "\"", "'", "।", "॥"};
  return hindi;
}

Fst postProcess() {
  // The negative weight makes deleting the space cheaper than copying it. Without it both paths
  // would be open before a danda, as the byte range below also accepts a space.
  const Fst deleteSpace = weighted(remove(" "), -1.0f);
  // Text is copied byte by byte; 244 is the highest byte that UTF-8 uses, and 0 is left out. Only
  // the space directly before the danda goes, so of two spaces the first stays.
  return finish(star(unionOf({byteRange(1, 244), seq({deleteSpace, unionOf({accept("।"), accept("॥")})})})));
}

}  // namespace text_processing::grammars::hindi
