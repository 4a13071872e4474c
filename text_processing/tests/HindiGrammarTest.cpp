// The Hindi grammars through the C interface, against how the written forms are said
// in Hindi.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text_processing/tests/Spoken.hpp"

namespace {

using Table = std::vector<std::pair<std::string, std::string>>;

// Passes each written form through spokenIn under the code "hi" and compares the whole string, so
// spaces and punctuation count as much as the words.
void expectHindi(const Table& table) {
  // EXPECT_EQ lets the rows after a mismatch still run, and the streamed written form tells which
  // row failed.
  for (const auto& [written, expected] : table)
    EXPECT_EQ(text_processing::testing::spokenIn("hi", written), expected) << written;
}

// The last three digits form one group and those before them go in pairs: 1,23,45,678 is 1 crore,
// 23 lakh, 45 thousand and 678. Digits after a decimal point are read one by one.
TEST(HindiGrammars, NumbersInLakhsAndCrores) {
  expectHindi({
      {"0", "शून्य"},
      {"15", "पंद्रह"},
      {"45", "पैंतालीस"},
      {"79", "उनासी"},
      {"99", "निन्यानबे"},
      {"105", "एक सौ पाँच"},
      {"1,000", "एक हज़ार"},
      {"12,345", "बारह हज़ार तीन सौ पैंतालीस"},
      {"10,00,000", "दस लाख"},
      {"1,23,45,678", "एक करोड़ तेईस लाख पैंतालीस हज़ार छह सौ अठहत्तर"},
      {"-7", "ऋण सात"},
      {"3.14", "तीन दशमलव एक चार"},
      // The danda stays right after the sentence's last word.
      {"मेरे पास 3 किताबें हैं।", "मेरे पास तीन किताबें हैं।"},
      // Devanagari digits read as ASCII ones do; inside a word they stay.
      {"मेरे पास ३ किताबें हैं।", "मेरे पास तीन किताबें हैं।"},
      {"१०,००,०००", "दस लाख"},
      {"abc१२३", "abc१२३"},
  });
}

// The noun follows the amount: ₹1 takes रुपया but ₹10.50 takes रुपये, with .50 said as fifty
// paise. 1/2 and 3/4 have wordings of their own, while 5/8 takes the general form with बटा.
TEST(HindiGrammars, OrdinalsFractionsMoneyAndMeasures) {
  expectHindi({
      {"1ला", "पहला"},
      {"2रा", "दूसरा"},
      {"5वाँ", "पाँचवाँ"},
      {"1/2", "आधा"},
      {"3/4", "तीन चौथाई"},
      {"5/8", "पाँच बटा आठ"},
      {"₹1", "एक रुपया"},
      {"₹10.50", "दस रुपये और पचास पैसे"},
      {"Rs. 500", "पाँच सौ रुपये"},
      {"₹5 करोड़", "पाँच करोड़ रुपये"},
      {"$5", "पाँच डॉलर"},
      {"1 h", "एक घंटा"},
      {"3 h", "तीन घंटे"},
      {"10 km", "दस किलोमीटर"},
      {"यह 50% सस्ता है।", "यह पचास प्रतिशत सस्ता है।"},
  });
}

// The year 1947 is said in hundreds, nineteen hundred and forty-seven, but 2021 as two thousand
// twenty-one. Slashed dates put the day first, so 03/10/2021 is 3 October, the same day as
// 2021-10-03.
TEST(HindiGrammars, DatesTimesTelephoneNumbersAndRanges) {
  expectHindi({
      {"15 अगस्त 1947", "पंद्रह अगस्त उन्नीस सौ सैंतालीस"},
      {"१५ अगस्त १९४७", "पंद्रह अगस्त उन्नीस सौ सैंतालीस"},
      {"सन् 1947 में", "सन् उन्नीस सौ सैंतालीस में"},
      {"03/10/2021", "तीन अक्टूबर दो हज़ार इक्कीस"},
      {"2021-10-03", "तीन अक्टूबर दो हज़ार इक्कीस"},
      {"10:30", "दस बजकर तीस मिनट"},
      {"10:00", "दस बजे"},
      {"+91 98765 43210", "प्लस नौ एक, नौ आठ सात छह पाँच, चार तीन दो एक शून्य"},
      {"10-20", "दस से बीस"},
  });
}

}  // namespace
