// The Mandarin grammar normalizer ("zh", which the synthesis engine runs first) and the
// Mandarin front end's own number reading must say the numbers both read alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "text_processing/nemo_tn.h"

namespace {

namespace numbers = corvane::MandarinNumberNormalizer;

std::string grammarReading(const std::string& text) {
  char* spoken = nemo_tn_fst(text.c_str(), "zh");
  if (spoken == nullptr) return "(null)";
  std::string result(spoken);
  nemo_free_string(spoken);
  return result;
}

TEST(MandarinReadings, GrammarAndFrontEndAgreeOnWhatBothRead) {
  for (const char* text : {"2024年3月5日", "2024年3月5号", "2024年12月",  "2024-03-05",
                           "2024/3/5",     "1998年",       "12:30:45",    "8:05",
                           "8:00",         "¥12.50",       "￥3",         "$5",
                           "€0.5",         "£100",         "50%",         "12.5%",
                           "-5%",          "3/4",          "3.14",        "3.0",
                           "3.05",         "-3.5",         "-5",          "气温-5度",
                           "A-5",          "007",          "13800138000", "1380013800",
                           "第3名",        "2024",         "100001000",   "10000000000000000",
                           "我有3个苹果",  "没有数字"}) {
    EXPECT_EQ(grammarReading(text), numbers::normalize(text)) << text;
  }
}

TEST(MandarinReadings, WholeNumbersReadAlikeUpToSixteenDigits) {
  std::mt19937_64 random(52);
  for (int i = 0; i < 300; ++i) {
    const int digitCount = 1 + static_cast<int>(random() % 16);
    std::uint64_t value = 1 + random() % 9;
    // Mostly zeros, so runs of zeros inside and across groups of four are common.
    for (int d = 1; d < digitCount; ++d) value = value * 10 + (random() % 3 == 0 ? random() % 10 : 0);
    const std::string written = std::to_string(value);
    if (written.size() == 11 && written.front() == '1') continue;  // a mobile number, read digit by digit
    EXPECT_EQ(grammarReading(written), numbers::cardinal(static_cast<std::int64_t>(value))) << written;
  }
}

}  // namespace
