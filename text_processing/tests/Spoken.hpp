#pragma once
// Normalization through the C interface, for the tests that check what a text reads
// as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_processing/nemo_tn.h"

namespace text_processing::testing {

// The spaces other than the plain one that group digits: no-break, narrow no-break, thin.
inline const std::string kNoBreak = "\xC2\xA0", kNarrow = "\xE2\x80\xAF", kThin = "\xE2\x80\x89";

// The spoken form of `written` in `language`, or "(null)" when the library gives no
// result.
inline std::string spokenIn(const char* language, const std::string& written) {
  char* result = nemo_tn_fst(written.c_str(), language);
  if (!result) return "(null)";
  std::string text(result);
  nemo_free_string(result);
  return text;
}

inline std::string spokenEnglish(const std::string& written) { return spokenIn("en", written); }

// A text written in a language and what it reads as.
struct SpokenCase {
  const char* language;
  std::string written, spoken;
};

// Expects each case to read as it says, naming the language and the text that does not.
inline void expectSpoken(const std::vector<SpokenCase>& cases) {
  for (const auto& [language, written, spoken] : cases)
    EXPECT_EQ(spokenIn(language, written), spoken) << language << ": " << written;
}

}  // namespace text_processing::testing
